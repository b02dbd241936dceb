#!/usr/bin/env python3
"""The object types' instance lists as plain Python lists.

Reads operations from standard input, one a line, and prints the lists at
every `check`:
  type T PARENT PERSISTENT   an object type (PARENT -1 for none)
  room R PERSISTENT ID:T...  a room and its creation list
  add ID T                   the instance joins its type's own list and the
                             all-instances lists of the type and its ancestors
  remove ID T                it leaves them (its first entry in each list)
  start R / goto R           the first room / leaving the current room for R
  destroy ID                 destroyed and freed at the next removal point
  check                      prints `own T ids...` and `all T ids...` per type
"""
import sys

parents, persistent_types = {}, {}
own, every = {}, {}
rooms, alive = {}, {}  # creation lists and persistent flags; active lists of rooms in play
kind_of = {}
current = None
carried = []


def chain(t):
    while t != -1 and t in parents:
        yield t
        t = parents[t]


def add(i, t):
    own[t].append(i)
    for a in chain(t):
        every[a].append(i)


def remove(i, t):
    for lst in [own[t]] + [every[a] for a in chain(t)]:
        if i in lst:
            lst.remove(i)


def enter(r):
    global carried
    if r in alive:
        # A persistent room wakes: its instances rejoin at the tails.
        for i in alive[r]:
            remove(i, kind_of[i])
            add(i, kind_of[i])
    else:
        alive[r] = []
        for i, t in rooms[r][1]:
            kind_of[i] = t
            alive[r].append(i)
            add(i, t)
    # Carried instances take the place of a namesake, or join as new ones;
    # either way they rejoin their type's lists at the tails.
    for i, t in carried:
        if i in alive[r]:
            remove(i, kind_of[i])
        else:
            alive[r].append(i)
        kind_of[i] = t
        add(i, t)
    carried = []


def leave():
    global carried
    r = current
    carried = [(i, kind_of[i]) for i in alive[r] if persistent_types[kind_of[i]]]
    for i, t in carried:
        remove(i, t)
        alive[r].remove(i)
    for i in alive[r]:
        remove(i, kind_of[i])  # freed with the room, or asleep in a persistent one
    if not rooms[r][0]:
        del alive[r]


for line in sys.stdin:
    w = line.split()
    if not w:
        continue
    op = w[0]
    if op == "type":
        t = int(w[1])
        parents[t], persistent_types[t] = int(w[2]), w[3] == "1"
        own[t], every[t] = [], []
    elif op == "room":
        rooms[int(w[1])] = (w[2] == "1", [tuple(int(x) for x in p.split(":")) for p in w[3:]])
    elif op == "add":
        add(int(w[1]), int(w[2]))
    elif op == "remove":
        remove(int(w[1]), int(w[2]))
    elif op == "start":
        current = int(w[1])
        enter(current)
    elif op == "goto":
        leave()
        current = int(w[1])
        enter(current)
    elif op == "destroy":
        i = int(w[1])
        remove(i, kind_of[i])
        alive[current].remove(i)
    elif op == "check":
        for t in sorted(own):
            print("own", t, *own[t])
            print("all", t, *every[t])
        print("--")
