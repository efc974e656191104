#!/usr/bin/env python3
"""Writes small Unicode personal-folder (PST) files for the MAPI store pack's tests.

    make_pst.py OUTDIR

OUTDIR/sample.pst: the store "Test Store" with
  Top of Personal Folders
    Inbox
      "Is it clean?"  eicar.com (by value), notes.txt (by value), a link by reference,
                      an embedded message (itself carrying inner.txt by value)
      (no subject)    a body and no attachments
      Sub/Folder*
        Deep          "odd\\name?.bin" by value
OUTDIR/empty.pst: the same store with no messages.

The file format: a 564-byte header, an allocation map page at 0x4400, data blocks (property and
table contexts on heaps, sub-node blocks), then the node and block B-tree pages. No encryption.
"""
import struct
import sys
import zlib

EICAR = b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$" + b"EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"

PT_I2, PT_I4, PT_BOOL, PT_OBJ, PT_I8, PT_UNICODE, PT_TIME, PT_BIN = (
    0x0002, 0x0003, 0x000B, 0x000D, 0x0014, 0x001F, 0x0040, 0x0102)

ROW_ID, ROW_VER = 0x67F20003, 0x67F30003
DISPLAY_NAME, SUBJECT, MESSAGE_CLASS, BODY = 0x3001001F, 0x0037001F, 0x001A001F, 0x1000001F
MESSAGE_FLAGS, MESSAGE_SIZE, HAS_ATTACH = 0x0E070003, 0x0E080003, 0x0E1B000B
CONTENT_COUNT, UNREAD_COUNT, SUBFOLDERS, CONTAINER_CLASS = (
    0x36020003, 0x36030003, 0x360A000B, 0x3613001F)
ATTACH_SIZE, ATTACH_FILENAME, ATTACH_METHOD, RENDERING_POS = (
    0x0E200003, 0x3704001F, 0x37050003, 0x370B0003)
ATTACH_LONG_FILENAME, ATTACH_DATA_BIN, ATTACH_DATA_OBJ, ATTACH_PATHNAME = (
    0x3707001F, 0x37010102, 0x3701000D, 0x3708001F)
ATTACH_LONG_PATHNAME, ATTACH_NUM = 0x370D001F, 0x0E210003
RECIPIENT_TYPE, EMAIL_ADDRESS, ADDRESS_TYPE = 0x0C150003, 0x3003001F, 0x3002001F
CREATION_TIME, MODIFICATION_TIME = 0x30070040, 0x30080040

NID_STORE, NID_NAME_MAP, NID_ROOT = 0x21, 0x61, 0x122
NID_ATTACH_TABLE, NID_RECIP_TABLE = 0x671, 0x692
STORE_UID = bytes(range(0x10, 0x20))
A_TIME = 0x01D0000000000000


def crc32(data):
    """The store's CRC: the CRC-32 table without the initial and final inversion."""
    return zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF


def signature(ib, bid):
    x = (ib ^ bid) & 0xFFFFFFFFFFFFFFFF
    return ((x >> 16) ^ x) & 0xFFFF


def encode(ptype, value):
    if ptype == PT_UNICODE:
        return value.encode("utf-16-le")
    if ptype in (PT_I8, PT_TIME):
        return struct.pack("<Q", value)
    if ptype == PT_OBJ:
        return struct.pack("<II", *value)
    return bytes(value)


class Heap:
    """A heap on a node, in one block."""

    def __init__(self, client_sig):
        self.sig = client_sig
        self.items = []

    def add(self, data=b""):
        self.items.append(bytes(data))
        return len(self.items) << 5

    def put(self, hid, data):
        self.items[(hid >> 5) - 1] = bytes(data)

    def bth(self, key_size, ent_size, records):
        header = self.add()
        root = self.add(b"".join(k + d for k, d in records)) if records else 0
        self.put(header, struct.pack("<BBBBI", 0xB5, key_size, ent_size, 0, root))
        return header

    def build(self, user_root):
        body = bytearray(12)
        offsets = []
        for item in self.items:
            offsets.append(len(body))
            body += item
        end = len(body)
        if len(body) % 2:
            body += b"\0"
        ib_map = len(body)
        body[0:12] = struct.pack("<HBBI4s", ib_map, 0xEC, self.sig, user_root, b"\0" * 4)
        body += struct.pack("<HH", len(self.items), 0)
        body += b"".join(struct.pack("<H", o) for o in offsets + [end])
        assert len(body) <= 8176
        return bytes(body)


def property_context(props):
    heap = Heap(0xBC)
    header = heap.add()
    records_hid = heap.add()
    records = []
    for tag in sorted(props, key=lambda t: t >> 16):
        value = props[tag]
        ptype = tag & 0xFFFF
        if ptype in (PT_I2, PT_I4):
            cell = struct.pack("<I", value & 0xFFFFFFFF)
        elif ptype == PT_BOOL:
            cell = struct.pack("<I", 1 if value else 0)
        else:
            cell = struct.pack("<I", heap.add(encode(ptype, value)))
        records.append(struct.pack("<HH", tag >> 16, ptype) + cell)
    heap.put(records_hid, b"".join(records))
    heap.put(header, struct.pack("<BBBBI", 0xB5, 2, 6, 0, records_hid))
    return heap.build(header)


def cell_size(tag):
    ptype = tag & 0xFFFF
    return {PT_I8: 8, PT_TIME: 8, PT_I2: 2, PT_BOOL: 1}.get(ptype, 4)


def table_context(columns, rows):
    """columns: property tags besides the row id and version; rows: (row id, {tag: value})."""
    heap = Heap(0x7C)
    info = heap.add()
    tags = [ROW_ID, ROW_VER] + list(columns)
    layout = {}
    at = 0
    # Row id and version first, then the wider cells before the narrower ones.
    order = [ROW_ID, ROW_VER] + sorted([t for t in columns if cell_size(t) == 8]) + \
        [t for t in columns if cell_size(t) == 4] + [t for t in columns if cell_size(t) == 2] + \
        [t for t in columns if cell_size(t) == 1]
    ends = {}
    for tag in order:
        layout[tag] = at
        at += cell_size(tag)
        ends[cell_size(tag)] = at
    end4 = ends.get(4, 0)
    end4 = max(end4, ends.get(8, 0))
    end2 = max(end4, ends.get(2, 0))
    end1 = max(end2, ends.get(1, 0))
    bits = {tag: i for i, tag in enumerate(order)}
    row_size = end1 + (len(tags) + 7) // 8
    matrix = bytearray()
    index = []
    for n, (row_id, values) in enumerate(rows):
        row = bytearray(row_size)
        values = dict(values)
        values[ROW_ID] = row_id
        values[ROW_VER] = n + 1
        for tag, value in values.items():
            ptype = tag & 0xFFFF
            off = layout[tag]
            if ptype in (PT_I4, PT_I2, PT_BOOL, PT_I8, PT_TIME):
                size = cell_size(tag)
                row[off:off + size] = (value & ((1 << (8 * size)) - 1)).to_bytes(size, "little")
            else:
                row[off:off + 4] = struct.pack("<I", heap.add(encode(ptype, value)))
            bit = bits[tag]
            row[end1 + bit // 8] |= 0x80 >> (bit % 8)
        matrix += row
        index.append((struct.pack("<I", row_id), struct.pack("<I", n)))
    rows_hid = heap.add(matrix) if rows else 0
    index_hid = heap.bth(4, 4, sorted(index, key=lambda r: struct.unpack("<I", r[0])[0]))
    descs = b"".join(struct.pack("<IHBB", tag, layout[tag], cell_size(tag), bits[tag])
                     for tag in sorted(tags))
    heap.put(info, struct.pack("<BB4HIII", 0x7C, len(tags), end4, end2, end1, row_size,
                               index_hid, rows_hid, 0) + descs)
    return heap.build(info)


HIERARCHY_COLUMNS = [DISPLAY_NAME, CONTENT_COUNT, UNREAD_COUNT, SUBFOLDERS]
CONTENTS_COLUMNS = [SUBJECT, MESSAGE_CLASS, MESSAGE_FLAGS, MESSAGE_SIZE]
ATTACH_COLUMNS = [ATTACH_SIZE, ATTACH_FILENAME, ATTACH_METHOD, RENDERING_POS]
RECIP_COLUMNS = [RECIPIENT_TYPE, DISPLAY_NAME, EMAIL_ADDRESS, ADDRESS_TYPE]


class Store:
    def __init__(self):
        self.blocks = []  # (bid, data)
        self.nodes = []   # (nid, bid data, bid sub-nodes, parent nid)
        self.next_bid = 4
        self.next_message = 0x10000

    def block(self, data, internal=False):
        bid = self.next_bid | (2 if internal else 0)
        self.next_bid += 4
        self.blocks.append((bid, bytes(data)))
        return bid

    def subnodes(self, entries):
        if not entries:
            return 0
        entries = sorted(entries)
        data = struct.pack("<BBHI", 0x02, 0, len(entries), 0)
        data += b"".join(struct.pack("<QQQ", nid, bd, bs) for nid, bd, bs in entries)
        return self.block(data, internal=True)

    def message_nid(self):
        nid = (self.next_message << 5) | 0x04
        self.next_message += 1
        return nid

    def message(self, subject, body, attachments):
        """A message's property block and sub-node block. attachments: (kind, name, payload)."""
        sub = []
        rows = []
        for i, (kind, name, payload) in enumerate(attachments):
            nid = ((0x400 + i) << 5) | 0x05
            props = {ATTACH_FILENAME: name[:12], ATTACH_LONG_FILENAME: name,
                     RENDERING_POS: 0xFFFFFFFF, ATTACH_NUM: i, DISPLAY_NAME: name}
            inner_sub = 0
            if kind == "data":
                props.update({ATTACH_METHOD: 1, ATTACH_DATA_BIN: payload,
                              ATTACH_SIZE: len(payload)})
            elif kind == "reference":
                props.update({ATTACH_METHOD: 2, ATTACH_PATHNAME: payload,
                              ATTACH_LONG_PATHNAME: payload, ATTACH_SIZE: 0})
            else:  # embedded message: (subject, body, attachments)
                inner_nid = self.message_nid()
                bid, bsub = self.message(*payload)
                inner_sub = self.subnodes([(inner_nid, bid, bsub)])
                props.update({ATTACH_METHOD: 5, ATTACH_DATA_OBJ: (inner_nid, 256),
                              ATTACH_SIZE: 256})
                del props[ATTACH_FILENAME], props[ATTACH_LONG_FILENAME]
            sub.append((nid, self.block(property_context(props)), inner_sub))
            rows.append((nid, {ATTACH_SIZE: props[ATTACH_SIZE], ATTACH_METHOD: props[ATTACH_METHOD],
                               ATTACH_FILENAME: name[:12], RENDERING_POS: 0xFFFFFFFF}))
        sub.append((NID_ATTACH_TABLE, self.block(table_context(ATTACH_COLUMNS, rows)), 0))
        recipients = [(0x20 | 0x12, {RECIPIENT_TYPE: 1, DISPLAY_NAME: "Someone",
                                     EMAIL_ADDRESS: "someone@example.org", ADDRESS_TYPE: "SMTP"})]
        sub.append((NID_RECIP_TABLE, self.block(table_context(RECIP_COLUMNS, recipients)), 0))
        props = {MESSAGE_CLASS: "IPM.Note", MESSAGE_FLAGS: 1, MESSAGE_SIZE: 1024,
                 HAS_ATTACH: bool(attachments), CREATION_TIME: A_TIME,
                 MODIFICATION_TIME: A_TIME}
        if subject is not None:
            props[SUBJECT] = subject
        if body is not None:
            props[BODY] = body
        return self.block(property_context(props)), self.subnodes(sub)

    def folder(self, nid, parent, name, subfolders, messages):
        """subfolders: (nid, name, has subfolders, message count); messages: (nid, subject)."""
        props = {DISPLAY_NAME: name, CONTENT_COUNT: len(messages), UNREAD_COUNT: 0,
                 SUBFOLDERS: bool(subfolders), CONTAINER_CLASS: "IPF.Note"}
        self.nodes.append((nid, self.block(property_context(props)), 0, parent))
        hier = [(n, {DISPLAY_NAME: nm, CONTENT_COUNT: c, UNREAD_COUNT: 0, SUBFOLDERS: s})
                for n, nm, s, c in subfolders]
        contents = [(n, {SUBJECT: s or "", MESSAGE_CLASS: "IPM.Note", MESSAGE_FLAGS: 1,
                         MESSAGE_SIZE: 1024}) for n, s in messages]
        base = nid & ~0x1F
        for kind, columns, rows in ((0x0D, HIERARCHY_COLUMNS, hier),
                                    (0x0E, CONTENTS_COLUMNS, contents),
                                    (0x0F, CONTENTS_COLUMNS, [])):
            self.nodes.append((base | kind, self.block(table_context(columns, rows)), 0, 0))

    def write(self, path):
        blocks = sorted(self.blocks)
        ib = 0x4800
        placed = []
        for bid, data in blocks:
            size = (len(data) + 16 + 63) // 64 * 64
            placed.append((bid, ib, data, size))
            ib += size
        ib = (ib + 511) // 512 * 512
        pages = []
        page_bid = [1]

        def page(entries, entry_size, ptype, level):
            nonlocal ib
            body = bytearray(496)
            raw = b"".join(entries)
            body[:len(raw)] = raw
            body[488:492] = struct.pack("<BBBB", len(entries), 488 // entry_size, entry_size, level)
            bid = page_bid[0]
            page_bid[0] += 1
            trailer = struct.pack("<BBHIQ", ptype, ptype, signature(ib, bid), crc32(bytes(body)),
                                  bid)
            pages.append((ib, bytes(body) + trailer))
            ib += 512
            return bid, ib - 512

        def tree(entries, entry_size, ptype):
            per = 488 // entry_size
            refs = []
            for i in range(0, len(entries), per):
                chunk = entries[i:i + per]
                bid, at = page(chunk, entry_size, ptype, 0)
                refs.append((chunk[0][:8], bid, at))
            level = 0
            while len(refs) > 1:
                level += 1
                upper = []
                for i in range(0, len(refs), 20):
                    chunk = refs[i:i + 20]
                    ents = [key + struct.pack("<QQ", b, a) for key, b, a in chunk]
                    bid, at = page(ents, 24, ptype, level)
                    upper.append((chunk[0][0], bid, at))
                refs = upper
            return refs[0][1], refs[0][2]

        nbt = [struct.pack("<QQQII", nid, bd, bs, parent, 0)
               for nid, bd, bs, parent in sorted(self.nodes)]
        bbt = [struct.pack("<QQHHI", bid, at, len(data), 2, 0) for bid, at, data, _ in placed]
        nbt_root = tree(nbt, 32, 0x81)
        bbt_root = tree(bbt, 24, 0x80)
        eof = ib
        assert eof - 0x4400 <= 496 * 8 * 64

        out = bytearray(eof)
        for bid, at, data, size in placed:
            trailer = struct.pack("<HHIQ", len(data), signature(at, bid), crc32(data), bid)
            out[at:at + len(data)] = data
            out[at + size - 16:at + size] = trailer
        for at, data in pages:
            out[at:at + 512] = data
        # Allocation map: every 64-byte unit from 0x4400 to the end is in use.
        used = (eof - 0x4400) // 64
        amap = bytearray(496)
        for unit in range(used):
            amap[unit // 8] |= 0x80 >> (unit % 8)
        out[0x4400:0x4600] = bytes(amap) + struct.pack("<BBHIQ", 0x84, 0x84, 0, crc32(bytes(amap)),
                                                       0x4400)
        pmap = b"\xff" * 496
        out[0x4600:0x4800] = pmap + struct.pack("<BBHIQ", 0x83, 0x83, 0, crc32(pmap), 0x4600)
        free = (496 * 8 - used) * 64

        header = bytearray(564)
        header[0:4] = b"!BDN"
        header[8:16] = struct.pack("<2sHHBB", b"SM", 23, 19, 1, 1)
        header[32:40] = struct.pack("<Q", page_bid[0])
        header[40:44] = struct.pack("<I", 0x1234)
        for t in range(32):
            header[44 + 4 * t:48 + 4 * t] = struct.pack("<I", (0x20000 << 5) | t)
        header[180:252] = struct.pack("<IQQQQQQQQBBH", 0, eof, 0x4400, free, 0,
                                      nbt_root[0], nbt_root[1], bbt_root[0], bbt_root[1], 2, 0, 0)
        header[256:384] = b"\xff" * 128
        header[384:512] = b"\xff" * 128
        header[512] = 0x80
        header[513] = 0  # no encryption
        header[516:524] = struct.pack("<Q", self.next_bid)
        header[4:8] = struct.pack("<I", crc32(bytes(header[8:8 + 471])))
        header[524:528] = struct.pack("<I", crc32(bytes(header[8:8 + 516])))
        out[0:564] = header
        with open(path, "wb") as f:
            f.write(out)


def folder_nid(index):
    return (index << 5) | 0x02


def make(path, with_messages):
    s = Store()
    s.nodes.append((NID_STORE, s.block(property_context({
        0x0FF90102: STORE_UID, DISPLAY_NAME: "Test Store",
        0x35E00102: b"\0" * 4 + STORE_UID + struct.pack("<I", folder_nid(0x401)),
    })), 0, 0))
    s.nodes.append((NID_NAME_MAP, s.block(property_context({
        0x00010003: 251, 0x00020102: STORE_UID,
        0x00030102: struct.pack("<IHH", 0x8501, 3 << 1, 0),
        0x00040102: struct.pack("<I", 0)})), 0, 0))

    top, inbox, deep = folder_nid(0x401), folder_nid(0x402), folder_nid(0x403)
    inbox_messages, deep_messages = [], []
    if with_messages:
        m1, m2, m3 = s.message_nid(), s.message_nid(), s.message_nid()
        embedded = ("Inner", "inner body\r\n", [("data", "inner.txt", b"inner attachment\n")])
        bid, bsub = s.message("Is it clean?", "Look at the attachments.\r\n", [
            ("data", "eicar.com", EICAR),
            ("data", "notes.txt", b"clean notes\n" * 20),
            ("reference", "link.txt", "\\\\server\\share\\link.txt"),
            ("embedded", "Inner", embedded),
        ])
        s.nodes.append((m1, bid, bsub, inbox))
        bid, bsub = s.message(None, "A body without a subject.\r\n", [])
        s.nodes.append((m2, bid, bsub, inbox))
        bid, bsub = s.message("Deep", None, [("data", "odd\\name?.bin", bytes(range(256)) * 3)])
        s.nodes.append((m3, bid, bsub, deep))
        inbox_messages = [(m1, "Is it clean?"), (m2, None)]
        deep_messages = [(m3, "Deep")]

    s.folder(NID_ROOT, NID_ROOT, "", [(top, "Top of Personal Folders", True, 0)], [])
    s.folder(top, NID_ROOT, "Top of Personal Folders", [(inbox, "Inbox", True, 2)], [])
    s.folder(inbox, top, "Inbox", [(deep, "Sub/Folder*", False, 1)], inbox_messages)
    s.folder(deep, inbox, "Sub/Folder*", [], deep_messages)
    s.write(path)


def main():
    out = sys.argv[1]
    make(out + "/sample.pst", True)
    make(out + "/empty.pst", False)


if __name__ == "__main__":
    main()
