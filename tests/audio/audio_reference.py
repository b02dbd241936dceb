#!/usr/bin/env python3
"""Reference side of the audio tests: sound files written and read by Python's
wave and sunau modules from numpy sines, and the comparisons of what the
runtime rendered (raw little-endian float32 stereo) against a reference file.

  wav OUT CHANNELS BITS RATE FRAMES        a sine sweep per channel (rising, falling)
  info PATH                                channels bits rate frames of a WAV or AU
  correlate RENDERED REFERENCE             the lowest per-channel correlation
  snr RENDERED REFERENCE                   the lowest per-channel SNR in dB after a gain fit
"""
import sys
import warnings
import wave

import numpy as np

with warnings.catch_warnings():
    warnings.simplefilter('ignore', DeprecationWarning)
    import sunau

# The mixer ramps a new source's gain over its first samples; comparisons skip them.
SETTLE = 1024


def sine_frames(channels, rate, frames):
    # Sweeps, so that the alignment of a rendering against them is unique.
    t = np.arange(frames) / rate
    length = frames / rate
    sweeps = [(300.0, 1500.0), (1200.0, 400.0)]
    out = []
    for c in range(channels):
        f0, f1 = sweeps[c]
        out.append(0.6 * np.sin(2 * np.pi * (f0 * t + (f1 - f0) * t * t / (2 * length))))
    return np.stack(out, axis=1)


def write_wav(path, channels, bits, rate, frames):
    x = sine_frames(channels, rate, frames)
    if bits == 8:
        data = np.clip(np.round(x * 127 + 128), 0, 255).astype(np.uint8)
    else:
        data = np.clip(np.round(x * 32767), -32768, 32767).astype('<i2')
    with wave.open(path, 'wb') as w:
        w.setnchannels(channels)
        w.setsampwidth(bits // 8)
        w.setframerate(rate)
        w.writeframes(data.tobytes())


def open_any(path):
    with open(path, 'rb') as f:
        magic = f.read(4)
    if magic == b'.snd':
        with warnings.catch_warnings():
            warnings.simplefilter('ignore', DeprecationWarning)
            return sunau.open(path, 'rb'), True
    return wave.open(path, 'rb'), False


def read_reference(path):
    r, big_endian = open_any(path)
    channels, width, frames = r.getnchannels(), r.getsampwidth(), r.getnframes()
    raw = r.readframes(frames)
    r.close()
    if width == 1:
        x = (np.frombuffer(raw, np.uint8).astype(np.float64) - 128) / 128
    else:
        x = np.frombuffer(raw, '>i2' if big_endian else '<i2').astype(np.float64) / 32768
    return x.reshape(-1, channels)


def read_rendered(path):
    return np.fromfile(path, '<f4').astype(np.float64).reshape(-1, 2)


def aligned(rendered, reference):
    # The rendered output may start a few frames late; find the lag on the first channel.
    n = min(len(reference), 8192)
    best, lag = -1.0, 0
    for k in range(0, 256):
        seg = rendered[k:k + n, 0]
        if len(seg) < n:
            break
        c = np.dot(seg, reference[:n, 0])
        if c > best:
            best, lag = c, k
    length = min(len(reference), len(rendered) - lag)
    return rendered[lag:lag + length], reference[:length]


def channel_pairs(rendered, reference):
    out, ref = aligned(rendered, reference)
    out, ref = out[SETTLE:], ref[SETTLE:]
    if ref.shape[1] == 1:
        # A mono sound reaches both output channels.
        return [(out[:, 0], ref[:, 0]), (out[:, 1], ref[:, 0])]
    return [(out[:, c], ref[:, c]) for c in range(2)]


def main():
    cmd = sys.argv[1]
    if cmd == 'wav':
        write_wav(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]))
    elif cmd == 'info':
        r, _ = open_any(sys.argv[2])
        print(r.getnchannels(), r.getsampwidth() * 8, r.getframerate(), r.getnframes())
        r.close()
    elif cmd == 'correlate':
        pairs = channel_pairs(read_rendered(sys.argv[2]), read_reference(sys.argv[3]))
        print('%.6f' % min(np.corrcoef(a, b)[0, 1] for a, b in pairs))
    elif cmd == 'snr':
        values = []
        for a, b in channel_pairs(read_rendered(sys.argv[2]), read_reference(sys.argv[3])):
            gain = np.dot(a, b) / np.dot(b, b)
            noise = a - gain * b
            values.append(10 * np.log10(np.dot(gain * b, gain * b) / max(np.dot(noise, noise), 1e-30)))
        print('%.2f' % min(values))
    else:
        sys.exit('unknown command ' + cmd)


if __name__ == '__main__':
    main()
