#!/usr/bin/python3
"""Writes a PowerPoint 97 document whose VBA project (a compressed compound document inside the
"PowerPoint Document" stream) holds one module with the p-code of a chosen virus sequence, for the
VBA engine's tests. Written from the record layouts alone, independent of the engine under test.

usage: make_ppt.py OUT [--pattern vic|tristate|master|shape|none] [options, see below]
"""
import argparse
import struct
import zlib

from make_compound import build

# Opcodes of our p-code table.
LDID, MEMLD, ARGSMEMCALL, ST, LITI2, ARGSCALL, MEMST, ARGSMEMLD, LITI4, SET = range(0x20, 0x2A)
ADD, BRANCH, FUNCDEFN, ENDSUB = 0x01, 0x30, 0x40, 0x41
LITSTR, LITVAR, CALLX, LITDATE = 158, 174, 194, 234


def idhash(name):
    h = 0x0DEADBEE
    for c in name.encode("latin-1"):
        ch = c - 32 if 0x61 <= c <= 0x7A else (c if 0x20 <= c <= 0x7E else 0x5F)
        h = (ch + h * 37) & 0xFFFFFFFF
    return (h % 65599) & 0xFFFF


# Each sequence: tokens (opcode, operands...), identifiers as strings.
SEQUENCES = {
    "vic": [(LDID, "ActivePresentation"), (MEMLD, "VBProject"), (MEMLD, "VBComponents"),
            (LITI2, 1), (ARGSMEMLD, "Item", 1), (MEMLD, "CodeModule"),
            (ARGSMEMCALL, "AddFromString", 1)],
    "tristate": [(LDID, "Application"), (MEMLD, "VBE"), (MEMLD, "ActiveVBProject"),
                 (MEMLD, "VBComponents"), (ARGSMEMCALL, "Import", 1), (LDID, "NormalTemplate"),
                 (LITI2, 0), (ADD,)],
    "master": [(LDID, "Presentations"), (LITI2, 1), (ARGSMEMLD, "Item", 1), (MEMLD, "VBProject"),
               (MEMLD, "VBComponents"), (ARGSMEMCALL, "Add", 1), (SET, "Master")],
    "shape": [(LDID, "ActiveWindow"), (MEMLD, "Selection"), (MEMLD, "SlideRange"),
              (MEMLD, "Shapes"), (ARGSMEMCALL, "AddTextbox", 4), (MEMLD, "TextFrame"),
              (MEMLD, "TextRange"), (ADD,)],
}
FIRST_ID = 0x10  # identifier number of the first named table entry


class Project:
    def __init__(self):
        self.names = []

    def ident(self, name):
        if name not in self.names:
            self.names.append(name)
        return (FIRST_ID + self.names.index(name) + 2) * 2

    def token(self, tok):
        out = struct.pack("<H", tok[0])
        for v in tok[1:]:
            out += struct.pack("<H", self.ident(v) if isinstance(v, str) else v)
        return out


def u16(v):
    return struct.pack("<H", v)


def u32(v):
    return struct.pack("<I", v)


def counted(b):
    return u16(len(b)) + b


def text(name, wide):
    return counted(name.encode("utf-16-le") if wide else name.encode("latin-1"))


def project_stream(project, module, wide):
    s = bytearray(32)
    struct.pack_into("<H", s, 4, 0x5E if wide else 1)
    # References: one plain, one of kind 'C' with its extra name, one in two parts.
    refs = b""
    kind_at = 4 if wide else 2
    plain = bytearray(12)
    plain[kind_at] = ord("G")
    refs += counted(bytes(plain)) + bytes(10) + u16(0)
    control = bytearray(12)
    control[kind_at] = ord("C")
    refs += counted(bytes(control)) + counted(b"stdole") + bytes(10) + u16(0)
    refs += counted(b"") + bytes(16) + counted(b"part2!") + bytes(10) + u16(0)
    struct.pack_into("<H", s, 30, 3)
    s += bytes(2) + refs
    s += u16(1) + bytes(2)                 # module table
    s += u16(2) + bytes(4 * 2 + 4)         # another table
    s += text("Project", True) + counted(b"VBAProject") + bytes(100)
    s += u16(1)                            # module count; its records follow
    k = 2
    s += text(module, wide) + counted(module.encode()) + bytes(15) + u16(k)
    s += bytes(8 * k + (11 if wide else 7))
    s += bytes(6) + counted(b"block") + bytes(6)
    names = project.names
    entries = b""
    # An entry without text and one with bit 15 come first; they number nothing.
    entries += u16(0) + bytes(2) + u16(3) + b"xyz"
    entries += u16(0) + bytes(2) + u16(0x8002) + bytes(6) + b"zz"
    for i, n in enumerate(names):
        raw = n.encode("latin-1")
        if i == 1:  # bit 15: six more bytes before the name
            entries += u16(0x8000 | len(raw)) + bytes(6) + raw + bytes(4)
        else:
            entries += u16(len(raw)) + raw + bytes(4)
    s += u16(FIRST_ID + len(names)) + u16(len(names) + 2) + u16(FIRST_ID) + bytes(4) + entries
    return bytes(s)


def module_stream(lines):
    """lines: (flags, p-code bytes or None)."""
    s = bytearray(11)
    s += u32(5) + bytes(5 + 64)
    s += u16(2) + bytes(16 * 2 + 26)
    s += u32(3) + bytes(3 + 4)
    e = len(s) + 4 + 40
    s += u32(e)
    s += bytes(e + 92 - len(s))
    s += u16(len(lines))
    code = b""
    table = b""
    for flags, pcode in lines:
        if pcode is None:
            table += struct.pack("<HHII", flags, 0, 0xFFFF, 0)
        else:
            table += struct.pack("<HHII", flags, len(pcode), len(code), 0)
            code += pcode
    s += table + bytes(10) + code
    return bytes(s)


def module_lines(project, args):
    """A procedure with noise tokens around the virus sequence, then a harmless one."""
    seq = SEQUENCES.get(args.pattern, [])
    toks = [project.token(t) for t in seq]
    noise = [
        u16(LITSTR) + u16(5) + b"hello\0",                       # string: skipped
        u16(LITDATE | 0x0000) + u16(7) + u16(9),                  # zeroed operands
        u16(CALLX) + u16(20) + bytes(20),                         # long form: skipped
        u16(CALLX) + u16(4) + u16(project.ident("Msg")) + u16(project.ident("Box")),
        u16(LITVAR) + u16(2) + b"ab",
        u16(221) + u16(project.ident("Beep")),
        u16(BRANCH) + u16(0x1234) + u16(0x5678),
        u16(216) + u16(7) + u16(3) + b"abc\0",                  # counted data from byte 4
        u16(219) + u16(4) + b"abcd",
        u16(220) + u16(1) + b"z\0",
        u16(CALLX + 1) + u16(16) + bytes(16),                     # long form: skipped
        u16(LITDATE) + u16(0x4000) + u16(1) + u16(2),             # long date
        u16(221) + u16(300),                                      # not an identifier
    ]
    filler = [project.token((LDID, "Counter"))] * args.filler
    lines = [(2, project.token((FUNCDEFN, 0, "AutoOpen", 0)))]
    for i in range(0, len(filler), 200):  # lines of p-code are read up to 1024 bytes
        lines.append((0, b"".join(filler[i:i + 200])))
    half = len(toks) // 2
    # The noise stands in front of the sequence on its line: a token misread there loses it.
    toks = [b"".join(noise)] + toks
    half += 1
    if args.split_procedures:
        lines.append((0, b"".join(toks[:half])))
        lines.append((2, project.token((ENDSUB,))))
        lines.append((2, project.token((FUNCDEFN, 0, "Other", 0))))
        lines.append((0, b"".join(toks[half:])))
    elif args.outside:
        lines.append((2, project.token((ENDSUB,))))
        lines.append((0, b"".join(toks)))
        return lines
    else:
        lines.append((0, b"".join(toks[:half])))
        lines.append((0, None))  # a line without p-code
        lines.append((0, b"".join(toks[half:])))
    lines.append((4, project.token((ENDSUB,))))  # bit 2: the procedure ends after it
    lines.append((2, project.token((FUNCDEFN, 0, "Tail", 0))))
    lines.append((0, project.token((LDID, "Counter")) + u16(0x99) + project.token((LDID, "X"))))
    lines.append((2, project.token((ENDSUB,))))
    return lines


def record(rtype, data, instance=0, version=0):
    return struct.pack("<HHI", (instance << 4) | version, rtype, len(data)) + data


def container(rtype, children, instance=0):
    return record(rtype, b"".join(children), instance, 0xF)


def vba_storage(args):
    project = Project()
    lines = module_lines(project, args)
    wide = not args.narrow
    streams = {
        "VBA/_VBA_PROJECT": project_stream(project, "Module1", wide),
        "VBA/Module1": module_stream(lines),
        "VBA/dir": b"\x01" * 16,
        "PROJECT": b'ID="{0}"\r\n',
    }
    if args.big_module:  # a module stream that lives in regular sectors
        streams["VBA/Module1"] += bytes(5000)
    return build(streams)


def powerpoint(args):
    storage = vba_storage(args)
    size = args.declared_size if args.declared_size is not None else len(storage)
    packed = zlib.compress(storage)
    if args.bad_zlib:
        packed = packed[:10] + bytes(len(packed) - 10)
    stg = record(4113, u32(size) + packed, instance=1)
    children = [record(1001, bytes(40))]
    if not args.no_vba:
        info = container(1023, [record(1024, u32(2) + u32(1) + u32(2))], instance=0x10)
        children.append(container(2000, [record(2001, bytes(4)), info], instance=0))
    doc = container(1000, children)
    stream = bytearray()
    decoy_at = len(stream)
    stream += record(1001, bytes(16))  # not a document container
    doc_at = len(stream)
    stream += doc
    stg_at = len(stream)
    stream += stg
    edits = []
    if args.two_edits:  # an older edit that maps the document elsewhere
        old_dir = len(stream)
        stream += record(6002, u32((1 << 20) | 1) + u32(decoy_at))
        old_edit = len(stream)
        stream += record(4085, u32(0) + u16(0) + bytes(2) + u32(0) + u32(old_dir) + u32(1) +
                         u32(1) + bytes(4))
        edits.append(old_edit)
    persist = 7 if args.persist_beyond else 1
    dir_at = len(stream)
    stream += record(6002, u32((2 << 20) | persist) + u32(doc_at) + u32(stg_at))
    edit_at = len(stream)
    prev = edits[-1] if edits else 0
    if args.edit_cycle:  # the edit names itself as the previous one
        prev = len(stream)
    stream += record(4085, u32(0) + u16(0) + bytes(2) + u32(prev) + u32(dir_at) + u32(1) +
                     u32(2) + bytes(4))
    atom = u32(20) + u32(0xE391C05F) + u32(edit_at) + bytes(8) + u16(4) + b"user"
    streams = {
        "Current User": record(4086, atom),
        "PowerPoint Document": bytes(stream),
    }
    return build(streams)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--pattern", default="vic")
    p.add_argument("--filler", type=int, default=0, help="identifier loads before the sequence")
    p.add_argument("--split-procedures", action="store_true")
    p.add_argument("--outside", action="store_true", help="the sequence after the procedure")
    p.add_argument("--narrow", action="store_true", help="8-bit names (project version 1)")
    p.add_argument("--no-vba", action="store_true")
    p.add_argument("--declared-size", type=int)
    p.add_argument("--bad-zlib", action="store_true")
    p.add_argument("--two-edits", action="store_true")
    p.add_argument("--persist-beyond", action="store_true")
    p.add_argument("--edit-cycle", action="store_true")
    p.add_argument("--big-module", action="store_true")
    p.add_argument("--storage-only", action="store_true", help="write the inflated project")
    args = p.parse_args()
    data = vba_storage(args) if args.storage_only else powerpoint(args)
    with open(args.out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
