#!/usr/bin/env python3
"""Writes the seeds of name_events_fuzz: FID-mode fanotify records as a read() returns them."""
import os
import struct
import sys

DFID_NAME, OLD_DFID_NAME, NEW_DFID_NAME = 2, 10, 12
FAN_DELETE, FAN_RENAME, FAN_MOVED_TO = 0x200, 0x10000000, 0x80


def info(kind, name, handle=b"\x01\x02\x03\x04\x05\x06\x07\x08"):
    body = struct.pack("<q", 0x1234) + struct.pack("<Ii", len(handle), 1) + handle
    body += name.encode() + b"\0"
    body += b"\0" * (-(len(body) + 4) % 4)
    return struct.pack("<BBH", kind, 0, len(body) + 4) + body


def event(mask, *infos):
    rest = b"".join(infos)
    return struct.pack("<IBBHQii", 24 + len(rest), 3, 0, 24, mask, -1, 4242) + rest


def main(out):
    os.makedirs(out, exist_ok=True)
    seeds = {
        "rename": event(FAN_RENAME, info(OLD_DFID_NAME, "old.com"), info(NEW_DFID_NAME, "new.com")),
        "delete_and_move": event(FAN_DELETE, info(DFID_NAME, "gone.exe"))
        + event(FAN_MOVED_TO, info(DFID_NAME, "in.doc")),
        "handle_too_long": event(FAN_DELETE, info(DFID_NAME, "x", b"\xff" * 200))[:60],
        "truncated": event(FAN_DELETE, info(DFID_NAME, "cut.com"))[:30],
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else
         os.path.join(os.path.dirname(__file__), "corpus", "name_events_fuzz"))
