#!/usr/bin/python3
"""Independent reference for the data-file validity stamp and the 16-bit CRC.

stamp_tool.py write FILE   stamp FILE in place
stamp_tool.py check FILE   exit 0 when the stamp matches (or FILE is shorter than 16 bytes), 13 if not
stamp_tool.py crc16 FILE   print the CRC-16 (CCITT, from 0) of FILE as binascii computes it
"""
import binascii
import hashlib
import sys


def stamp_of(data):
    return hashlib.md5(b"\0" * 16 + data[16:]).digest()


def main():
    cmd, name = sys.argv[1], sys.argv[2]
    with open(name, "rb") as f:
        data = f.read()
    if cmd == "write":
        with open(name, "r+b") as f:
            f.write(stamp_of(data))
        return 0
    if cmd == "check":
        if len(data) < 16:
            return 0
        return 0 if data[:16] == stamp_of(data) else 13
    if cmd == "crc16":
        print(binascii.crc_hqx(data, 0))
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
