#!/usr/bin/env python3
"""Seeds of scanner_fuzz: command lines with the action options, a small virus list and the
server messages of a scan (notices, clean and infected results, statistics, the virus list)."""
import os
import struct
import sys

BODY = 1584
TASK = 42


def body(msg_id, status=0, handle=TASK, fields=()):
    b = bytearray(BODY)
    struct.pack_into("<IIIII", b, 0, msg_id, 0, status, 380, 1)
    struct.pack_into("<II", b, 20, 7, handle)
    for offset, value in fields:
        if isinstance(value, int):
            struct.pack_into("<I", b, offset, value)
        else:
            b[offset:offset + len(value)] = value
    return bytes(b)


def changed(flags, name=b"*QnScan32\0", status=0):
    return body(0x20105, status, fields=((28, 14), (32, TASK), (36, flags), (44, name)))


def result(name, status=0, virus=b"", attributes=0, engine=0):
    return body(0x20130, status, fields=((32, name + b"\0"), (324, virus + b"\0"),
                                         (316, attributes), (320, engine)))


def virus_list(names):
    head = bytearray(254)
    struct.pack_into("<HH", head, 4, 0x0102, 3)
    head[8:18] = b"14.12.2026"
    struct.pack_into("<H", head, 22, len(names))
    records = b""
    for name, a1, a2 in names:
        r = bytearray(40)
        r[8], r[9] = a1, a2
        r[10:10 + len(name)] = name
        records += bytes(r)
    return bytes(head) + records + bytes(20)


def seed(args, vlist, bodies):
    a = b"\0".join(args)
    return struct.pack("<H", len(a)) + a + struct.pack("<H", len(vlist)) + vlist + b"".join(bodies)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    vl = virus_list([(b"EICAR-Test", 1, 2), (b"MW97.Foo", 0, 8), (b"eicar-test", 0x18, 0)])
    run = [changed(0xA0000000), result(b"/d/a.com"), result(b"/d/e.com", 34520, b"EICAR-Test", 0x201),
           result(b"*MEM", 34520, b"X"), result(b"/d/doc.doc", 34520, b"MW97.Foo", 0x800, 2),
           result(b"/d/x", 5), result(b"/d/x", 5), result(b"\\\\srv\\share\\z", 34518),
           body(0x20132, fields=((72, 5), (76, 4), (80, 2), (84, 3))), changed(0x80000000),
           changed(0)]
    seeds = {
        "plain": seed([b"/d"], vl, run),
        "repair": seed([b"-C", b"-R*", b"/d"], vl, run),
        "delete_move": seed([b"-CD", b"-O/q", b"-Tx;y", b"-Wgo", b"."], vl, run),
        "named": seed([b"@Task"], vl, [changed(0, b"task\0")] + run),
        "list": seed([b"-V"], vl, [body(0x50800B)]),
        "escape": seed([b"/d"], vl, run[:3] + [body(0x50800A)] + run[3:]),
        "logout": seed([b"/d"], vl, run[:2] + [body(2, fields=((20, 7),))]),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
