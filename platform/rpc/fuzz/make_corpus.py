#!/usr/bin/python3
"""Writes the seed inputs of the RPC runtime's fuzz targets into corpus/<target>/."""
import os
import struct
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
NDR = ('8a885d04-1ceb-11c9-9fe8-08002b104860', 2)
NDR64 = ('71710533-beba-4937-8319-b5dbef9ccc36', 1)
ECHO = ('12345678-1234-5678-9abc-def012345678', 1)
EPM = ('e1af8308-5d1f-11c9-91a4-08002b14a0fa', 3)


def syntax(s):
    return uuid.UUID(s[0]).bytes_le + struct.pack('<HH', s[1], 0)


def header(ptype, flags, body, call_id=1):
    return struct.pack('<BBBB4sHHI', 5, 0, ptype, flags, b'\x10\0\0\0', 16 + len(body), 0,
                       call_id) + body


def bind(ptype=11, contexts=((0, ECHO, (NDR,)),)):
    body = struct.pack('<HHIBBH', 1432, 1432, 0, len(contexts), 0, 0)
    for cid, iface, transfers in contexts:
        body += struct.pack('<HBB', cid, len(transfers), 0) + syntax(iface)
        body += b''.join(syntax(t) for t in transfers)
    return header(ptype, 3, body)


def request(call_id, flags, stub, opnum=0, ctx=0):
    return header(0, flags, struct.pack('<IHH', len(stub), ctx, opnum) + stub, call_id)


def tower(port=49152):
    floors = [(b'\x0d' + uuid.UUID(ECHO[0]).bytes_le + struct.pack('<H', 1), struct.pack('<H', 0)),
              (b'\x0d' + uuid.UUID(NDR[0]).bytes_le + struct.pack('<H', 2), struct.pack('<H', 0)),
              (b'\x0b', b'\0\0'), (b'\x07', struct.pack('>H', port)), (b'\x09', b'\x7f\0\0\x01')]
    out = struct.pack('<H', len(floors))
    for lhs, rhs in floors:
        out += struct.pack('<H', len(lhs)) + lhs + struct.pack('<H', len(rhs)) + rhs
    return out


def twr(t):
    out = struct.pack('<II', len(t), len(t)) + t
    return out + b'\0' * (-len(out) % 4)


def write(target, name, data):
    d = os.path.join(HERE, 'corpus', target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)


big = bytes(range(256)) * 12
write('pdu_fuzz', 'bind', bind())
write('pdu_fuzz', 'bind_many', bind(contexts=((0, ECHO, (NDR64, NDR)), (1, ECHO, (NDR64,)))))
write('pdu_fuzz', 'bind_ack', header(12, 3, struct.pack('<HHIH6s', 1432, 1432, 1, 6, b'49152\0')
                                     + struct.pack('<BBH', 1, 0, 0) + struct.pack('<HH', 0, 0)
                                     + syntax(NDR)))
write('pdu_fuzz', 'bind_nak', header(13, 3, struct.pack('<HBBB3x', 4, 1, 5, 0)))
write('pdu_fuzz', 'request', request(2, 3, b'\1' * 16))
write('pdu_fuzz', 'response', header(2, 3, struct.pack('<IHBB', 4, 0, 0, 0) + b'abcd'))
write('pdu_fuzz', 'fault', header(3, 0x23, struct.pack('<IHBBII', 0, 0, 0, 0, 0x6F7, 0)))
session = bind() + request(2, 3, b'hello world!') + request(3, 1, big[:1400]) + \
    request(3, 2, big[:100]) + request(4, 3, b'', opnum=1) + bind(14, ((1, EPM, (NDR,)),))
write('server_session_fuzz', 'session', session)
write('server_session_fuzz', 'negotiate', bind(contexts=(
    (0, ECHO, (NDR,)), (1, ECHO, ((('6cb71c2c-9812-4540-0300-000000000000', 1)),)))))
t = tower()
write('epm_fuzz', 'tower', t)
write('epm_fuzz', 'map_request',
      struct.pack('<II', 0, 1) + twr(t) + bytes(20) + struct.pack('<I', 4))
write('epm_fuzz', 'map_response', bytes(20) + struct.pack('<IIIII', 1, 4, 0, 1, 3) + twr(t)
      + struct.pack('<I', 0))
