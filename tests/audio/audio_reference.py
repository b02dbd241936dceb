#!/usr/bin/env python3
"""Reference side of the audio tests: sound files written and read by Python's
wave and sunau modules from numpy sines, and the comparisons of what the
runtime rendered (raw little-endian float32 stereo) against a reference file.

  wav OUT CHANNELS BITS RATE FRAMES        a sine sweep per channel (rising, falling)
  info PATH                                channels bits rate frames of a WAV or AU
  correlate RENDERED REFERENCE             the lowest per-channel correlation
  snr RENDERED REFERENCE                   the lowest per-channel SNR in dB after a gain fit
  sine OUT CHANNELS RATE FRAMES FREQ AMP   a 16-bit WAV of a plain sine, the same on every channel
  level RENDERED [FROM [COUNT]]            RMS in dB of each output channel over frames FROM..FROM+COUNT
  blocks RENDERED SIZE TAIL                RMS in dB of each block's last TAIL samples (left channel)
  closing RENDERED SIZE FREQ RATE          each block's level in dB at its last sample: a sine of FREQ
                                           under a straight-line gain fitted to the block (left channel)
  wavtone PATH                             a 16-bit WAV's RMS in dB over its loudest 0.25 s (left channel)
                                           and the frequency of its strongest FFT bin there
  peak RENDERED RATE                       the frequency of the strongest FFT bin, in Hz
  ramp START TARGET FRAMES COUNT           the gain after each of COUNT updates of a fade
  distance MODEL REF MAX FALLOFF D...      OpenAL 1.1's distance gain at each D over the gain at REF, in dB
  record OUT VERSION [DATA]                 an older sound record: version, kind 0, ".wav", "tone.wav",
                                           the file DATA (zlib-compressed for version 600), effects 5,
                                           volume 0.25, pan -0.5, preload
  mp3 WAV MP3                              lame's MP3 of a WAV, then sox's decode of it beside it (MP3.wav)
  offset RENDERED REFERENCE                the sample offset at which the rendered left channel best
                                           matches the reference's first channel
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


def write_sine(path, channels, rate, frames, freq, amp):
    t = np.arange(frames) / rate
    x = np.round(amp * 32767 * np.sin(2 * np.pi * freq * t)).astype('<i2')
    data = np.repeat(x[:, None], channels, axis=1)
    with wave.open(path, 'wb') as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(data.tobytes())


def db(x):
    return 20 * np.log10(max(np.sqrt(np.mean(np.square(x))), 1e-12))


def distance_gain(model, ref, mx, rolloff, d):
    # OpenAL 1.1 specification, section 3.4; the clamped models clamp the distance first.
    if model == 0:
        return 1.0
    if model in (2, 4, 6):
        d = min(max(d, ref), mx)
    if model in (1, 2):
        g = ref / (ref + rolloff * (d - ref))
    elif model in (3, 4):
        d = min(d, mx)
        g = 1 - rolloff * (d - ref) / (mx - ref)
    else:
        g = (d / ref) ** (-rolloff)
    # AL_MIN_GAIN 0 and AL_MAX_GAIN 1 bound the result.
    return min(max(g, 0.0), 1.0)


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
    elif cmd == 'sine':
        write_sine(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6]),
                   float(sys.argv[7]))
    elif cmd == 'level':
        x = read_rendered(sys.argv[2])
        start = int(sys.argv[3]) if len(sys.argv) > 3 else SETTLE
        count = int(sys.argv[4]) if len(sys.argv) > 4 else len(x) - start
        seg = x[start:start + count]
        print('%.3f %.3f' % (db(seg[:, 0]), db(seg[:, 1])))
    elif cmd == 'blocks':
        x = read_rendered(sys.argv[2])[:, 0]
        size, tail = int(sys.argv[3]), int(sys.argv[4])
        print(' '.join('%.3f' % db(x[k + size - tail:k + size]) for k in range(0, len(x) - size + 1, size)))
    elif cmd == 'closing':
        x = read_rendered(sys.argv[2])[:, 0]
        size, freq, rate = int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
        n = np.arange(size)
        s, c = np.sin(2 * np.pi * freq * n / rate), np.cos(2 * np.pi * freq * n / rate)
        basis = np.stack([s, c, n * s, n * c], axis=1)
        out = []
        for k in range(0, len(x) - size + 1, size):
            p = np.linalg.lstsq(basis, x[k:k + size], rcond=None)[0]
            end = size - 1
            amplitude = np.hypot(p[0] + p[2] * end, p[1] + p[3] * end)
            out.append('%.3f' % (20 * np.log10(max(amplitude / np.sqrt(2), 1e-12))))
        print(' '.join(out))
    elif cmd == 'wavtone':
        path = sys.argv[2]
        try:
            wave.open(path, 'rb').close()
        except wave.Error:
            # An extensible-format header (OpenAL Soft's writer) is rewritten as plain PCM by sox.
            import subprocess
            plain = path + '.pcm.wav'
            subprocess.run(['sox', path, '-e', 'signed-integer', '-b', '16', plain], check=True)
            path = plain
        with wave.open(path, 'rb') as w:
            rate, channels = w.getframerate(), w.getnchannels()
            x = np.frombuffer(w.readframes(w.getnframes()), '<i2').astype(np.float64).reshape(-1, channels)[:, 0]
        x = x / 32768
        window = rate // 4
        energy = np.convolve(np.square(x), np.ones(window), mode='valid')
        start = int(np.argmax(energy))
        seg = x[start:start + window]
        spectrum = np.abs(np.fft.rfft(seg * np.hanning(len(seg))))
        print('%.3f %.2f' % (db(seg), np.argmax(spectrum) * rate / len(seg)))
    elif cmd == 'peak':
        x = read_rendered(sys.argv[2])[SETTLE:, 0]
        spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
        print('%.2f' % (np.argmax(spectrum) * float(sys.argv[3]) / len(x)))
    elif cmd == 'ramp':
        g, target, frames, count = float(sys.argv[2]), max(float(sys.argv[3]), 0.0), int(sys.argv[4]), int(sys.argv[5])
        step = (target - g) / frames
        out = []
        for k in range(count):
            if k < frames:
                g = min(max(g + step, 0.0), 1.0)
            out.append('%.6f' % g)
        print(' '.join(out))
    elif cmd == 'distance':
        model, ref, mx, rolloff = int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
        base = distance_gain(model, ref, mx, rolloff, ref)
        print(' '.join('%.4f' % (20 * np.log10(max(distance_gain(model, ref, mx, rolloff, float(d)), 1e-9) / base))
                       for d in sys.argv[6:]))
    elif cmd == 'record':
        import struct
        import zlib
        version = int(sys.argv[3])

        def text(t):
            return struct.pack('<i', len(t)) + t

        out = struct.pack('<ii', version, 0) + text(b'.wav') + text(b'tone.wav')
        if len(sys.argv) > 4:
            data = open(sys.argv[4], 'rb').read()
            if version == 600:
                data = zlib.compress(data)
            out += struct.pack('<ii', 1, len(data)) + data
        else:
            out += struct.pack('<i', 0)
        out += struct.pack('<iddi', 5, 0.25, -0.5, 1)
        open(sys.argv[2], 'wb').write(out)
    elif cmd == 'mp3':
        import subprocess
        subprocess.run(['lame', '--quiet', '-b', '256', sys.argv[2], sys.argv[3]], check=True)
        subprocess.run(['sox', sys.argv[3], sys.argv[3] + '.wav'], check=True)
    elif cmd == 'offset':
        out = read_rendered(sys.argv[2])[:, 0]
        ref = read_reference(sys.argv[3])[:, 0]
        n = min(len(out), 4096)
        corr = np.correlate(ref, out[SETTLE:SETTLE + n], mode='valid')
        print(int(np.argmax(corr)) - SETTLE)
    else:
        sys.exit('unknown command ' + cmd)


if __name__ == '__main__':
    main()
