#!/usr/bin/python3
"""Finds the chimes in a WAV that playform's wave writer recorded.

  chimes.py WAV

Prints one line per onset: its time in seconds and the frequencies of the
strongest FFT bin in the 70 ms after the onset and in the 100 ms from 90 ms
after it (the chime's two notes). An onset is a 5 ms block whose RMS is above
0.02 and more than 12 dB above the quietest of the 40 ms before it; onsets
closer than 150 ms to the previous one are the same chime.
"""
import os
import sys

import numpy as np

# The recording reader is the audio tests' own.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "audio"))
from heard_reference import read_wav  # noqa: E402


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
