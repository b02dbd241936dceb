#!/usr/bin/env python3
"""Expected container texts, one 'name HEX' line each, built with struct and bytes.hex()."""
import struct


def i32(n): return struct.pack('<i', n)
def i64(n): return struct.pack('<q', n)
def real(d): return i32(0) + struct.pack('<d', d)
def text(s):
    b = s.encode('utf-8')
    return i32(1) + i32(len(b)) + b
def int32(n): return i32(7) + i32(n)
def int64(n): return i32(10) + i64(n)
def array(rows):
    out = i32(2) + i32(len(rows))
    for row in rows:
        out += i32(len(row)) + b''.join(row)
    return out


cases = {}
cases['list_ab'] = i32(302) + i32(2) + real(1.0) + text('ab')
cases['queue_after_dequeue'] = i32(202) + i32(2) + i32(1) + i32(16) + text('a') + text('b') + real(0.0) * 14
cases['grid_2x3'] = i32(602) + i32(2) + i32(3) + b''.join(real(x * 10 + y) for x in range(2) for y in range(3))
cases['priority_two'] = i32(502) + i32(2) + real(5) + real(2) + text('p') + text('q')
cases['map_head'] = i32(402) + i32(2)
cases['map_entry_k'] = text('k') + real(7)
cases['map_entry_1'] = real(1) + text('one')
cases['stack_ints'] = (i32(102) + i32(3) + int32(-5) + int64(2**40 + 3) +
                       array([[array([[real(1), text('x')]]), array([])], []]))
cases['pointer_list'] = i32(302) + i32(1) + i32(3) + i64(0)
cases['marked_list'] = i32(302) + i32(2) + i32(-2**31) + real(4)

# Older layout (codes x01): kinds 0, 1, 2 carry payloads, any other kind word none.
cases['older_list'] = (i32(301) + i32(5) + real(2.5) + text('hi') + array([[real(3)]]) + i32(7) + i32(13))
# Legacy layout: kind, double and string, always all three.
def legacy(kind, d, s):
    b = s.encode()
    return i32(kind) + struct.pack('<d', d) + i32(len(b)) + b
cases['legacy_list'] = i32(302) + i32(3) + legacy(0, 1.5, 'ignored') + legacy(1, 9.0, 'word') + legacy(7, 4.0, 'x')
cases['legacy_queue_v1'] = i32(201) + i32(1) + i32(0) + i32(1) + legacy(1, 0.0, 'q')

# The older key:value map form: type digit, key field, value field; reals big-endian.
def real_field(d, digits=None):
    h = struct.pack('>d', d).hex().upper()
    return h if digits is None else h[:digits]
def text_field(s): return s.encode().hex().upper()
cases['older_map'] = ','.join([
    '0:' + real_field(1.0) + ':' + real_field(2.0),
    '1:' + text_field('name') + ':' + real_field(-3.5),
    '2:' + real_field(4.0) + ':' + text_field('four'),
    '3:' + text_field('k') + ':' + text_field('v'),
    '3:' + text_field('k') + ':' + text_field('second'),
    '0:' + real_field(8.0, 4) + ':' + real_field(0.5).lower(),
    '1:' + text_field('long') + ':' + real_field(6.0) + 'ABCD',
    '3:' + text_field('odd') + ':' + text_field('ab') + 'F',
])

for name, data in cases.items():
    print(name, data.hex().upper() if name != 'older_map' else data)
