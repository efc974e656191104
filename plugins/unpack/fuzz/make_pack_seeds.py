#!/usr/bin/python3
"""Writes the seeds of the pack manager's fuzz targets at build time, each a container after the
byte that picks the change the target tries (bit 7 set: delete, else replace; the rest picks the
member).

    make_pack_seeds.py zip|mail|mapi OUTDIR

zip:  archives made by Python's zipfile and by zip (an encrypted entry), one inside another, a
      message inside one, entries with equal names.
mail: messages made by mpack and by the unpacking tests' writer (base64, quoted-printable,
      uuencoded, an archive attached).
mapi: the personal-folder stores the unpacking tests' writer makes.
"""
import io
import os
import subprocess
import sys
import tempfile
import warnings
import zipfile

here = os.path.dirname(os.path.abspath(__file__))
tests = os.path.join(os.path.dirname(here), "tests")
kind, out = sys.argv[1], sys.argv[2]
warnings.simplefilter("ignore")  # equal entry names are made on purpose
os.makedirs(out, exist_ok=True)
EICAR = b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$" + b"EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"


def seed(name, data):
    for op in (0x00, 0x01, 0x81):
        with open(os.path.join(out, f"{name}_{op:02x}"), "wb") as f:
            f.write(bytes([op]) + data)


def archive(entries, method=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for entry, data in entries:
            z.writestr(entry, data)
    return buf.getvalue()


def read(path):
    with open(path, "rb") as f:
        return f.read()


with tempfile.TemporaryDirectory() as work:
    if kind == "zip":
        inner = archive([("inner.txt", b"inner text\n" * 20), ("eicar.com", EICAR)])
        seed("plain", archive([("a.txt", b"alpha\n" * 50), ("dir/b.bin", bytes(range(256)))]))
        seed("stored", archive([("x", b"stored"), ("dir/", b""), ("y", b"why")], zipfile.ZIP_STORED))
        seed("nested", archive([("readme", b"outer"), ("inner.zip", inner),
                                ("deeper.zip", archive([("level2.zip", inner)]))]))
        seed("duplicates", archive([("dup", b"1"), ("dup", b"2"), ("??odd", b"3"),
                                    ("back\\slash", b"4")]))
        subprocess.run(["/usr/bin/python3", os.path.join(tests, "make_messages.py"), work],
                       check=True)
        seed("with_mail", archive([("message.eml", read(os.path.join(work, "crlf.eml"))),
                                   ("note.txt", b"note")]))
        with open(os.path.join(work, "secret.txt"), "wb") as f:
            f.write(b"secret text\n" * 10)
        with open(os.path.join(work, "open.txt"), "wb") as f:
            f.write(b"open text\n" * 10)
        subprocess.run(["zip", "-q", "-P", "pw", "enc.zip", "secret.txt"], cwd=work, check=True)
        subprocess.run(["zip", "-q", "enc.zip", "open.txt"], cwd=work, check=True)
        seed("encrypted", read(os.path.join(work, "enc.zip")))
    elif kind == "mail":
        with open(os.path.join(work, "data.bin"), "wb") as f:
            f.write(bytes(range(256)) * 8)
        subprocess.run(["mpack", "-s", "data", "-o", os.path.join(work, "mpack.eml"),
                        os.path.join(work, "data.bin")], check=True)
        seed("mpack", read(os.path.join(work, "mpack.eml")))
        with open(os.path.join(work, "bundle.zip"), "wb") as f:
            f.write(archive([("eicar.com", EICAR), ("b.txt", b"b" * 300)]))
        subprocess.run(["/usr/bin/python3", os.path.join(tests, "make_messages.py"), work,
                        os.path.join(work, "bundle.zip")], check=True)
        for name in sorted(os.listdir(work)):
            if name.endswith(".eml") and name != "mpack.eml":
                seed(name[:-4], read(os.path.join(work, name)))
        uu = subprocess.run(["uuencode", "data.bin", "data.bin"], cwd=work, check=True,
                            capture_output=True).stdout
        seed("uuencoded", b"From: a@example.org\r\nSubject: uu\r\n\r\ntext before\r\n" + uu +
             b"text after\r\n")
    elif kind == "mapi":
        subprocess.run(["/usr/bin/python3", os.path.join(tests, "make_pst.py"), work], check=True)
        for name in sorted(os.listdir(work)):
            if name.endswith(".pst"):
                seed(name[:-4], read(os.path.join(work, name)))
    else:
        sys.exit(f"unknown kind {kind}")
