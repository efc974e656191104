#!/usr/bin/python3
"""Prints the mails of a Maildir as key=value lines and saves their attachments.

usage: read_mail.py MAILDIR OUTDIR
"""
import email
import email.policy
import mailbox
import os
import sys

box = mailbox.Maildir(sys.argv[1], factory=None, create=False)
for key in sorted(box.keys()):
    msg = email.message_from_bytes(box.get_bytes(key), policy=email.policy.default)
    print(f"subject={msg['Subject']}")
    print(f"to={msg['To']}")
    for part in msg.iter_attachments():
        name = os.path.basename(part.get_filename() or "unnamed")
        print(f"attachment={name}")
        with open(os.path.join(sys.argv[2], name), "wb") as f:
            f.write(part.get_payload(decode=True))
    body = msg.get_body(preferencelist=("plain",))
    if body is not None:
        print("body=" + body.get_content().strip().replace("\n", " "))
