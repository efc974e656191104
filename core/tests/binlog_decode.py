#!/usr/bin/python3
"""Reads a binary log on its own terms and prints it as tab-separated lines.

usage: binlog_decode.py PADFILE LOGFILE
PADFILE holds the scrambler pad bytes. Output: "H<tab>filler(0|1)<tab>base time", then one line
per record "R<tab>type<tab>time<tab>tid<tab>kind<tab>size<tab>fields..." with the payload's fields
in their order, and "T<tab>bytes" when the file ends inside a record.
"""
import struct
import sys


def unscramble(pad, data, key):
    out = bytearray(len(data))
    p = key % len(pad)
    for i, b in enumerate(data):
        out[i] = b ^ pad[p]
        p = (p + 1) % len(pad)
    return bytes(out)


def text(b):
    end = b.find(b"\0")
    if end < 0:
        raise ValueError("text without terminating zero")
    return b[:end].decode("latin-1"), end + 1


def payload_fields(kind, p):
    if kind == 1:
        t, n = text(p)
        return [t], n
    if kind in (2, 8, 12):
        t, n = text(p[1:])
        return [p[0], t], 1 + n
    if kind == 3:
        words = struct.unpack_from("<5I", p)
        t, n = text(p[20:])
        return list(words) + [t], 20 + n
    if kind == 9:
        (result,) = struct.unpack_from("<I", p)
        t, n = text(p[4:])
        return [result, t], 4 + n
    if kind == 10:
        return list(struct.unpack_from("<4I", p)), 16
    if kind == 11:
        return [struct.unpack_from("<I", p)[0]], 4
    if kind == 13:
        return [p[0]], 1
    if kind == 14:
        (result,) = struct.unpack_from("<I", p)
        return [result, p[4:312].hex()], 312
    raise ValueError("unknown kind %d" % kind)


def main():
    pad = open(sys.argv[1], "rb").read()
    data = open(sys.argv[2], "rb").read()
    lines = []
    if len(data) < 20:
        raise ValueError("no header")
    lines.append(["H", int(data[:16] == b" LOGSTAMPFILLER "), struct.unpack_from("<I", data, 16)[0]])
    pos = 20
    while pos < len(data):
        if pos + 4 > len(data):
            lines.append(["T", len(data) - pos])
            break
        key, length = struct.unpack_from("<HH", data, pos)
        if key > 5118 or length < 16 or pos + 4 + length > len(data):
            lines.append(["T", len(data) - pos])
            break
        body = unscramble(pad, data[pos + 4 : pos + 4 + length], key)
        rtype, rtime, tid, kind, size = struct.unpack_from("<IIIHH", body)
        if size != length - 16:
            raise ValueError("size word %d does not match length %d" % (size, length))
        fields, consumed = payload_fields(kind, body[16:])
        if consumed != size:
            raise ValueError("payload of kind %d has the wrong size" % kind)
        lines.append(["R", rtype, rtime, tid, kind, size] + fields)
        pos += 4 + length
    for line in lines:
        print("\t".join(str(x) for x in line))


if __name__ == "__main__":
    main()
