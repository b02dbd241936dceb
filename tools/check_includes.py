#!/usr/bin/env python3
"""Checks that the runtime's includes point down.

Reads the folder ranks from docs/where-things-go.md, then every `#include "..."`
of the runtime folders, and prints each include that runs upward (to a folder
of a higher rank) and each pair of folders that include each other. Exits 1
when one is found that the allow-list below does not name.

  tools/check_includes.py            the check (CI runs it through ctest)
  tools/check_includes.py --figures  also the counts: upward includes, folder
                                     pairs that include each other and the
                                     largest include circle (a .h and its .cpp
                                     counted as one unit)
"""
import argparse
import os
import re
import sys
from collections import defaultdict

# Upward includes that stay, as (including file, included file), each with a comment saying why.
# Empty: every folder reaches the ones above it through hook tables.
ALLOWED = set()

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
RANK_ROW = re.compile(r'^\|\s*(\d+)\s*\|([^|]+)\|')


def read_ranks(root):
    ranks = {}
    with open(os.path.join(root, 'docs', 'where-things-go.md'), encoding='utf-8') as doc:
        for line in doc:
            row = RANK_ROW.match(line)
            if row:
                for folder in re.findall(r'`([\w]+)/`', row.group(2)):
                    ranks[folder] = int(row.group(1))
    if not ranks:
        sys.exit('check_includes: no rank table found in docs/where-things-go.md')
    return ranks


def source_files(root, ranks):
    for folder in sorted(ranks):
        for dirpath, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if name.endswith(('.h', '.cpp', '.c', '.inc')):
                    yield os.path.relpath(os.path.join(dirpath, name), root)


def unit(path):
    return os.path.splitext(path)[0]


def largest_circle(edges):
    # Tarjan's strongly connected components, iterative.
    index, low, on_stack, stack, best = {}, {}, set(), [], []
    counter = 0
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges.get(child, ())))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > len(best):
                    best = component
    return sorted(best)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    parser.add_argument('--figures', action='store_true')
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    ranks = read_ranks(root)

    upward, pairs, edges = [], set(), defaultdict(set)
    for path in source_files(root, ranks):
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = match.group(1)
                folder, target_folder = path.split('/')[0], target.split('/')[0]
                if target_folder not in ranks or not os.path.exists(os.path.join(root, target)):
                    continue
                if unit(path) != unit(target):
                    edges[unit(path)].add(unit(target))
                if folder == target_folder:
                    continue
                pairs.add((folder, target_folder))
                if ranks[target_folder] > ranks[folder]:
                    upward.append((path, number, target))

    failures = 0
    for path, number, target in upward:
        allowed = (path, target) in ALLOWED
        failures += not allowed
        print(f'{path}:{number}: includes {target}, which is above it{" (allowed)" if allowed else ""}')
    mutual = sorted({tuple(sorted(pair)) for pair in pairs if pair[::-1] in pairs})
    for first, second in mutual:
        print(f'{first}/ and {second}/ include each other')
    failures += sum(1 for first, second in mutual if ranks[first] == ranks[second])

    if args.figures:
        circle = largest_circle(edges)
        print(f'upward includes: {len(upward)} ({len(upward) - sum((p, t) in ALLOWED for p, _, t in upward)} not allowed)')
        print(f'folder pairs that include each other: {len(mutual)}')
        print(f'largest include circle: {len(circle)} units across {", ".join(sorted({u.split("/")[0] for u in circle})) or "none"}')
    stale = set(ALLOWED) - {(p, t) for p, _, t in upward}
    for path, target in sorted(stale):
        print(f'allow-list entry no longer needed: {path} -> {target}')
    return 1 if failures or stale else 0


if __name__ == '__main__':
    sys.exit(main())
