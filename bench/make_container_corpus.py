#!/usr/bin/python3
"""Writes the unpacking benchmark's corpus: <dir>/zip holds 1,000 ZIP archives of 10 members each,
<dir>/mail 1,000 MIME messages with base64 attachments. Every eighth archive and message carries
one of the signatures of make_engine_corpus.py inside a member; prints how many containers do.

  make_container_corpus.py <dir>
"""
import io
import os
import random
import sys
import zipfile
from email import policy
from email.message import EmailMessage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_engine_corpus as engine  # noqa: E402

out = sys.argv[1]
rng = random.Random(0xB0A7)
pools = {"x86": engine.x86_stream(random.Random(1), 4 << 20),
         "text": engine.text_stream(random.Random(2), 4 << 20)}
planted = engine.signatures(1000)


def member(size):
    src = pools[rng.choice(("x86", "text"))]
    at = rng.randrange(len(src) - size)
    return bytearray(src[at:at + size])


def plant(data):
    sig, wild = planted[rng.randrange(len(planted))]
    sig = bytearray(sig)
    for j in wild:
        sig[j] = rng.randrange(256)
    at = rng.randrange(1, len(data) - len(sig))
    while data[at - 1] == 0x90:
        at = rng.randrange(1, len(data) - len(sig))
    data[at:at + len(sig)] = sig


os.makedirs(f"{out}/zip", exist_ok=True)
os.makedirs(f"{out}/mail", exist_ok=True)
count = 0
for i in range(1000):
    members = [member(rng.randrange(2000, 20000)) for _ in range(10)]
    if i % 8 == 7:
        plant(members[rng.randrange(10)])
        count += 1
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for k, data in enumerate(members):
            z.writestr(f"dir{k % 3}/member{k}.bin", bytes(data))
    with open(f"{out}/zip/{i:04d}.zip", "wb") as f:
        f.write(buf.getvalue())

for i in range(1000):
    m = EmailMessage()
    m["From"] = "sender@example.org"
    m["To"] = "rcpt@example.org"
    m["Subject"] = f"message {i}"
    m.set_content(bytes(member(1500)).decode("latin-1"))
    attachments = [member(rng.randrange(4000, 16000)) for _ in range(2)]
    if i % 8 == 7:
        plant(attachments[rng.randrange(2)])
        count += 1
    for k, data in enumerate(attachments):
        m.add_attachment(bytes(data), maintype="application", subtype="octet-stream",
                         filename=f"attachment{k}.bin")
    with open(f"{out}/mail/{i:04d}.eml", "wb") as f:
        f.write(m.as_bytes(policy=policy.default))
print(count)
