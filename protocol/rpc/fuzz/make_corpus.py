#!/usr/bin/python3
"""Writes the seeds of stub_fuzz into corpus/stub_fuzz/. The first byte of an input selects the
interface (bit 2), the opnum (bit 0) and big-endian data (bit 1); the rest is the request stub."""
import os
import struct

D = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus', 'stub_fuzz')
os.makedirs(D, exist_ok=True)


def write(name, data):
    with open(os.path.join(D, name), 'wb') as f:
        f.write(data)


def deliver(data):
    stub = struct.pack('<III', len(data), 0, len(data)) + data
    stub += b'\0' * (len(stub) % 2)
    return stub + struct.pack('<HH', len(data), len(data))


rec = struct.pack('<IIII', 1584, 0x80000000, 0x0100007F, 0)
rec += struct.pack('<9I', 5, 0, 0, 32, 1, 0, 0, 7, 0) + bytes(1584 - 36)
write('deliver_server', b'\0' + deliver(rec))
write('deliver_callback', b'\4' + deliver(rec))
write('deliver_short', b'\0' + deliver(rec[:20]))
write('check_server', b'\1' + struct.pack('<II', 1, 2))
