#!/usr/bin/python3
"""Outside peer check of the resident monitor's interface.

python3-impacket finds the interface through the endpoint mapper, binds it over TCP and calls
procedure 0 (the version) and procedure 1 (the provider list); a change of a provider over TCP is
refused. The bytes pass a recording relay; tshark must decode the capture without a malformed
packet.

usage: impacket_qnrx.py <qnrx_rpc_test_server> <work dir> <folder of impacket_peer.py>
"""
import struct
import sys

from impacket.dcerpc.v5 import epm, transport
from impacket.uuid import uuidtup_to_bin

QNRX_IF = ('eb915940-6276-11d2-b8e7-006097c59f07', '1.0')


def exercise(port, epm_port, relay, epm_relay):
    from impacket_peer import check
    t = transport.DCERPCTransportFactory('ncacn_ip_tcp:127.0.0.1[%d]' % epm_relay.port)
    dce = t.get_dce_rpc()
    dce.connect()
    binding = epm.hept_map('127.0.0.1', uuidtup_to_bin(QNRX_IF), protocol='ncacn_ip_tcp', dce=dce)
    dce.disconnect()
    check(binding == 'ncacn_ip_tcp:127.0.0.1[%d]' % port, 'ept_map -> %s' % binding)

    t = transport.DCERPCTransportFactory('ncacn_ip_tcp:127.0.0.1[%d]' % relay.port)
    dce = t.get_dce_rpc()
    dce.connect()
    dce.bind(uuidtup_to_bin(QNRX_IF))
    dce.call(0, b'')
    answer = dce.recv()
    check(struct.unpack('<II', answer[:8]) == (0x00010002, 0), 'procedure 0: version')
    dce.call(1, b'')
    answer = dce.recv()
    size, referent, count = struct.unpack('<III', answer[:12])
    check(size == 4 and referent != 0 and count == 4, 'procedure 1: list block')
    check(struct.unpack('<III', answer[12:24]) == (1, 1, 0), 'procedure 1: one provider')
    dce.call(5, struct.pack('<I', 1))
    answer = dce.recv()
    check(struct.unpack('<I', answer[:4])[0] == 5, 'procedure 5 over TCP is refused')
    dce.disconnect()


def main():
    sys.path.insert(0, sys.argv[3])
    from impacket_peer import serve_and_check
    return serve_and_check(sys.argv[1], sys.argv[2], exercise, ('Bind_ack', 'Response', 'Map'))


if __name__ == '__main__':
    sys.exit(main())
