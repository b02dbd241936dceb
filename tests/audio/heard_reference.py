#!/usr/bin/env python3
"""Reads what OpenAL Soft's wave writer recorded of a played game.

  heard_reference.py WAV

Cuts the recording into 20 ms blocks (both channels summed), keeps the blocks
above -50 dBFS and joins neighbouring kept blocks of the same strongest
frequency (rounded to 10 Hz; within 20 Hz of the segment's median) into
segments. Prints one line per segment of at least 100 ms: the median of its
blocks' frequencies, its block count and its block levels in dB, then
a last line "peak P": the largest absolute sample of either channel.
"""
import struct
import sys

import numpy as np


def read_wav(path):
    """Channels, rate and 16-bit samples of a RIFF WAV, also one with an
    extensible-format header as OpenAL Soft's wave writer writes it (which
    Python's wave module refuses)."""
    with open(path, 'rb') as f:
        data = f.read()
    assert data[:4] == b'RIFF' and data[8:12] == b'WAVE', 'not a WAV file'
    at, channels, rate, bits, samples = 12, 0, 0, 0, None
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack_from('<I', data, at + 4)[0]
        body = data[at + 8:at + 8 + size]
        if tag == b'fmt ':
            _, channels, rate, _, _, bits = struct.unpack_from('<HHIIHH', body)
        elif tag == b'data':
            samples = body
        at += 8 + size + (size & 1)
    assert bits == 16 and samples is not None, 'not 16-bit PCM'
    return channels, rate, np.frombuffer(samples[:len(samples) // 2 * 2], '<i2')


def main():
    channels, rate, samples = read_wav(sys.argv[1])
    x = samples.astype(np.float64).reshape(-1, channels) / 32768.0
    mono = x.sum(axis=1)
    size = rate // 50
    blocks = len(mono) // size
    segments = []
    for i in range(blocks):
        b = mono[i * size:(i + 1) * size]
        level = 20 * np.log10(max(np.sqrt(np.mean(b * b)), 1e-12))
        if level < -50:
            segments.append(None)
            continue
        spectrum = np.abs(np.fft.rfft(b * np.hanning(size), 1 << 15))
        freq = round(np.argmax(spectrum) * rate / (1 << 15) / 10) * 10
        last = segments[-1] if segments else None
        if last is not None and abs(np.median(last[0]) - freq) <= 20:
            last[0].append(freq)
            last[1].append(level)
        else:
            segments.append(([freq], [level]))
    for s in segments:
        if s is not None and len(s[1]) >= 5:
            print('%d %d %s' % (np.median(s[0]), len(s[1]), ' '.join('%.2f' % v for v in s[1])))
    print('peak %.6f' % np.abs(x).max())


if __name__ == '__main__':
    main()
