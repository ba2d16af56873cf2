#!/usr/bin/env python3
# Seeds for database_fuzz: whole server streams (greeting, auth replies, results) that take the
# client through its main paths, so that mutation starts deep in the protocol. The first byte
# selects the stream target of the harness.
#   tests/database/fuzz/make_seeds.py [DIR]   (default: the seeds/ folder beside this script)
import os
import struct
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), 'seeds')
os.makedirs(out, exist_ok=True)
def frame(p, seq): return struct.pack('<I', len(p))[:3] + bytes([seq]) + p
def lenenc(s): return bytes([len(s)]) + s
caps = 0x003FA2FF | 0x800
def greeting(plugin=b'mysql_native_password'):
    g = b'\x0a' + b'8.0.36\x00' + struct.pack('<I', 7) + b'abcdefgh\x00' + struct.pack('<H', caps & 0xffff)
    g += b'\x2d' + struct.pack('<H', 2) + struct.pack('<H', caps >> 16) + b'\x15' + b'\x00'*10 + b'ijklmnopqrst\x00' + plugin + b'\x00'
    return frame(g, 0)
ok = b'\x00\x00\x00\x02\x00\x00\x00'
eof = b'\xfe\x00\x00\x02\x00'
def coldef(name, t=0xfd):
    return b''.join(lenenc(x) for x in [b'def', b'', b'', b'', name, name]) + b'\x0c\x2d\x00\x00\x01\x00\x00' + bytes([t]) + b'\x00\x00\x00\x00\x00'
def resultset(seq, rows, binary=False):
    out = frame(b'\x01', seq); seq += 1
    out += frame(coldef(b'v', 0x08 if binary else 0xfd), seq); seq += 1
    out += frame(eof, seq); seq += 1
    for r in rows:
        out += frame((b'\x00\x00' + struct.pack('<q', 5)) if binary else lenenc(r), seq); seq += 1
    out += frame(eof, seq)
    return out
base = greeting() + frame(ok, 2) + frame(ok, 1)  # handshake, SET NAMES
text = resultset(1, [b'1', b'2'])
prep = frame(b'\x00' + struct.pack('<IHHBH', 1, 1, 2, 0, 0), 1) + frame(coldef(b'?'), 2) + frame(coldef(b'?'), 3) + frame(eof, 4) + frame(coldef(b'v', 0x08), 5) + frame(eof, 6)
execute = resultset(1, [b''], binary=True)
ping = frame(ok, 1)
seeds = {
  'full': base + text + prep + execute + ping,
  'sha2': greeting(b'caching_sha2_password') + frame(b'\x01\x04', 2) + frame(b'\x01-----BEGIN PUBLIC KEY-----\n', 4),
  'switch': greeting() + frame(b'\xfeclient_ed25519\x00' + b'n'*32, 2) + frame(ok, 4),
  'infile': base + frame(b'\xfb/etc/passwd', 1) + frame(ok, 3),
  'err': base + frame(b'\xff\x15\x04#28000denied', 1),
}
for name, data in seeds.items():
    for sel in (10, 11):
        open(os.path.join(out, f'{name}{sel}'), 'wb').write(bytes([sel]) + data)
