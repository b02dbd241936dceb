# Replays layer operations read from stdin on a Python list kept sorted by
# depth and prints the layer ids in list order, one line. "create ID DEPTH"
# inserts after every layer of equal depth (bisect.insort_right); "depth ID D"
# moves a layer: before the layers of a smaller new depth (bisect.bisect_left),
# after those of a greater one (bisect.insort_right).
import bisect
import sys

layers = []  # (depth, id)
key = lambda e: e[0]
for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    op, ident, depth = words[0], int(words[1]), int(words[2])
    if op == "create":
        bisect.insort_right(layers, (depth, ident), key=key)
        continue
    at = next(k for k, e in enumerate(layers) if e[1] == ident)
    old = layers[at][0]
    if depth == old:
        continue
    del layers[at]
    if depth < old:
        layers.insert(bisect.bisect_left(layers, depth, key=key), (depth, ident))
    else:
        bisect.insort_right(layers, (depth, ident), key=key)
print(" ".join(str(i) for _, i in layers))
