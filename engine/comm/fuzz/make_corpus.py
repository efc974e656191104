#!/usr/bin/env python3
# Writes the seeds of comm_wire_fuzz: short sessions of operations (see the target's header).
import os
import struct
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "wire")
os.makedirs(out, exist_ok=True)

HEADER = 16


def record(msg_id, param=0, tag=0, words=None, length=80):
    r = bytearray(length)
    struct.pack_into("<IIIII", r, HEADER, msg_id, param, 0, 32, 1)
    struct.pack_into("<I", r, HEADER + 28, tag)
    for off, value in (words or {}).items():
        struct.pack_into("<I", r, HEADER + off, value)
    return bytes(r)


def wire(conn, flags, data, pick=None):
    op = bytes([0, conn, flags]) + struct.pack("<H", len(data)) + data
    if flags & 1:
        op += bytes([pick or 0])
    return op


def login(conn, user=0, tag=9, ex=False, password=False):
    flags = 2 | (4 if ex else 0) | (user << 3) | (0x40 if password else 0)
    return wire(conn, flags, record(1, tag=tag))


def request(conn, msg_id, pick=0, **kw):
    return wire(conn, 1, record(msg_id, **kw), pick)


SETTLE = bytes([3, 0])


def close(conn):
    return bytes([1, conn])


def silence(conn):
    return bytes([2, conn])


def clock(conn, seconds):
    return bytes([4, conn, seconds])


seeds = {
    "login_info_logout": login(0) + SETTLE + request(0, 5, tag=10) + request(0, 2, tag=11) + SETTLE,
    "remote_logins": login(2) + login(2, user=2, password=True) + login(3) + login(2, ex=True)
    + SETTLE + request(2, 5) + request(3, 5, pick=1) + SETTLE,
    "classes": login(0) + login(1, user=1) + SETTLE
    + request(0, 0x10001, words={40: 1, 44: 0x20102})
    + request(0, 0x20100, words={40: 2, 44: 0})
    + request(1, 0x30180, pick=1, words={40: 3, 44: 0x10, 48: 1})
    + request(0, 0x40001, words={40: 4})
    + request(0, 0x50281) + request(0, 0x50282, words={32: 0})
    + request(0, 3, param=0x20102) + request(0, 7) + SETTLE + clock(0, 2) + SETTLE,
    "delayed_logout": login(0) + SETTLE + request(0, 2, param=30) + close(0) + request(0, 5)
    + clock(0, 40) + SETTLE,
    "silent_client": login(1) + SETTLE + silence(1) + b"".join(request(1, 5, tag=t) for t in range(20))
    + SETTLE + request(1, 5) + SETTLE,
    "wrong_connection": login(0) + SETTLE + request(1, 5) + request(2, 2) + close(0) + request(0, 5)
    + SETTLE,
    "short_and_server_only": wire(0, 0x80, record(1, length=48)[:40]) + login(0) + SETTLE
    + request(0, 0x20106) + request(0, 3, param=0x50280) + request(0, 0x50280) + SETTLE,
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
