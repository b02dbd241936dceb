#!/usr/bin/env python3
"""The present pacing, step by step, for one run of frames on a simulated clock.

Arguments: refresh interlaced K fallback frame_rate start work:jitter ...
Prints, per frame, the wait slept and the accumulated error after the frame.
"""
import sys

import numpy as np

refresh, interlaced = int(sys.argv[1]), int(sys.argv[2])
k, fallback = float(np.float32(sys.argv[3])), int(sys.argv[4])
rate, t = float(sys.argv[5]), int(sys.argv[6])
frames = [tuple(int(v) for v in a.split(":")) for a in sys.argv[7:]]

# The refresh interval in single precision, as the device keeps it.
interval = np.float32(1e6) / np.float32(refresh) if refresh else np.float32(1e6) / np.float32(60)
if refresh and interlaced:
    interval = np.float32(interval * np.float32(2.0))
interval = float(interval)

period = int(1e6 / rate)
last, error = -1, 0
for work, jitter in frames:
    t += work
    previous = last
    now = t
    if last < 0:
        last = now
    wait = int(period - interval * k - (now - last) + error)  # truncated toward zero
    if wait < 0:
        wait = 0
    if wait >= 1000000:
        wait = fallback
    t += wait + jitter
    last = t
    if previous >= 0:
        error += previous - last + period
        limit = int(interval)
        error = min(max(error, -limit), limit)
    print(wait, error)
