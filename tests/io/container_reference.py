"""Seeded random runs of map and list operations with Python's dict and list
as the reference. Keys and items are Int32, Int64, Bool, integral Real and
String values; for these, Python's equality and hashing (1 == 1.0 == True,
"1" != 1) are the containers' own.

Each output line is one operation with its expected result:
  M add|set|replace|remove <key> <value> <expected>   map operations
  M find <key> <expected value or ->
  M size <n>
  M dump <sorted entries joined by ;>   (key value pairs, as sets)
  L add|insert|set|replace|remove <index> <value>
  L find <value> <expected index>
  L sort <0|1>
  L dump <items joined by ;>
Values: r:<real repr> i:<int32> l:<int64> b:<0|1> s:<hex bytes>.
Usage: container_reference.py <seed> <operations>
"""
import random
import sys


def tok(v):
    k, x = v
    if k == "r":
        return "r:" + repr(float(x))
    if k == "b":
        return "b:%d" % x
    if k == "s":
        return "s:" + x.encode().hex()
    return "%s:%d" % (k, x)


def py(v):
    """The Python value that compares and hashes as the container's key does."""
    k, x = v
    if k == "r":
        return float(x)
    if k == "b":
        return bool(x)
    if k == "s":
        return ("s", x)  # a text never equals a number
    return int(x)


def random_value(rng):
    kind = rng.choice("rilbs")
    if kind == "b":
        return ("b", rng.randint(0, 1))
    if kind == "s":
        return ("s", rng.choice(["1", "2", "a", "ab", "", "\u00e9", "10", "x" * rng.randint(0, 3)]))
    n = rng.choice([rng.randint(-5, 20), rng.randint(-2**31, 2**31 - 1)])
    if kind == "l":
        n = rng.choice([n, 2**53 + 1, -2**63, 2**63 - 1])
    if kind == "r" and abs(n) > 2**31:
        n = 7
    return (kind, n)


def small_value(rng):
    """Items for lists: compared in single precision against Int32, so small."""
    kind = rng.choice("rilbs")
    if kind == "b":
        return ("b", rng.randint(0, 1))
    if kind == "s":
        return ("s", rng.choice(["1", "2", "a", "b", "ab", "", "10"]))
    return (kind, rng.randint(-4, 12))


def map_run(rng, ops):
    d = {}  # python key -> (key token, value token)
    for _ in range(ops):
        op = rng.choice(["add", "add", "set", "replace", "remove", "find", "find", "size"])
        k = random_value(rng)
        v = random_value(rng)
        pk = py(k)
        if op == "add":
            new = pk not in d
            if new:
                d[pk] = (tok(k), tok(v))
            print("M add %s %s %d" % (tok(k), tok(v), new))
        elif op == "set":
            present = pk in d
            d[pk] = (d[pk][0] if present else tok(k), tok(v))
            print("M set %s %s %d" % (tok(k), tok(v), present))
        elif op == "replace":
            d[pk] = (tok(k), tok(v))
            print("M replace %s %s -" % (tok(k), tok(v)))
        elif op == "remove":
            print("M remove %s - %d" % (tok(k), d.pop(pk, None) is not None))
        elif op == "find":
            print("M find %s %s" % (tok(k), d[pk][1] if pk in d else "-"))
        else:
            print("M size %d" % len(d))
    print("M dump %s" % ";".join(sorted("%s=%s" % e for e in d.values())))


def list_run(rng, ops):
    items = []
    for _ in range(ops):
        op = rng.choice(["add", "add", "add", "insert", "set", "replace", "remove", "find", "sort"])
        i = rng.randint(-2, len(items) + 3)
        v = small_value(rng)
        if op == "add":
            items.append(v)
            print("L add - %s" % tok(v))
        elif op == "insert":
            if 0 <= i <= len(items):
                items.insert(i, v)
            print("L insert %d %s" % (i, tok(v)))
        elif op == "set":
            if i >= 0:
                while len(items) <= i:
                    items.append(("r", 0))
                items[i] = v
            print("L set %d %s" % (i, tok(v)))
        elif op == "replace":
            if 0 <= i < len(items):
                items[i] = v
            print("L replace %d %s" % (i, tok(v)))
        elif op == "remove":
            if 0 <= i < len(items):
                del items[i]
            print("L remove %d -" % i)
        elif op == "find":
            found = [n for n, x in enumerate(items) if py(x) == py(v)]
            print("L find %s %d" % (tok(v), found[0] if found else -1))
        else:
            # Only lists of one comparable family have an order to check.
            if all(x[0] != "s" for x in items):
                key = lambda x: float(x[1])
            elif all(x[0] == "s" for x in items):
                key = lambda x: x[1].encode()
            else:
                continue
            ascending = rng.randint(0, 1)
            items = sorted(items, key=key)
            if not ascending:
                items = sorted(items[::-1], key=key, reverse=True)
            print("L sort %d" % ascending)
    print("L dump %s" % ";".join(tok(x) for x in items))


def main():
    seed, ops = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    map_run(rng, ops)
    list_run(rng, ops)


if __name__ == "__main__":
    main()
