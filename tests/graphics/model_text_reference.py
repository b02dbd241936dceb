#!/usr/bin/env python3
"""Reads a model text file as its format says and prints one line per command:
the type, then the ten slots, each as the float32 it holds (integer slots as
whole numbers). Usage: model_text_reference.py FILE"""
import sys

import numpy as np

INTEGER_SLOTS = {3: {3}, 5: {5}, 7: {6}, 9: {8}, 11: {8, 9}, 12: {8, 9}, 13: {8}}

lines = [line for line in open(sys.argv[1], "rb").read().replace(b"\r", b"\n").replace(b"\0", b"\n").split(b"\n")
         if line]
assert lines[0] == b"100", lines[0]
count = int(lines[1].split()[0])
for line in lines[2:2 + count]:
    words = line.split()
    kind = int(words[0])
    values = [float(w) for w in words[1:]] + [0.0] * (11 - len(words))
    out = [str(kind)]
    for k, v in enumerate(values[:10]):
        out.append(str(int(v)) if k in INTEGER_SLOTS.get(kind, ()) else repr(float(np.float32(v))))
    print(" ".join(out))
