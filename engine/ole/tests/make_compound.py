#!/usr/bin/python3
"""Writes a compound document (version 3, 512-byte sectors) for the tests, independent of the
reader under test.

usage: make_compound.py OUT SPEC.json   (or import it and call build)
SPEC: {"streams": {"path/inside/name": "hex bytes" | {"repeat": "hex", "size": n}}, ...}
Storages are made for every folder of a path. Streams under 4096 bytes go to the mini stream.
"""
import json
import struct
import sys

FREE, END, FATSECT, DIFSECT = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFC
SECTOR, MINI, CUTOFF = 512, 64, 4096


def key(name):
    return (len(name), name.upper())


class Node:
    def __init__(self, name, kind, data=b""):
        self.name, self.kind, self.data, self.children = name, kind, data, {}
        self.index = self.left = self.right = self.child = None
        self.start, self.size = END, len(data)


def build_tree(nodes):
    """A balanced binary search tree over the sorted children; returns the root's index."""
    if not nodes:
        return 0xFFFFFFFF
    mid = len(nodes) // 2
    n = nodes[mid]
    n.left = build_tree(nodes[:mid])
    n.right = build_tree(nodes[mid + 1:])
    return n.index


def build(streams):
    """The document's bytes; streams: {"path/inside/name": bytes}."""
    root = Node("Root Entry", 5)
    for path, data in streams.items():
        parts = path.split("/")
        cur = root
        for p in parts[:-1]:
            cur = cur.children.setdefault(p, Node(p, 1))
        cur.children[parts[-1]] = Node(parts[-1], 2, data)
    entries = []

    def number(n):
        n.index = len(entries)
        entries.append(n)
        for c in n.children.values():
            number(c)
    number(root)

    def link(n):
        kids = sorted(n.children.values(), key=lambda c: key(c.name))
        n.child = build_tree(kids)
        for c in kids:
            link(c)
    link(root)
    for e in entries:
        if e.left is None:
            e.left = e.right = 0xFFFFFFFF
    fat, sectors = [], []

    def chain(data):
        count = (len(data) + SECTOR - 1) // SECTOR
        start = len(fat)
        for i in range(count):
            fat.append(start + i + 1 if i + 1 < count else END)
            sectors.append(data[i * SECTOR:(i + 1) * SECTOR].ljust(SECTOR, b"\0"))
        return start if count else END
    mini_data, mini_fat = b"", []
    for e in entries[1:]:
        if e.kind != 2:
            continue
        if len(e.data) >= CUTOFF:
            e.start = chain(e.data)
        elif e.data:
            count = (len(e.data) + MINI - 1) // MINI
            e.start = len(mini_fat)
            for i in range(count):
                mini_fat.append(e.start + i + 1 if i + 1 < count else END)
            mini_data += e.data.ljust(count * MINI, b"\0")
    root.start, root.size = (chain(mini_data) if mini_data else END), len(mini_data)
    mf = b"".join(struct.pack("<I", v) for v in mini_fat)
    first_minifat = chain(mf) if mf else END
    minifat_count = (len(mf) + SECTOR - 1) // SECTOR
    dirs = b""
    for e in entries:
        name = e.name.encode("utf-16-le")
        dirs += struct.pack("<64sHBBIII16sIQQIII", name, len(name) + 2, e.kind, 1, e.left, e.right,
                            e.child if e.kind != 2 else 0xFFFFFFFF, b"", 0, 0, 0,
                            e.start if (e.kind == 5 or e.size) else END, e.size & 0xFFFFFFFF, 0)
    dirs = dirs.ljust(((len(dirs) + SECTOR - 1) // SECTOR) * SECTOR, b"\0")
    first_dir = chain(dirs)
    # FAT and DIFAT sectors sized for everything, themselves included.
    nfat = ndif = 0
    while True:
        total = len(fat) + nfat + ndif
        need_fat = (total + 127) // 128
        need_dif = max(0, (need_fat - 109 + 126) // 127)
        if need_fat == nfat and need_dif == ndif:
            break
        nfat, ndif = need_fat, need_dif
    fat_start = len(fat)
    fat += [FATSECT] * nfat
    dif_start = len(fat)
    fat += [DIFSECT] * ndif
    fat += [FREE] * (nfat * 128 - len(fat))
    for i in range(nfat):
        sectors.append(b"".join(struct.pack("<I", v) for v in fat[i * 128:(i + 1) * 128]))
    fat_sectors = list(range(fat_start, fat_start + nfat))
    for d in range(ndif):
        items = fat_sectors[109 + d * 127:109 + (d + 1) * 127]
        items += [FREE] * (127 - len(items))
        items.append(dif_start + d + 1 if d + 1 < ndif else END)
        sectors.append(b"".join(struct.pack("<I", v) for v in items))
    head = fat_sectors[:109] + [FREE] * (109 - min(109, nfat))
    header = struct.pack("<8s16sHHHHH6sIIIIIIIII", bytes.fromhex("D0CF11E0A1B11AE1"), b"", 0x3E, 3,
                         0xFFFE, 9, 6, b"", 0, nfat, first_dir, 0, CUTOFF, first_minifat,
                         minifat_count, dif_start if ndif else END, ndif)
    header += b"".join(struct.pack("<I", v) for v in head)
    return header + b"".join(sectors)


def main():
    out, spec = sys.argv[1], json.load(open(sys.argv[2]))
    streams = {}
    for path, value in spec["streams"].items():
        if isinstance(value, dict):
            unit = bytes.fromhex(value["repeat"])
            data = (unit * (value["size"] // len(unit) + 1))[: value["size"]]
        else:
            data = bytes.fromhex(value)
        streams[path] = data
    with open(out, "wb") as f:
        f.write(build(streams))


if __name__ == "__main__":
    main()
