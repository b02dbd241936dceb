#!/usr/bin/env python3
"""The score text codec, written from its formula with C's signed division.

Reads one job a line from standard input and prints one line for each:
encode KEY NUMBER HEXTEXT  prints the code
decode KEY CODE            prints the number and the text's bytes in hex
"""
import sys


def c_rem(a, b):
    """C's remainder: the sign of the dividend."""
    r = abs(a) % abs(b)
    return -r if a < 0 else r


def c_div(a, b):
    q = abs(a) // abs(b)
    return -q if (a < 0) != (b < 0) else q


def encode(key, number, text):
    work = []
    rest = number
    for _ in range(16):
        work.append(c_rem(rest, 256) & 0xFF)  # stored in a byte
        rest = c_div(rest, 256)
    work.extend(text)
    out = []
    for p, value in enumerate(work, start=1):
        value = c_rem(value + key + p, 256) & 0xFF
        out.append(chr(ord('A') + value // 16))
        out.append(chr(ord('A') + value % 16))
    return ''.join(out)


def decode(key, code):
    data = code.encode('latin-1')
    work = []
    for k in range(len(data) // 2):
        value = 16 * data[2 * k] + data[2 * k + 1] - 1105
        value = c_rem(value - key - (k + 1), 256)
        if value < 0:
            value += 256
        work.append(value)
    work += [0] * max(0, 4 - len(work))
    number = int.from_bytes(bytes(work[:4]), 'little', signed=True)
    text = bytes(work[16:]).split(b'\0')[0]
    return number, text


if __name__ == '__main__':
    for line in sys.stdin.read().split('\n'):
        if not line:
            continue
        job = line.split(' ', 3)
        mode, key = job[0], int(job[1])
        if mode == 'encode':
            print(encode(key, int(job[2]), bytes.fromhex(job[3] if len(job) > 3 else '')))
        else:
            number, text = decode(key, job[2] if len(job) > 2 else '')
            print(number, text.hex())
