#!/usr/bin/python3
"""Reads and writes tasks files on their own terms, as a reference beside the server's code.

tasks_file_tool.py write PADFILE OUTFILE   tasks from standard input: a JSON list of tasks, each
                                           a list of "key=value" texts (in block order); every
                                           block is scrambled from start 4000 + 397 * index
tasks_file_tool.py read PADFILE INFILE     the tasks as that JSON on standard output; exit 13 when
                                           the file is damaged
PADFILE holds the scrambler pad bytes.
"""
import hashlib
import json
import struct
import sys

END_MARK = 0xFFFFFFFF


def scramble(pad, data, start):
    out = bytearray(len(data))
    p = start % len(pad)
    for i, b in enumerate(data):
        out[i] = b ^ pad[p]
        p = (p + 1) % len(pad)
    return bytes(out)


def write(pad, tasks):
    body = bytearray(16)
    for index, entries in enumerate(tasks):
        block = b"".join(e.encode("utf-8") + b"\0" for e in entries) + b"\0"
        start = 4000 + 397 * index
        body += struct.pack("<II", len(block), start) + scramble(pad, block, start)
    body += struct.pack("<I", END_MARK)
    body[0:16] = hashlib.md5(bytes(body)).digest()
    return bytes(body)


def read(pad, data):
    if len(data) < 20 or hashlib.md5(b"\0" * 16 + data[16:]).digest() != data[:16]:
        return None
    pos, tasks = 16, []
    while True:
        if pos + 4 > len(data):
            return None
        (length,) = struct.unpack_from("<I", data, pos)
        pos += 4
        if length == END_MARK:
            return tasks
        if pos + 4 > len(data):
            return None
        (start,) = struct.unpack_from("<I", data, pos)
        pos += 4
        if length > len(data) - pos:
            return None
        block = scramble(pad, data[pos:pos + length], start)
        pos += length
        if not block.endswith(b"\0") or (length > 1 and not block.endswith(b"\0\0")):
            return None
        texts = block[:-1].split(b"\0")[:-1] if length > 1 else []
        if any(t == b"" for t in texts):
            return None
        tasks.append([t.decode("utf-8") for t in texts])


def main():
    cmd, pad_file, name = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(pad_file, "rb") as f:
        pad = f.read()
    if cmd == "write":
        with open(name, "wb") as f:
            f.write(write(pad, json.load(sys.stdin)))
        return 0
    if cmd == "read":
        with open(name, "rb") as f:
            tasks = read(pad, f.read())
        if tasks is None:
            return 13
        json.dump(tasks, sys.stdout)
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
