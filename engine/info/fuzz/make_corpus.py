#!/usr/bin/python3
"""Writes the seed inputs of the information server's fuzz targets into corpus/."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def body(msg_id, used, fields):
    b = bytearray(1584)
    struct.pack_into("<IIIIIIII", b, 0, msg_id, 0, 0, used, 1, 2, 0, 77)
    for offset, value in fields:
        b[offset:offset + len(value)] = value
    return bytes(b)


def text(s):
    return s.encode() + b"\0"


def main():
    requests = {
        "profile_get.bin": body(0x30185, 388, [(32, text("Server")), (64, text("Key")),
                                                (96, text("Quarn32.ini"))]),
        "profile_write.bin": body(0x30186, 388, [(32, text("Server")), (64, text("DbfEngine")),
                                                  (96, text("Quarn32.ini")),
                                                  (128, text("QnIntegDb1.so"))]),
        "profile_file.bin": body(0x30187, 388, [(128, text("rw\\Quarn32.ini"))]),
        "file_info.bin": body(0x30182, 632, [(32, text("$HOME/x"))]),
        "floppy.bin": body(0x3018A, 396, [(32, struct.pack("<I", 0xFFFFFFFF)), (36, b"A"),
                                           (37, text("first") + text("second"))]),
        "update_now.bin": body(0x30189, 32, [(4, struct.pack("<I", 6))]),
        # A first byte with 0x80 makes the target handle a file action.
        "file_action.bin": body(0x80 | 0x20140, 568, [
            (20, struct.pack("<I", 1)), (32, b"/srv/a.zip\\dir\\x.com"),
            (292, text("/srv/moved/x")), (552, struct.pack("<IIII", 0x1004, 2, 0x800, 17))]),
    }
    header = bytearray(254)
    struct.pack_into("<HH", header, 4, 1, 0)
    header[8:18] = b"14.12.2026"
    struct.pack_into("<H", header, 22, 2)
    records = b""
    for i, name in enumerate([b"EICAR-Test-File", b"X" * 30]):
        rec = bytearray(40)
        struct.pack_into("<iIBB", rec, 0, 0, i, 0x1F, 0x02)
        rec[10:10 + min(len(name), 30)] = name[:30]
        records += bytes(rec)
    lists = {"two_records.bin": bytes(header) + records + bytes(20),
             "count_too_large.bin": bytes(header[:22]) + struct.pack("<H", 9999) +
             bytes(header[24:]) + records}
    for folder, files in (("info_request", requests), ("virus_list", lists)):
        os.makedirs(os.path.join(HERE, "corpus", folder), exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(HERE, "corpus", folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
