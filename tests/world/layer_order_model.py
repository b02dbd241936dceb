# Replays layer operations read from stdin on a Python list kept sorted by
# depth and prints the layer ids in list order, one line. "create ID DEPTH
# [NAME]" inserts after every layer of equal depth (bisect.insort_right);
# "depth ID D" moves a layer: before the layers of a smaller new depth
# (bisect.bisect_left), after those of a greater one (bisect.insort_right).
# The element operations ("add LAYER ELEMENT", "move ELEMENT LAYER", "remove
# ELEMENT", "destroy LAYER") keep each layer's element list in order; when any
# was given, one line per layer follows: "ID: ELEMENT ...". "find NAME" prints,
# after those, the id of the first layer in list order with that name, or -1.
import bisect
import sys

layers = []  # (depth, id)
names = {}
elements = {}  # layer id -> element ids in list order
finds = []
touched = False
key = lambda e: e[0]


def layer_of(element):
    return next(l for l, es in elements.items() if element in es)


for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    op = words[0]
    if op == "create":
        ident, depth = int(words[1]), int(words[2])
        bisect.insort_right(layers, (depth, ident), key=key)
        names[ident] = words[3] if len(words) > 3 else None
        elements[ident] = []
        continue
    if op == "destroy":
        ident = int(words[1])
        layers = [e for e in layers if e[1] != ident]
        del elements[ident]
        touched = True
        continue
    if op == "add":
        elements[int(words[1])].append(int(words[2]))
        touched = True
        continue
    if op == "move":
        element, target = int(words[1]), int(words[2])
        elements[layer_of(element)].remove(element)
        elements[target].append(element)
        continue
    if op == "remove":
        element = int(words[1])
        elements[layer_of(element)].remove(element)
        continue
    if op == "find":
        found = next((i for _, i in layers if names.get(i) == words[1]), -1)
        finds.append(found)
        continue
    ident, depth = int(words[1]), int(words[2])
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
if touched:
    for _, i in layers:
        print(f"{i}: " + " ".join(str(e) for e in elements[i]))
for found in finds:
    print(found)
