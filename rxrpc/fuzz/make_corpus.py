#!/usr/bin/python3
"""Writes the seeds of stubs_fuzz into corpus/stubs/. The first byte of an input selects the opnum
(low four bits), big-endian data (0x10), a TCP peer (0x20) and the login interface (0x40); the rest
is a stub."""
import os
import struct

D = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus', 'stubs')
os.makedirs(D, exist_ok=True)


def write(name, data):
    with open(os.path.join(D, name), 'wb') as f:
        f.write(data)


def block(data):
    if not data:
        return struct.pack('<II', 0, 0)
    out = struct.pack('<III', len(data), 0x20000, len(data)) + data
    return out + b'\0' * (-len(out) % 4)


write('version_request', b'\x00')
write('version_reply', b'\x00' + struct.pack('<II', 0x10002, 0))
write('list_reply', b'\x01' + block(struct.pack('<II', 1, 2)) + struct.pack('<II', 2, 0))
write('data_request', b'\x03' + struct.pack('<I', 1))
write('data_reply', b'\x03' + block(b'abc') + struct.pack('<I', 0))
write('stop_request', b'\x04' + struct.pack('<II', 1, 7))
write('stop_request_tcp', b'\x24' + struct.pack('<II', 1, 7))
write('set_config_request', b'\x08' + struct.pack('<III', 1, 5, 5) + b'hello')
write('set_config_big_endian', b'\x18' + struct.pack('>III', 1, 2, 2) + b'hi')
write('icons_reply', b'\x0a' + block(b'\1\2\3\4\5') + block(b'') + struct.pack('<I', 0))
write('icons_request', b'\x0a' + struct.pack('<I', 9))
write('login_request', b'\x60' + b'joe'.ljust(32, b'\0') + b'\0' * 32 + bytes(range(16)))
write('login_request_long_name', b'\x60' + b'x' * 32 + b'\0' * 32 + b'\0' * 16)
