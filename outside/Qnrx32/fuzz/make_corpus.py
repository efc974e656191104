#!/usr/bin/python3
"""Writes the seeds of config_fuzz into corpus/config/: the default block's hex text in pieces of
389 characters, one a line, and a few damaged forms of it."""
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
