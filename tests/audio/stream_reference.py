#!/usr/bin/env python3
"""Reference side of the stream tests: decoded Ogg files (WAVs written by
oggdec) tiled and summed by numpy and compared with what the runtime rendered
(raw little-endian float32 stereo).

  tiled RENDERED REFERENCE FRAMES    correlation with the reference tiled to FRAMES, the largest
                                     sample-to-sample jump of the rendering and of the reference
                                     (both scaled to the reference), and the longest run of zeros
  mixsum RENDERED FRAMES REF...      correlation with the sum of the references, each tiled to FRAMES
"""
import sys
import wave

import numpy as np

SETTLE = 1024


def read_wav(path):
    with wave.open(path, 'rb') as r:
        raw = r.readframes(r.getnframes())
        x = np.frombuffer(raw, '<i2').astype(np.float64) / 32768
        return x.reshape(-1, r.getnchannels())[:, 0]


def read_rendered(path):
    return np.fromfile(path, '<f4').astype(np.float64).reshape(-1, 2)[:, 0]


def tile(x, frames):
    return np.tile(x, frames // len(x) + 1)[:frames]


def align(rendered, reference):
    n = min(len(reference), 8192)
    best, lag = -1e300, 0
    for k in range(0, 2048):
        seg = rendered[k:k + n]
        if len(seg) < n:
            break
        c = np.dot(seg, reference[:n])
        if c > best:
            best, lag = c, k
    length = min(len(reference), len(rendered) - lag)
    return rendered[lag:lag + length], reference[:length]


def main():
    cmd = sys.argv[1]
    if cmd == 'tiled':
        frames = int(sys.argv[4])
        ref = tile(read_wav(sys.argv[3]), frames)
        out, ref = align(read_rendered(sys.argv[2]), ref)
        out, ref = out[SETTLE:], ref[SETTLE:]
        gain = np.dot(out, ref) / np.dot(ref, ref)
        scaled = out / gain
        zeros, run = 0, 0
        for v in out:
            run = run + 1 if v == 0 else 0
            zeros = max(zeros, run)
        print('%.6f %.6f %.6f %d' % (np.corrcoef(out, ref)[0, 1], np.max(np.abs(np.diff(scaled))),
                                     np.max(np.abs(np.diff(ref))), zeros))
    elif cmd == 'mixsum':
        frames = int(sys.argv[3])
        ref = sum(tile(read_wav(p), frames) for p in sys.argv[4:])
        out, ref = align(read_rendered(sys.argv[2]), ref)
        out, ref = out[SETTLE:], ref[SETTLE:]
        print('%.6f' % np.corrcoef(out, ref)[0, 1])
    else:
        sys.exit('unknown command ' + cmd)


if __name__ == '__main__':
    main()
