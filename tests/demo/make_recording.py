"""Turns the demo's key script into a -playinput file of STEPS frames.

usage: make_recording.py KEYS.txt STEPS OUT.rec
Each frame is written by the recording writer of tests/world (struct,
little-endian, the runtime's frame layout); a key held through a range is
down on every step of it, pressed on its first and released on the step
after its last.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "world"))
import write_input_recording  # noqa: E402

KEYS = {"left": 37, "up": 38, "right": 39, "down": 40}


def held_keys(script, steps):
    held = [set() for _ in range(steps + 2)]
    for number, line in enumerate(open(script), 1):
        words = line.split()
        if not words or words[0].startswith("#") or words[0] == "room":
            continue
        first, last = int(words[0]), int(words[1])
        if not 1 <= first <= last:
            sys.exit("%s:%d: bad step range" % (script, number))
        for name in words[2:]:
            if name == "-":
                continue
            if name not in KEYS:
                sys.exit("%s:%d: unknown key %s" % (script, number, name))
            for step in range(first, min(last, steps) + 1):
                held[step].add(KEYS[name])
    return held


def main():
    script, steps, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    held = held_keys(script, steps)
    with open(out, "wb") as f:
        for step in range(1, steps + 1):
            words = ["down=%d" % k for k in sorted(held[step])]
            words += ["pressed=%d" % k for k in sorted(held[step] - held[step - 1])]
            words += ["released=%d" % k for k in sorted(held[step - 1] - held[step])]
            f.write(write_input_recording.frame(words))


main()
