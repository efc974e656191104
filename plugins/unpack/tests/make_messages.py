#!/usr/bin/python3
"""Writes the mail messages the unpacking tests read, made with Python's email package.

make_messages.py OUTDIR [ZIPFILE]
  octet.eml     multipart/mixed whose application/octet-stream part has no Content-Disposition
  qp.eml        an attachment in quoted-printable (long lines, '=' signs, soft breaks)
  crlf.eml      a base64 attachment, CR LF line ends (the SMTP policy)
  zipmail.eml   ZIPFILE attached as bundle.zip (only when given)
"""
import sys
from email import policy
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.message import EmailMessage

out = sys.argv[1]


def write(name, msg, pol=policy.default):
    with open(f"{out}/{name}", "wb") as f:
        f.write(msg.as_bytes(policy=pol))


def headers(msg, subject):
    msg["From"] = "sender@example.org"
    msg["To"] = "rcpt@example.org"
    msg["Subject"] = subject


m = MIMEMultipart()
headers(m, "octet")
m.attach(MIMEText("Please see the data.\n"))
m.attach(MIMEApplication(bytes(range(256)) * 3))
write("octet.eml", m)

m = EmailMessage()
headers(m, "qp")
m.set_content("body text\n")
text = ("a=b " * 40 + "\n") * 3 + "caf\u00e9 = cost\n"
m.add_attachment(text.encode("utf-8"), maintype="text", subtype="plain",
                 filename="notes.txt", cte="quoted-printable")
write("qp.eml", m)

m = EmailMessage()
headers(m, "crlf")
m.set_content("body text\n")
m.add_attachment(bytes((i * 7) & 255 for i in range(5000)), maintype="application",
                 subtype="octet-stream", filename="data.bin")
write("crlf.eml", m, policy.SMTP)

if len(sys.argv) > 2:
    m = EmailMessage()
    headers(m, "zip inside")
    m.set_content("see attachment\n")
    with open(sys.argv[2], "rb") as f:
        m.add_attachment(f.read(), maintype="application", subtype="zip", filename="bundle.zip")
    write("zipmail.eml", m)
