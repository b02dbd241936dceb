#!/usr/bin/python3
"""Finds the chimes in a WAV that playform's wave writer recorded.

  chimes.py WAV

Prints one line per onset: its time in seconds and the frequencies of the
strongest FFT bin in the 70 ms after the onset and in the 100 ms from 90 ms
after it (the chime's two notes). An onset is a 5 ms block whose RMS is above
0.02 and more than 12 dB above the quietest of the 40 ms before it; onsets
closer than 150 ms to the previous one are the same chime.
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


def read(path):
    channels, rate, samples = read_wav(path)
    x = samples.astype(np.float64) / 32768.0
    return x.reshape(-1, channels).mean(axis=1), rate


def peak(x, rate):
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x)), 1 << 16))
    return np.argmax(spectrum) * rate / (1 << 16)


def main():
    x, rate = read(sys.argv[1])
    hop = rate // 200
    blocks = len(x) // hop
    rms = np.sqrt(np.mean(np.square(x[:blocks * hop].reshape(blocks, hop)), axis=1))
    onsets = []
    for i in range(8, blocks):
        before = rms[i - 8:i].min()
        if rms[i] > 0.02 and rms[i] > 4 * max(before, 1e-6):
            t = i * hop / rate
            if not onsets or t - onsets[-1] > 0.15:
                onsets.append(t)
    for t in onsets:
        first = int(t * rate)
        a = x[first:first + int(0.07 * rate)]
        b = x[first + int(0.09 * rate):first + int(0.19 * rate)]
        print('%.3f %.1f %.1f' % (t, peak(a, rate) if len(a) else 0, peak(b, rate) if len(b) else 0))


if __name__ == '__main__':
    main()
