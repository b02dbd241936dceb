"""Replays a run of collision-tree operations on libspatialindex's R-tree
(python3-rtree) and prints the answer of every query. Input lines:
I ID MINX MINY MAXX MAXY   insert an entry
D ID MINX MINY MAXX MAXY   delete the entry with its current box
Q MINX MINY MAXX MAXY      the ids of the boxes that overlap (touching counts)
Output: one line per query, the ids in ascending order."""
import sys

from rtree import index

tree = index.Index(interleaved=True)
for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    numbers = [int(p) for p in parts[1:]]
    if parts[0] == "I":
        tree.insert(numbers[0], tuple(numbers[1:5]))
    elif parts[0] == "D":
        tree.delete(numbers[0], tuple(numbers[1:5]))
    elif parts[0] == "Q":
        print(" ".join(str(i) for i in sorted(tree.intersection(tuple(numbers)))))
