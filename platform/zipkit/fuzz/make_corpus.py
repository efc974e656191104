#!/usr/bin/python3
"""Writes the seed corpus of the ZIP kit's fuzz target: small archives made by Python's zipfile."""
import io
import os
import zipfile

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "corpus", "zip_archive_fuzz")
os.makedirs(out, exist_ok=True)


def archive(name, entries, method=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for entry, data in entries:
            z.writestr(entry, data)
    with open(os.path.join(out, name), "wb") as f:
        f.write(buf.getvalue())


archive("deflated", [("a.txt", b"alpha" * 50), ("dir/sub/b.bin", bytes(range(256)))])
archive("stored", [("x", b"stored bytes"), ("dir/", b"")], zipfile.ZIP_STORED)
archive("names", [("??odd", b"1"), ("back\\slash", b"2"), ("../up", b"3"), ("dup", b"4")])
archive("empty", [])
