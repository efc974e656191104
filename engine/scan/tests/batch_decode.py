#!/usr/bin/python3
"""Reads a results batch file on its own terms and prints it as tab-separated lines.

usage: batch_decode.py PADFILE BATCHFILE
PADFILE holds the scrambler pad bytes. Output:
  S<tab>ok|bad                       the validity stamp (MD5 of the file with its first 16 bytes zero)
  H<tab>start time<tab>key=value...  the header: the job's start time and the task's properties
  R<tab>id<tab>status<tab>used length<tab>session<tab>task<tab>tag<tab>name<tab>flags<tab>
    value316<tab>engine<tab>data<tab>value376<tab>engine results (comma-separated)
                                     one line per MSG_OBJECT_RESULT record
  T<tab>status<tab>session<tab>task<tab>tag<tab>16 counters (comma-separated)
                                     one line per MSG_TASK_STATISTICS record
Exit code 1 when the file ends inside a record or holds a record of another kind.
"""
import hashlib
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
    return (b if end < 0 else b[:end]).decode("utf-8", "replace")


def main():
    pad = open(sys.argv[1], "rb").read()
    data = open(sys.argv[2], "rb").read()
    if len(data) < 24:
        print("X\tshort header")
        return 1
    digest = hashlib.md5(b"\0" * 16 + data[16:]).digest()
    print("S\t" + ("ok" if digest == data[:16] else "bad"))
    key, n = struct.unpack_from("<II", data, 16)
    head = unscramble(pad, data[24:24 + n], key)
    (start,) = struct.unpack_from("<I", head, 0)
    props = [p.decode("utf-8", "replace") for p in head[4:].split(b"\0")]
    while props and props[-1] == "":
        props.pop()
    print("\t".join(["H", str(start)] + props))
    at = 24 + n
    while at < len(data):
        if at + 8 > len(data):
            print("X\ttorn record header")
            return 1
        key, length = struct.unpack_from("<II", data, at)
        if at + 8 + length > len(data):
            print("X\ttorn record")
            return 1
        body = unscramble(pad, data[at + 8:at + 8 + length], key)
        at += 8 + length
        words = struct.unpack_from("<8I", body, 0)
        if words[0] == 0x20130 and length == 380:
            engines = struct.unpack_from("<6I", body, 292)
            v316, v320 = struct.unpack_from("<II", body, 316)
            flags, v376 = struct.unpack_from("<II", body, 372)
            print("\t".join(str(x) for x in [
                "R", hex(words[0]), words[2], words[3], words[5], words[6], words[7],
                text(body[32:292]), hex(flags), v316, v320, text(body[324:372]), v376,
                ",".join(str(e) for e in engines)]))
        elif words[0] == 0x20132 and length == 104:
            counters = struct.unpack_from("<16I", body, 40)
            print("\t".join(str(x) for x in [
                "T", words[2], words[5], words[6], words[7],
                ",".join(str(c) for c in counters)]))
        else:
            print("X\tunknown record %x of %d bytes" % (words[0], length))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
