#!/usr/bin/python3
"""Writes the seed corpora of the unpacking module's fuzz targets (run from anywhere)."""
import base64
import os
import quopri
from email import policy
from email.message import EmailMessage

here = os.path.dirname(os.path.abspath(__file__))


def seeds(target, items):
    d = os.path.join(here, "corpus", target)
    os.makedirs(d, exist_ok=True)
    for name, data in items.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("latin-1"))


def message(pol, cte=None):
    m = EmailMessage()
    m["From"] = "a@example.org"
    m["Subject"] = "seed"
    m.set_content("hello\n")
    m.add_attachment(bytes(range(200)), maintype="application", subtype="octet-stream",
                     filename="a b.bin")
    m.add_attachment(b"x=y\n" * 30, maintype="text", subtype="plain", filename="q.txt",
                     cte="quoted-printable")
    return m.as_bytes(policy=pol)


nested = (
    "From: a\r\nContent-Type: multipart/mixed; boundary=out\r\n\r\n--out\r\n"
    "Content-Type: multipart/alternative; boundary=in\r\n\r\n--in\r\n"
    "Content-Type: application/x\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJD\r\n--in--\r\n"
    "--out\r\nContent-Disposition: attachment;\r\n filename=\"v.com\"\r\n"
    "Content-Transfer-Encoding: x-uuencode\r\n\r\nbegin 644 v.com\r\n#04)#\r\n`\r\nend\r\n--out--\r\n"
)
seeds("mail_fuzz", {
    "multipart_lf": message(policy.default),
    "multipart_crlf": message(policy.SMTP),
    "nested": nested,
    "uuencoded": "From: a\r\n\r\ntext\r\nbegin 644 prog.exe\r\nM" + "!" * 60 + "\r\n`\r\nend\r\n",
    "single": "Content-Type: application/zip\r\nContent-Transfer-Encoding: base64\r\n\r\nUEsDBA==\r\n.\r\n",
})

seeds("mail_codecs_fuzz", {
    "base64": base64.encodebytes(bytes(range(256))),
    "uu": "begin 644 x\r\n#04)#\r\n`\r\nend\r\n",
    "qp": quopri.encodestring(b"caf\xc3\xa9 = cost\n" * 4),
    "mixed": "QUJD\r\n=3D=\r\n--b\r\n",
})

seeds("member_names_fuzz", {
    "mail": "??1234_56??\\A.EXE",
    "uu": "??1234_56_??\\prog.exe",
    "alias": "??Z3_deadbeef??\\dir\\x",
    "nested": "??>18_17??\\??1234_56??\\A.ZIP\\eicar.com",
    "wrapped": "??>9_0??\\??>weird",
    "plain": "dir\\sub\\a.txt",
})
