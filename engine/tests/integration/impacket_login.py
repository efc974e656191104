#!/usr/bin/python3
"""Outside check of QnEngine's login path.

python3-impacket serves ClientCallbackInterface on a loopback TCP port, finds the server's TCP
endpoint through its endpoint mapper, sends a MSG_LOGIN record to DeliverMessage and expects the
login answer on its own callback. The server runs in a private root.

usage: impacket_login.py <QnEngine> <work dir>
"""
import hashlib
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

from impacket.dcerpc.v5 import epm, transport
from impacket.dcerpc.v5.rpcrt import DCERPCServer
from impacket.uuid import uuidtup_to_bin

SERVER_IF = ('ca0da6ba-5d18-11d2-b2d7-00805f85320a', '1.0')
CALLBACK_IF = ('c988230a-5d18-11d2-b2d7-00805f85320a', '1.0')


_reserved = []


def free_port():
    """A port below the ephemeral range, reserved against the other tests as core/tests/free_port.h
    reserves it: an abstract local socket named after it, held until this process ends."""
    draw = os.getpid() * 7919
    while True:
        draw += 7
        port = 10000 + draw % 22000
        claim = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            claim.bind('\0qn-test-port-%d' % port)
        except OSError:
            claim.close()
            continue
        _reserved.append(claim)
        probe = socket.socket()
        try:
            probe.bind(('', port))
            return port
        except OSError:
            continue
        finally:
            probe.close()


def deliver_stub(record):
    return struct.pack('<III', len(record), 0, len(record)) + record + struct.pack(
        '<HH', len(record), len(record))


def parse_deliver_stub(stub):
    max_count, offset, actual = struct.unpack_from('<III', stub, 0)
    return stub[12:12 + actual]


def login_record(user, callback_port, tag):
    body = bytearray(1584)
    struct.pack_into('<IIIIIIII', body, 0, 1, 0, 0, 404, 1, 0, 7, tag)
    body[32:32 + len(user)] = user.encode()
    # PeerAddress: reserved, port (host order), IPv4 in network order
    struct.pack_into('<HH', body, 208, 0, callback_port)
    body[212:216] = socket.inet_aton('127.0.0.1')
    body[224:240] = hashlib.md5(bytes(16)).digest()  # no password
    return struct.pack('<IIII', 1584, 0, 0, 0) + bytes(body)


def main():
    engine, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    for d in ('run', 'rw', 'log'):
        os.makedirs(os.path.join(work, d))
    os.chmod(os.path.join(work, 'run'), 0o770)
    epm_port = free_port()
    env = dict(os.environ)
    env.update({
        'QUARN32_RUNTIME_DIR': os.path.join(work, 'run'),
        'QUARN32_MACHINE_HIVE': os.path.join(work, 'machine.reg'),
        'QUARN32_USER_HIVE': os.path.join(work, 'user.reg'),
        'Quarn32_RWPath': os.path.join(work, 'rw'),
        'Quarn32_LOGPath': os.path.join(work, 'log'),
        'QUARN32_EPM_PORT': str(epm_port),
    })
    with open(os.path.join(work, 'rw', 'Quarn32.ini'), 'w') as f:
        f.write('[Server]\r\nUseIPProtocol=1\r\nUseIPProtocolAuto=1\r\n')

    got = []
    arrived = threading.Event()

    def on_deliver(stub):
        got.append(parse_deliver_stub(stub))
        arrived.set()
        return struct.pack('<I', 0)

    callback = DCERPCServer()
    callback.addCallbacks(CALLBACK_IF, '', {0: on_deliver})
    callback.daemon = True
    callback.start()
    callback_port = callback.getListenPort()

    server = subprocess.Popen([engine], env=env)
    failures = []
    try:
        # The endpoint mapper answers once TCP/IP support is up, which takes a while for an
        # instrumented server on a busy machine.
        binding = None
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline and server.poll() is None:
            try:
                t = transport.DCERPCTransportFactory('ncacn_ip_tcp:127.0.0.1[%d]' % epm_port)
                dce = t.get_dce_rpc()
                dce.connect()
                binding = epm.hept_map('127.0.0.1', uuidtup_to_bin(SERVER_IF),
                                       protocol='ncacn_ip_tcp', dce=dce)
                dce.disconnect()
                break
            except Exception:
                time.sleep(0.1)
        if binding is None:
            failures.append('endpoint mapper did not answer')
        else:
            t = transport.DCERPCTransportFactory(binding)
            dce = t.get_dce_rpc()
            dce.connect()
            dce.bind(uuidtup_to_bin(SERVER_IF))
            dce.call(0, deliver_stub(login_record('Anonymous', callback_port, 42)))
            status = struct.unpack('<I', dce.recv()[-4:])[0]
            if status != 0:
                failures.append('DeliverMessage answered %d' % status)
            if not arrived.wait(60):
                failures.append('no login answer on the callback')
            else:
                answer = got[0]
                d = struct.unpack_from('<IIIIIIII', answer, 16)
                if d[0] != 1 or d[2] != 0 or d[7] != 42 or d[5] == 0:
                    failures.append('bad login answer: id %d status %d tag %d session %x' %
                                    (d[0], d[2], d[7], d[5]))
                else:
                    print('ok   login answered on the impacket callback, session %08x' % d[5])
            dce.disconnect()
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            code = server.wait(60)
            if code != 0:
                failures.append('QnEngine exit code %d' % code)
        except subprocess.TimeoutExpired:
            server.kill()
            failures.append('QnEngine did not stop')
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print('FAIL ' + f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
