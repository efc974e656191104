#!/usr/bin/python3
"""Writes update packages, stamp files and signatures for QnRefresh's tests.

make_update.py package PAD SPEC OUT     package from a JSON list of commands
make_update.py stamp OUT VALUE          20-byte stamp file with the given stamp
make_update.py sign KEY STAMP UPDATE OUT   Ed25519 signature (openssl) over the signed message
make_update.py pubkey KEY               base64 of the raw public key

A command is {"key": int, "target": str, "command": int, "vlow": int, "vhigh": int,
"payload": str | "payload_hex": str, "size": int (payload size field, default the real size),
"raw_target": hex (260 bytes as stored, no terminator added)}. PAD is the scrambler pad.
"""
import base64
import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile


def scramble(pad, data, key):
    out = bytearray(data)
    p = key % len(pad)
    for i in range(len(out)):
        out[i] ^= pad[p]
        p = (p + 1) % len(pad)
    return bytes(out)


def stamped(body):
    return hashlib.md5(b"\0" * 16 + body).digest() + body


def package(pad, commands):
    body = b""
    for c in commands:
        key = c.get("key", 7)
        if "raw_target" in c:
            target = bytes.fromhex(c["raw_target"])
        else:
            target = c["target"].encode()
            target = target + b"\0" * (260 - len(target))
        if "payload_hex" in c:
            payload = bytes.fromhex(c["payload_hex"])
        else:
            payload = c.get("payload", "").encode()
            if c.get("zero", True) and c.get("command", 0) & 0x7FFFFFFF in (2, 3):
                payload += b"\0"
        size = c.get("size", len(payload))
        rest = target + struct.pack("<IIII", c.get("command", 0), 0, c.get("vlow", 0), c.get("vhigh", 0))
        rest += b"\0" * 24 + struct.pack("<I", size)
        assert len(rest) == 304
        body += struct.pack("<I", key) + scramble(pad, rest, key) + scramble(pad, payload, key)
    return stamped(body)


def main():
    cmd = sys.argv[1]
    if cmd == "package":
        pad = open(sys.argv[2], "rb").read()
        spec = json.load(open(sys.argv[3]))
        data = package(pad, spec)
        open(sys.argv[4], "wb").write(data)
    elif cmd == "stamp":
        open(sys.argv[2], "wb").write(stamped(struct.pack("<I", int(sys.argv[3]))))
    elif cmd == "sign":
        key, stamp, update, out = sys.argv[2:6]
        msg = b"QN32UPD1" + open(stamp, "rb").read() + open(update, "rb").read()
        with tempfile.NamedTemporaryFile(delete=False) as f:
            f.write(msg)
        try:
            subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", f.name,
                            "-out", out], check=True)
        finally:
            os.unlink(f.name)
    elif cmd == "pubkey":
        der = subprocess.run(["openssl", "pkey", "-in", sys.argv[2], "-pubout", "-outform", "DER"],
                             check=True, capture_output=True).stdout
        print(base64.b64encode(der[-32:]).decode())
    else:
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
