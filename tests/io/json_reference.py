#!/usr/bin/env python3
"""Python's json module as the reference for the JSON map tests.

  json_reference.py canon       stdin: one JSON text; prints its canonical form
                                (sorted keys) or "ERROR <message>"
  json_reference.py redump      stdin: JSON texts, one per line; prints each as
                                Python writes it, one per line
  json_reference.py generate SEED COUNT
                                prints COUNT random JSON object texts, one per line
  json_reference.py check       stdin: pairs of lines (a text, then what the
                                decoder and encoder made of it); prints "ok" per
                                pair or "diff" with both canonical forms (numbers
                                compared as floats). The
                                expectation drops null members, turns null list
                                items into 0 and booleans into 1 and 0.
"""
import json
import random
import sys


def canon(value):
    return json.dumps(value, sort_keys=True, ensure_ascii=False)


def as_floats(value):
    if isinstance(value, dict):
        return {k: as_floats(v) for k, v in value.items()}
    if isinstance(value, list):
        return [as_floats(v) for v in value]
    if isinstance(value, int) and not isinstance(value, bool):
        return float(value)
    return value


def expected(value):
    if isinstance(value, dict):
        return {k: expected(v) for k, v in value.items() if v is not None}
    if isinstance(value, list):
        return [0 if v is None else expected(v) for v in value]
    if isinstance(value, bool):
        return 1 if value else 0
    return value


def random_text(rng, length):
    alphabet = "abcxyz AZ09\"\\/\n\t\u00e9\u4e2d\u20ac{}[]:,"
    return "".join(rng.choice(alphabet) for _ in range(length))


def random_value(rng, depth):
    kind = rng.randrange(9 if depth < 4 else 6)
    if kind == 0:
        return None
    if kind == 1:
        return rng.random() < 0.5
    if kind == 2:
        return rng.randint(-2**40, 2**40)
    if kind == 3:
        return rng.uniform(-1e6, 1e6)
    if kind in (4, 5):
        return random_text(rng, rng.randrange(12))
    if kind in (6, 7):
        return {random_text(rng, rng.randrange(1, 8)): random_value(rng, depth + 1) for _ in range(rng.randrange(5))}
    return [random_value(rng, depth + 1) for _ in range(rng.randrange(5))]


def main():
    mode = sys.argv[1]
    if mode == "canon":
        try:
            print(canon(json.loads(sys.stdin.read())))
        except ValueError as error:
            print("ERROR", error)
    elif mode == "redump":
        for line in sys.stdin.read().split("\n"):
            if line:
                print(json.dumps(json.loads(line)))
    elif mode == "generate":
        rng = random.Random(int(sys.argv[2]))
        for _ in range(int(sys.argv[3])):
            value = {random_text(rng, rng.randrange(1, 8)): random_value(rng, 1) for _ in range(rng.randrange(1, 6))}
            separators = rng.choice([(",", ":"), (", ", ": "), (" ,", " : ")])
            print(json.dumps(value, separators=separators, ensure_ascii=rng.random() < 0.5))
    elif mode == "check":
        lines = sys.stdin.read().split("\n")
        for original, ours in zip(lines[0::2], lines[1::2]):
            want = canon(as_floats(expected(json.loads(original))))
            got = canon(as_floats(json.loads(ours)))
            print("ok" if want == got else "diff %s %s" % (want, got))


main()
