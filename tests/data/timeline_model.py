#!/usr/bin/env python3
"""A model of a timeline's moment list on bisect: prints a long random run of
edits and searches with the results a correct timeline gives, one per line:
  insert STEP SCRIPT -> INDEX | add STEP -> INDEX | delete STEP | set STEP SCRIPT
  find STEP -> INDEX | after POSITION -> INDEX | before POSITION -> INDEX
  check COUNT STEP:EVENT ...   (EVENT: script index, or h for a handler)
Usage: timeline_model.py SEED COUNT"""
import bisect
import random
import sys

seed, count = int(sys.argv[1]), int(sys.argv[2])
rng = random.Random(seed)
steps, events = [], []
out = []
for n in range(count):
    op = rng.choice(["insert", "add", "delete", "set", "find", "after", "before"])
    step = rng.randint(-30, 60)
    if op == "insert":
        script = rng.randint(0, 50)
        i = bisect.bisect_left(steps, step)
        if i == len(steps) or steps[i] != step:
            steps.insert(i, step)
            events.insert(i, str(script))
        out.append("insert %d %d %d" % (step, script, i))
    elif op == "add":
        i = bisect.bisect_left(steps, step)
        if i == len(steps) or steps[i] != step:
            steps.insert(i, step)
            events.insert(i, "h")
        out.append("add %d %d" % (step, i))
    elif op == "delete":
        if steps and rng.random() < 0.7:
            step = rng.choice(steps)
        i = bisect.bisect_left(steps, step)
        if i < len(steps) and steps[i] == step:
            del steps[i]
            del events[i]
        out.append("delete %d" % step)
    elif op == "set":
        if not steps:
            continue
        step = rng.choice(steps)
        script = rng.randint(0, 50)
        events[bisect.bisect_left(steps, step)] = str(script)
        out.append("set %d %d" % (step, script))
    elif op == "find":
        i = bisect.bisect_left(steps, step)
        out.append("find %d %d" % (step, i if i < len(steps) and steps[i] == step else -1))
    else:
        position = rng.choice([step, step + rng.choice([0.5, -0.25, 0.999]), float(step)])
        if op == "after":
            out.append("after %r %d" % (position, bisect.bisect_left(steps, position)))
        else:
            out.append("before %r %d" % (position, bisect.bisect_right(steps, position) - 1))
    if n % 50 == 49:
        out.append("check %d %s" % (len(steps), " ".join("%d:%s" % p for p in zip(steps, events))))
print("\n".join(out))
