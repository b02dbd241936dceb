#!/usr/bin/python3
"""Writes the demo's sounds into demo/sounds/ (run again after changing a tone).

coin.wav: a short two-tone chime, 988 Hz then 1319 Hz, each note starting at
full strength and dying away, as 16-bit mono at 44100 Hz.
"""
import os
import wave

import numpy as np

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sounds")
RATE = 44100

# (frequency in Hz, start in seconds, length in seconds) of the chime's notes.
COIN_NOTES = [(988.0, 0.0, 0.08), (1319.0, 0.08, 0.22)]


def chime(notes):
    length = max(start + duration for _, start, duration in notes)
    out = np.zeros(int(round(length * RATE)))
    for freq, start, duration in notes:
        n = int(round(duration * RATE))
        t = np.arange(n) / RATE
        # A 2 ms attack keeps the start free of a click; the note decays to about -40 dB.
        envelope = np.minimum(t / 0.002, 1.0) * np.exp(-t * 4.6 / duration)
        first = int(round(start * RATE))
        out[first:first + n] += 0.5 * envelope * np.sin(2 * np.pi * freq * t)
    return out


def save(name, samples):
    data = np.clip(np.round(samples * 32767), -32768, 32767).astype('<i2')
    with wave.open(os.path.join(HERE, name + ".wav"), 'wb') as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data.tobytes())


def main():
    os.makedirs(HERE, exist_ok=True)
    save("coin", chime(COIN_NOTES))


if __name__ == "__main__":
    main()
