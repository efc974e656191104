#!/usr/bin/python3
"""Outside peer check of the message interfaces.

python3-impacket binds ServerMessageInterface and ClientCallbackInterface over TCP, once through the
endpoint mapper and once on the port directly, and calls DeliverMessage and CheckServer with valid
and malformed stubs. Every byte goes through a recording relay; the recorded sessions are written
to a pcap file that tshark must decode with its DCE/RPC dissector without a malformed packet.

usage: impacket_peer.py <msg_test_server> <work dir>
"""
import os
import socket
import struct
import subprocess
import sys
import threading

from impacket.dcerpc.v5 import epm, transport
from impacket.dcerpc.v5.rpcrt import DCERPCException
from impacket.uuid import uuidtup_to_bin

SERVER_IF = ('ca0da6ba-5d18-11d2-b2d7-00805f85320a', '1.0')
CALLBACK_IF = ('c988230a-5d18-11d2-b2d7-00805f85320a', '1.0')
UNKNOWN_IF = ('01234567-89ab-cdef-0123-456789abcdef', '1.0')

failures = []


def check(cond, what):
    print(('ok   ' if cond else 'FAIL ') + what)
    if not cond:
        failures.append(what)


class Relay:
    """Forwards loopback TCP connections to a target port and records what passes."""

    def __init__(self, target_port, log, lock):
        self.target_port = target_port
        self.log = log
        self.lock = lock
        self.sock = socket.socket()
        self.sock.bind(('127.0.0.1', 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def accept_loop(self):
        while True:
            try:
                client, _ = self.sock.accept()
            except OSError:
                return
            upstream = socket.create_connection(('127.0.0.1', self.target_port))
            key = (self.target_port, id(client))
            for src, dst, direction in ((client, upstream, 0), (upstream, client, 1)):
                threading.Thread(target=self.pump, args=(src, dst, key, direction),
                                 daemon=True).start()

    def pump(self, src, dst, key, direction):
        while True:
            try:
                data = src.recv(65536)
            except OSError:
                data = b''
            if not data:
                try:
                    dst.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                return
            with self.lock:
                self.log.append((key, direction, data, self.target_port))
            dst.sendall(data)


def checksum(data):
    if len(data) % 2:
        data += b'\0'
    s = sum(struct.unpack('!%dH' % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return (~s) & 0xFFFF


def ip_packet(sport, dport, seq, ack, flags, payload):
    src = dst = socket.inet_aton('127.0.0.1')
    tcp = struct.pack('!HHIIBBHHH', sport, dport, seq, ack, 5 << 4, flags, 65535, 0, 0)
    pseudo = src + dst + struct.pack('!BBH', 0, 6, len(tcp) + len(payload))
    tcp = tcp[:16] + struct.pack('!H', checksum(pseudo + tcp + payload)) + tcp[18:]
    total = 20 + len(tcp) + len(payload)
    ip = struct.pack('!BBHHHBBH4s4s', 0x45, 0, total, 0, 0x4000, 64, 6, 0, src, dst)
    ip = ip[:10] + struct.pack('!H', checksum(ip)) + ip[12:]
    return ip + tcp + payload


def write_pcap(path, log):
    """One synthetic TCP stream per relayed connection, in the order the bytes passed."""
    streams = {}
    packets = []
    for key, direction, data, server_port in log:
        if key not in streams:
            client_port = 40000 + len(streams)
            st = {'c': client_port, 's': server_port, 'seq': [1000, 5000]}
            streams[key] = st
            c, s = client_port, server_port
            packets.append(ip_packet(c, s, 999, 0, 0x02, b''))
            packets.append(ip_packet(s, c, 4999, 1000, 0x12, b''))
            packets.append(ip_packet(c, s, 1000, 5000, 0x10, b''))
        st = streams[key]
        for off in range(0, len(data), 16000):
            part = data[off:off + 16000]
            if direction == 0:
                pkt = ip_packet(st['c'], st['s'], st['seq'][0], st['seq'][1], 0x18, part)
            else:
                pkt = ip_packet(st['s'], st['c'], st['seq'][1], st['seq'][0], 0x18, part)
            st['seq'][direction] += len(part)
            packets.append(pkt)
    with open(path, 'wb') as f:
        f.write(struct.pack('<IHHiIII', 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101))  # raw IPv4
        for i, p in enumerate(packets):
            f.write(struct.pack('<IIII', 1700000000 + i // 1000, (i % 1000) * 1000, len(p), len(p)))
            f.write(p)


def check_capture(work, recorded, ports, words):
    """tshark decodes the recorded sessions on the ports as DCE/RPC without a malformed packet
    and shows each of words."""
    tshark = '/usr/bin/tshark'
    if not os.path.exists(tshark):
        print('tshark missing: capture check skipped')
        return
    pcap = os.path.join(work, 'session.pcap')
    write_pcap(pcap, recorded)
    args = [tshark, '-r', pcap]
    for p in ports:
        args += ['-d', 'tcp.port==%d,dcerpc' % p]
    out = subprocess.run(args + ['-V'], capture_output=True, text=True, timeout=120)
    text = out.stdout + out.stderr
    check(out.returncode == 0, 'tshark ran')
    check('malformed' not in text.lower(), 'tshark shows no malformed packet')
    for word in words:
        check(word in text, 'tshark decoded ' + word)
    with open(os.path.join(work, 'tshark.txt'), 'w') as f:
        f.write(text)


def record(tag):
    header = struct.pack('<IIII', 1584, 0, 0x0100007F, 0)
    body = struct.pack('<9I', 5, 0, 0, 32, 1, 0, 0, tag, 0)
    return header + body + bytes(1584 - len(body))


def deliver_stub(data, max_count=None, actual=None):
    max_count = len(data) if max_count is None else max_count
    actual = len(data) if actual is None else actual
    stub = struct.pack('<III', max_count, 0, len(data)) + data
    if len(stub) % 2:
        stub += b'\0'
    return stub + struct.pack('<HH', max_count, actual)


def connect(port, iface, frag=None):
    t = transport.DCERPCTransportFactory('ncacn_ip_tcp:127.0.0.1[%d]' % port)
    t.set_connect_timeout(10)
    dce = t.get_dce_rpc()
    if frag:
        dce.set_max_fragment_size(frag)
    dce.connect()
    dce.bind(uuidtup_to_bin(iface))
    return dce


def call(dce, opnum, stub):
    dce.call(opnum, stub)
    return dce.recv()


def fault_of(dce, opnum, stub):
    try:
        call(dce, opnum, stub)
    except DCERPCException as e:
        return str(e)
    return None


def exercise(dce, iface_name, with_check):
    answer = call(dce, 0, deliver_stub(record(0x4242)))
    check(struct.unpack('<I', answer[:4])[0] == 0x4242, iface_name + ': DeliverMessage status')
    answer = call(dce, 0, deliver_stub(record(1) + b'x' * 100))
    check(struct.unpack('<I', answer[:4])[0] == 87, iface_name + ': oversized record refused')
    fault = fault_of(dce, 0, deliver_stub(record(2), max_count=1600, actual=1599))
    check(fault is not None and 'bad_stub_data' in fault, iface_name + ': malformed record faults')
    fault = fault_of(dce, 0, deliver_stub(record(3))[:700])
    check(fault is not None and 'bad_stub_data' in fault, iface_name + ': truncated stub faults')
    if with_check:
        answer = call(dce, 1, struct.pack('<II', 0, 0))
        check(struct.unpack('<III', answer[:12]) == (7, 0, 0), iface_name + ': CheckServer')
        fault = fault_of(dce, 1, b'\1\2')
        check(fault is not None and 'bad_stub_data' in fault,
              iface_name + ': malformed CheckServer faults')
    else:
        fault = fault_of(dce, 1, struct.pack('<II', 0, 0))
        check(fault is not None and 'op_rng_error' in fault, iface_name + ': no opnum 1')
    # The connection survives the faults.
    answer = call(dce, 0, deliver_stub(record(0x77)))
    check(struct.unpack('<I', answer[:4])[0] == 0x77, iface_name + ': usable after faults')


def serve_and_check(server_path, work, exercise, words):
    """Starts a test server that prints "PORT <tcp> EPM <mapper>", its runtime directory in work;
    relays both ports through recorders, runs exercise(port, epm_port, relay, epm_relay) and checks
    the capture for words. The exit code."""
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, QUARN32_RUNTIME_DIR=work)
    server = subprocess.Popen([server_path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              env=env, text=True)
    try:
        announced = server.stdout.readline().split()
        port, epm_port = int(announced[1]), int(announced[3])
        log, lock = [], threading.Lock()
        relay = Relay(port, log, lock)
        epm_relay = Relay(epm_port, log, lock)
        exercise(port, epm_port, relay, epm_relay)
        # tshark over the recorded sessions.
        with lock:
            recorded = list(log)
        check_capture(work, recorded, (port, epm_port), words)
    finally:
        server.stdin.close()
        server.wait(timeout=30)
    if failures:
        print('%d failure(s)' % len(failures))
        return 1
    return 0


def exercise_both(port, epm_port, relay, epm_relay):
    # Through the endpoint mapper.
    for iface in (SERVER_IF, CALLBACK_IF):
        t = transport.DCERPCTransportFactory('ncacn_ip_tcp:127.0.0.1[%d]' % epm_relay.port)
        dce = t.get_dce_rpc()
        dce.connect()
        binding = epm.hept_map('127.0.0.1', uuidtup_to_bin(iface), protocol='ncacn_ip_tcp',
                               dce=dce)
        dce.disconnect()
        check(binding == 'ncacn_ip_tcp:127.0.0.1[%d]' % port,
              'ept_map %s -> %s' % (iface[0], binding))
    try:
        t = transport.DCERPCTransportFactory('ncacn_ip_tcp:127.0.0.1[%d]' % epm_relay.port)
        dce = t.get_dce_rpc()
        dce.connect()
        epm.hept_map('127.0.0.1', uuidtup_to_bin(UNKNOWN_IF), protocol='ncacn_ip_tcp', dce=dce)
        check(False, 'ept_map of an unknown interface fails')
    except DCERPCException as e:
        check('ept_s_not_registered' in str(e), 'ept_map of an unknown interface fails')

    # On the port directly, with the default and with small fragments.
    exercise(connect(relay.port, SERVER_IF), 'server', True)
    exercise(connect(relay.port, CALLBACK_IF), 'callback', False)
    exercise(connect(relay.port, SERVER_IF, frag=512), 'server, 512-byte fragments', True)
    # Both interfaces on one connection (alter_context).
    dce = connect(relay.port, SERVER_IF)
    dce = dce.alter_ctx(uuidtup_to_bin(CALLBACK_IF))
    exercise(dce, 'callback after alter_context', False)
    try:
        connect(relay.port, UNKNOWN_IF)
        check(False, 'bind to an unknown interface is refused')
    except Exception as e:  # impacket reports the provider rejection
        check(True, 'bind to an unknown interface is refused: ' + str(e)[:60])


def main():
    return serve_and_check(sys.argv[1], sys.argv[2], exercise_both,
                           ('Bind_ack', 'Alter_context_resp', 'Response', 'Fault', 'EPMv4', 'Map',
                            'Provider rejection'))


if __name__ == '__main__':
    sys.exit(main())
