#!/usr/bin/env python3
"""Writes the seed corpora in corpus/<fuzzer>/ (run again after changing an input layout)."""
import os
import re
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def put(name, key, data):
    d = os.path.join(HERE, 'corpus', name)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, key), 'wb') as f:
        f.write(data)


DEFAULTS = [2, 9, 4, 4, 0, 8, 0, 0, 0, 100, 0, 5, 4, 4, 5, 3000, 0, 0, 0]


def state_text(vals, peak=0.0, eol='\n'):
    out = ''.join('%d=%.17g%s' % (i, v, eol) for i, v in enumerate(vals))
    return (out + '999=%.17g%s' % (peak, eol)).encode()


# --- fuzz_state: [k][k chunk sizes][text]
def state(key, text, sizes=b''):
    put('fuzz_state', key, bytes([len(sizes)]) + sizes + text)


state('defaults', state_text(DEFAULTS))
state('defaults_1byte_reads', state_text(DEFAULTS), b'\x00')
state('crlf_odd_reads', state_text(DEFAULTS, 2.5, '\r\n'), b'\x02\x06\xff\x00')
state('partial', b'4=3\n999=2.5')
state('hostile', b'0=15\n17=-100\n999=5000\n3=inf\nx=5\n=\n\n4=nan\n 7 = 3.5junk\n-0=1\n'
      b'4294967297=7\n999=-1\n15=1e400\n9=0x1p4\n16=1', b'\x07\x00\x0f')
state('empty', b'')
put('fuzz_state', 'over_limit', bytes([0x80, 4]) + b'1=1\n')  # 65538 bytes
put('fuzz_state', 'at_limit', bytes([0x81, 0x10, 2]) + b'4=3\n#')  # 65536 bytes, 17-byte reads

# --- fuzz_params: [sel][text] (t2v) or [sel|0x80][double][cap] (v2t)
for i in range(19):
    put('fuzz_params', 't2v_%02d_number' % i, bytes([i]) + b' 3.25 units')
for i, t in [(4, b'Variable (Cali76)'), (6, b'+8'), (8, b'On'), (10, b'Offx'), (16, b'0 dBFS'),
             (18, b'Linear'), (2, b'Off'), (12, b'  Off'), (15, b'3000 mV (+8.8 dBu)'),
             (17, b'+24.0 dB'), (5, b'8.0:1'), (9, b'100 Hz'), (3, b'inf'), (0, b'nan'),
             (1, b'0x1p3'), (7, b'-1e400'), (19, b'1'), (22, b'2'), (11, b''),
             (15, b'20 V'), (9, b'0,15 kHz'), (17, b'-3,5 dB'), (0, b'7 dBFS'),
             (4, b'-888,8888888888885\r\x00>>>.'),  # a point after the zero the plug-in never sees
             (7, b'1e-0999999999999999999999'),  # too small for a double: reads 0
             (15, b'6,80 mV (+8.8 dBu)')]:  # a comma in the number, a point after it
    tag = re.sub(r'[^A-Za-z0-9]+', '_', t.decode()).strip('_')[:12] or 'empty'
    put('fuzz_params', 't2v_%02d_%s' % (i, tag), bytes([i]) + t)
for i, v, cap in [(15, 1e-300, 8), (15, 1e300, 255), (4, float('nan'), 3), (2, 0.49, 1),
                  (17, -36.0, 0), (9, float('inf'), 16), (5, -1e308, 64), (18, 7.3, 2),
                  (20, 1.0, 16)]:
    put('fuzz_params', 'v2t_%02d_%d' % (i, cap), bytes([0x80 | i]) + struct.pack('<d', v) + bytes([cap]))


# --- fuzz_process: a program of host calls (see fuzz_process.cpp for the byte layout)
def activate(rate_idx=0, max_frames=512):
    return bytes([0, rate_idx]) + struct.pack('<H', max_frames - 1)


def block(n, shape=3, kind=2, kind2=2, mant=200, exp=16, freq=20, events=b'\x00', clock=b'\x00'):
    return bytes([5]) + struct.pack('<H', n) + bytes([shape, kind, kind2, mant, exp, freq]) + events + clock


def value_event(t, pid, sel, payload=b''):
    return struct.pack('<H', t) + bytes([0, pid, sel]) + payload


START, STOP, RESET, SAVE, MAIN, DEACT = b'\x02', b'\x03', b'\x04', b'\x0b', b'\x0d', b'\x01'
put('fuzz_process', 'stereo_sine', activate() + START + block(512) + block(512) + STOP + DEACT)
put('fuzz_process', 'mono_64bit', bytes([14, 0]) + activate(1, 256) + START +
    block(300, shape=0 | 4 | 8, kind=3) + SAVE + STOP)
put('fuzz_process', 'events', activate() + START +
    block(256, events=bytes([3]) + value_event(0, 4, 7) + value_event(10, 10, 7) +
          value_event(20, 0, 0)) + block(256) + RESET + block(256) + SAVE)
put('fuzz_process', 'hostile_audio', activate(2, 1024) + START + block(1024, kind=4, kind2=7) +
    block(512, kind=5, kind2=6) + block(2000, kind=8) + block(0) + STOP)
put('fuzz_process', 'in_place_over_max', activate(0, 64) + START + block(1500, shape=3 | 16) +
    b'\x0c\x00\x02\x15\x00' + block(64) + STOP + DEACT + activate(3, 128) + START +
    block(128) + STOP)
put('fuzz_process', 'bracketed_blocks', activate() + b'\x0f' + struct.pack('<H', 128) +
    bytes([3, 2, 2, 200, 16, 20, 0, 1]) + b'\x0a\x01' + bytes([0, 8, 7, 1]) + MAIN + SAVE)
# Host clocks: a true counter, a frozen position, a jump back, a zeroed field.
put('fuzz_process', 'host_clocks', activate() + START + block(256, clock=b'\x01') +
    block(256, clock=b'\x03') + block(256, clock=b'\x03') + block(256, clock=b'\x04\x10\x00\x00\x00') +
    block(256, clock=b'\x02') + RESET + block(256, clock=b'\x01') + STOP)
