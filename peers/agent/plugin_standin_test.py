#!/usr/bin/python3
"""A plug-in stand-in written from the control protocol alone (struct, zlib, socket,
xml.etree), run under the agent peer program: the peer starts it with --ctlinterface and
--ctlcallport, it calls home, greets, and answers a browse, a backup order and a status
request, over IPv4 and IPv6; and it checks every frame the peer sends with its own reader.

    plugin_standin_test.py PATH-TO-qv_agent_peer      the tests
    plugin_standin_test.py --plugin --ctlinterface=W --ctlcallport=P [--v6] [--tls-ca=FILE]
                                                      the stand-in (started by the peer)

The stand-in's exit status tells the test what it saw: 31 after an orderly shutdown, 5 when a
message was not what the protocol says (the reason on standard error), 6 when a frame from the
peer failed its header check, 7 when the peer's TLS certificate was not proved by the CA file
(with --tls-ca the stand-in talks TLS, checking the certificate against the address it calls).
"""
import os
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zlib

PEER = None
GUARD = 20.0  # seconds; only keeps a broken run from hanging

# ---- The frame ----------------------------------------------------------------------------------


def frame(version, text):
    body = text.encode('utf-8')
    payload = body if version == 1 else zlib.compress(body, 6)
    check = zlib.crc32(struct.pack('<BBI', 0xA5, version, len(payload)))
    return struct.pack('<IBBI', 6 + len(payload), 0xA5, version, check) + payload


class FrameError(Exception):
    pass


def recv_exact(sock, n):
    out = b''
    while len(out) < n:
        chunk = sock.recv(n - len(out))
        if not chunk:
            raise EOFError('connection closed')
        out += chunk
    return out


def read_frame(sock, maximum=0x10000000):
    (length,) = struct.unpack('<I', recv_exact(sock, 4))
    if length < 6 or length > maximum:
        raise FrameError('length %d' % length)
    body = recv_exact(sock, length)
    marker, version, check = struct.unpack('<BBI', body[:6])
    if marker != 0xA5 or version not in (1, 2, 3):
        raise FrameError('marker or version')
    if check != zlib.crc32(struct.pack('<BBI', marker, version, length - 6)):
        raise FrameError('crc')
    payload = body[6:]
    if version == 1:
        text = payload
    else:
        d = zlib.decompressobj()
        text = d.decompress(payload, maximum)
        if not d.eof or d.unused_data or d.unconsumed_tail:
            raise FrameError('not one zlib stream')
    return version, ET.fromstring(text.decode('utf-8'))


def text_of(el):
    return ET.tostring(el, encoding='unicode', short_empty_elements=True)


# ---- The stand-in plug-in -----------------------------------------------------------------------


def fail(why):
    sys.stderr.write('stand-in: %s\n' % why)
    sys.exit(5)


def plugin(argv):
    wid = port = ca = None
    fam = socket.AF_INET
    for a in argv:
        if a.startswith('--ctlinterface='):
            wid = a.split('=', 1)[1]
        elif a.startswith('--ctlcallport='):
            port = int(a.split('=', 1)[1])
        elif a == '--v6':
            fam = socket.AF_INET6
        elif a.startswith('--tls-ca='):
            ca = a.split('=', 1)[1]
    if wid is None or port is None:
        fail('no --ctlinterface or --ctlcallport')
    host = '::1' if fam == socket.AF_INET6 else '127.0.0.1'
    sock = socket.socket(fam, socket.SOCK_STREAM)
    sock.connect((host, port))
    if ca is not None:
        ctx = ssl.create_default_context(ssl.Purpose.SERVER_AUTH, cafile=ca)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        try:
            sock = ctx.wrap_socket(sock, server_hostname=host)
        except ssl.SSLCertVerificationError as e:
            sys.stderr.write('stand-in: %s\n' % e)
            sys.exit(7)
    key = '3032-' + wid
    greeting = ('<greeting mid="%d/1/32" pid="hyperv" pidnum="3032" wid="%s" version="1.0" '
                'processid="%d" key="%s" last_ctl_man_key="%s" msgver="2" msgver2="3" '
                'max_message_size="268435456" />' % (os.getpid(), wid, os.getpid(), key, key))
    sock.sendall(frame(1, greeting))
    try:
        version, answer = read_frame(sock)
        if answer.tag != 'greeting' or answer.get('ack') != 'true':
            fail('greeting answer: ' + text_of(answer))
        if answer.get('msgverres') != '3' or version != 3:
            fail('version not agreed: %d %s' % (version, answer.get('msgverres')))
        if answer.get('mid') != '%d/1/32' % os.getpid():
            fail('the answer has another mid')
        v = 3
        # A request the agent answers by itself.
        sock.sendall(frame(v, '<cid_query mid="%d/1/33" ack="true" pid="hyperv" pidnum="3032" '
                              'wid="%s" key="%s" />' % (os.getpid(), wid, key)))
        answered = False
        while True:
            _, m = read_frame(sock)
            mid = m.get('mid')
            if m.tag == 'cid_query':
                # The answer may come after orders the agent sent meanwhile.
                if m.get('mid') != '%d/1/33' % os.getpid() or m.get('ack') != 'false' or \
                        m.get('remote_agent_cid') != 'standin-cid':
                    fail('cid_query answer: ' + text_of(m))
                answered = True
            elif m.tag == 'browse_contents':
                if m.get('ack') != 'true' or m.get('wid') != 'Browse' or m.get('key') != '3032-Browse':
                    fail('browse request: ' + text_of(m))
                reply = ET.Element('browse_contents', {
                    'mid': mid, 'ack': 'false', 'pid': 'hyperv', 'pidnum': '3032', 'wid': 'Browse',
                    'path': m.get('path'), 'maxelems': '1', 'incomplete': '0'})
                ET.SubElement(reply, 'item', {'name': 'vm & one'})
                sock.sendall(frame(v, text_of(reply)))
            elif m.tag == 'snapup':
                flags = m.findall('./directives/flag')
                targets = [p.get('name') for p in m.findall('./targetlist/path')]
                if m.get('wid') != wid or m.get('ticket') != 'T-1' or targets != ['VM1']:
                    fail('work order: ' + text_of(m))
                if [(f.get('name'), f.get('value')) for f in flags] != [('hyperv-mode', 'full')]:
                    fail('work-order flags: ' + text_of(m))
                summary = ET.Element('status_wrapup_summary', {
                    'mid': '%d/1/34' % os.getpid(), 'key': key, 'pid': 'hyperv', 'pidnum': '3032',
                    'wid': wid, 'numbytes': '0', 'newbytes': '0', 'errorcode': '10031',
                    'exitcode': '22', 'errormessage': 'backup not supported yet by this build'})
                ET.SubElement(summary, 'summary')
                sock.sendall(frame(v, text_of(summary)))
            elif m.tag == 'workorder_status':
                reply = ET.Element('workorder_status', {
                    'mid': mid, 'ack': 'false', 'pid': 'hyperv', 'pidnum': '3032', 'wid': wid,
                    'work': 'idle', 'exitcode': '22'})
                ET.SubElement(reply, 'sessionprogress', {'bytes': '0'})
                sock.sendall(frame(v, text_of(reply)))
            elif m.tag == 'shutdown_connection':
                if not answered:
                    fail('cid_query was not answered')
                sock.close()
                sys.exit(31)
            else:
                fail('unexpected message: ' + text_of(m))
    except FrameError as e:
        sys.stderr.write('stand-in: frame refused: %s\n' % e)
        sys.exit(6)


# ---- The tests ----------------------------------------------------------------------------------


def run_peer(scenario, v6=False):
    with tempfile.NamedTemporaryFile('w', suffix='.scn', delete=False) as f:
        f.write(scenario)
        path = f.name
    try:
        args = [PEER, '--scenario', path] + (['--v6'] if v6 else [])
        p = subprocess.run(args, capture_output=True, text=True, timeout=GUARD * 3)
    finally:
        os.unlink(path)
    return p.returncode, p.stdout.splitlines(), p.stderr


def entries(lines, kind):
    return [l for l in lines if l.split(' ', 1)[0] == kind]


class StandIn(unittest.TestCase):
    def exchange(self, v6):
        me = os.path.abspath(__file__)
        scenario = '\n'.join([
            'wid W7', 'cid standin-cid', 'flag hyperv-mode full', 'ticket T-1', 'timeout 20000',
            'program /usr/bin/python3 %s --plugin%s' % (me, ' --v6' if v6 else ''),
            'accept', 'browse /', 'workorder snapup VM1', 'expect status_wrapup_summary',
            'workorder-status W7', 'shutdown', 'wait-exit 31', ''])
        rc, out, err = run_peer(scenario, v6)
        self.assertEqual(rc, 0, '\n'.join(out) + err)
        self.assertEqual(out[-1], 'result ok')
        self.assertTrue(out[0].startswith('port '))
        self.assertIn('exit 31', out)
        self.assertEqual(entries(out, 'reject'), [])
        recv = entries(out, 'recv')
        # The greeting at version 1, everything after it at 3.
        self.assertTrue(recv[0].startswith('recv 1 v1 <greeting '), recv[0])
        greeting = ET.fromstring(recv[0].split(' ', 3)[3])
        self.assertEqual(greeting.get('pidnum'), '3032')
        self.assertEqual(greeting.get('wid'), 'W7')
        self.assertTrue(all(' v3 ' in l for l in recv[1:]), recv)
        self.assertTrue(all(' v3 ' in l for l in entries(out, 'sent')))
        browse = [ET.fromstring(l.split(' ', 3)[3]) for l in recv if '<browse_contents' in l]
        self.assertEqual(browse[0].find('item').get('name'), 'vm & one')
        summary = [ET.fromstring(l.split(' ', 3)[3]) for l in recv if '<status_wrapup_summary' in l]
        self.assertEqual(summary[0].get('exitcode'), '22')
        self.assertEqual(summary[0].get('errorcode'), '10031')
        spawn = entries(out, 'spawn')[0]
        port = out[0].split()[1]
        self.assertTrue(spawn.endswith('--ctlinterface=W7 --ctlcallport=' + port), spawn)

    def test_exchange_v4(self):
        self.exchange(False)

    def test_exchange_v6(self):
        self.exchange(True)

    def test_damaged_greeting_answer_is_refused_by_an_outside_reader(self):
        me = os.path.abspath(__file__)
        for fault, status in (('badcrc', 6), ('oversize', 6), ('badmarker', 6)):
            scenario = '\n'.join([
                'wid W7', 'greeting-fault %s' % fault, 'timeout 20000',
                'program /usr/bin/python3 %s --plugin' % me, 'accept',
                'wait-exit %d' % status, ''])
            rc, out, err = run_peer(scenario)
            self.assertEqual(rc, 0, fault + '\n' + '\n'.join(out) + err)
            self.assertIn('fault=' + fault, '\n'.join(entries(out, 'sent')))

    def test_tls_listener_proved_to_an_outside_client(self):
        me = os.path.abspath(__file__)
        d = tempfile.mkdtemp()
        try:
            def openssl(*args):
                subprocess.run(['openssl'] + list(args), check=True, capture_output=True, timeout=GUARD)
            ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes']
            for name in ('ca', 'other'):
                openssl('req', '-x509', *ec, '-keyout', d + '/%s.key' % name, '-out', d + '/%s.pem' % name,
                        '-days', '2', '-subj', '/CN=%s-test-ca' % name)
            openssl('req', *ec, '-keyout', d + '/srv.key', '-out', d + '/srv.csr', '-subj', '/CN=agent')
            with open(d + '/san.ext', 'w') as f:
                f.write('subjectAltName=IP:127.0.0.1,IP:::1\n')
            openssl('x509', '-req', '-in', d + '/srv.csr', '-CA', d + '/ca.pem', '-CAkey', d + '/ca.key',
                    '-CAcreateserial', '-days', '2', '-extfile', d + '/san.ext', '-out', d + '/srv.pem')
            for v6 in (False, True):
                scenario = '\n'.join([
                    'wid W7', 'cid standin-cid', 'timeout 20000', 'tls %s/srv.pem %s/srv.key' % (d, d),
                    'program /usr/bin/python3 %s --plugin --tls-ca=%s/ca.pem%s' % (me, d, ' --v6' if v6 else ''),
                    'accept', 'browse /', 'shutdown', 'wait-exit 31', ''])
                rc, out, err = run_peer(scenario, v6)
                self.assertEqual(rc, 0, '\n'.join(out) + err)
                self.assertIn(entries(out, 'tls')[0], ('tls 1 TLSv1.3', 'tls 1 TLSv1.2'))
                self.assertTrue(entries(out, 'recv')[0].startswith('recv 1 v1 <greeting '))
            # A stand-in that trusts another CA refuses the listener before it greets.
            scenario = '\n'.join([
                'wid W7', 'timeout 20000', 'tls %s/srv.pem %s/srv.key' % (d, d),
                'program /usr/bin/python3 %s --plugin --tls-ca=%s/other.pem' % (me, d),
                'wait-exit 7', ''])
            rc, out, err = run_peer(scenario)
            self.assertEqual(rc, 0, '\n'.join(out) + err)
            self.assertEqual(entries(out, 'recv'), [])
        finally:
            shutil.rmtree(d)

    def test_frame_tool_matches_this_layout(self):
        text = '<status_get mid="1/2/32" wid="W1" />'
        for v in (1, 2, 3):
            p = subprocess.run([PEER, '--frame', str(v)], input=text, capture_output=True,
                               text=True, timeout=GUARD)
            self.assertEqual(p.stdout.strip(), frame(v, text).hex())


if __name__ == '__main__':
    if len(sys.argv) > 1 and sys.argv[1] == '--plugin':
        plugin(sys.argv[2:])
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        sys.exit(2)
    PEER = sys.argv.pop(1)
    unittest.main()
