# Reads "id depth" lines in the order the instances last entered the list and
# prints the ids in Python's stable sort by depth, one line.
import sys

items = [line.split() for line in sys.stdin if line.strip()]
print(" ".join(i for i, _ in sorted(items, key=lambda item: float(item[1]))))
