#!/usr/bin/python3
"""Writes the seeds of config_fuzz into corpus/config/: the default block's hex text in pieces of
389 characters, one a line, and a few damaged forms of it; and the seeds of provider_info_fuzz
into corpus/provider_info/."""
import os
import struct

D = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus', 'config')
os.makedirs(D, exist_ok=True)


def block(exceptions=b'?:\\Recycle?\\*'):
    b = bytearray(2616)
    for off, v in ((0, 1), (4, 1), (8, 1), (12, 7), (20, 1), (296, 1), (564, 1)):
        b[off:off + 4] = struct.pack('<I', v)
    b[24:24 + 7] = b'COM\0EXE'
    b[300:300 + 3] = b'COM'
    b[568:568 + len(exceptions)] = exceptions
    return bytes(b)


def pieces(data):
    text = data.hex().upper()
    return '\n'.join(text[i:i + 389] for i in range(0, len(text), 389))


def write(name, text):
    with open(os.path.join(D, name), 'w') as f:
        f.write(text)


write('default', pieces(block()))
write('short', pieces(block())[:-1])
write('unended_list', pieces(block(exceptions=b'x' * 2048)))
write('extra_piece', pieces(block()) + '\n00')
write('not_hex', 'ZZ' + pieces(block())[2:])

# provider_info_fuzz: the record count (u32), then the block of provider info records.
P = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus', 'provider_info')
os.makedirs(P, exist_ok=True)


def record(pid, state, name):
    return struct.pack('<II', pid, state) + name.ljust(32, b'\0')[:32]


def write_info(name, count, data):
    with open(os.path.join(P, name), 'wb') as f:
        f.write(struct.pack('<I', count) + data)


two = record(1, 1, b'STANDARD') + record(2, 2, b'N' * 32)
write_info('two', 2, two)
write_info('short', 2, two[:-1])
write_info('huge_count', 0xFFFFFFFF, two)
write_info('none', 0, b'')
