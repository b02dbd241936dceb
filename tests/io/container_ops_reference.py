#!/usr/bin/env python3
"""Runs a sequence of list and map operations over Python's list and dict and
prints one result line per operation, as the data_structure built-ins give
them to a script (members with no result give 0, absent items "undefined").

Each input line is an operation name followed by tokens r:<integer> or t:<text>.
"""
import sys


def value(token):
    kind, body = token.split(":", 1)
    return int(body) if kind == "r" else body


def text(v):
    return "undefined" if v is None else str(v)


def run(lines):
    items, entries = [], {}
    out = []
    for line in lines:
        parts = line.split()
        if not parts:
            continue
        op, args = parts[0], [value(t) for t in parts[1:]]
        result = 0
        if op == "list_add":
            items.append(args[0])
        elif op == "list_insert":
            p, v = args
            if 0 <= p <= len(items):
                items.insert(p, v)
        elif op == "list_delete":
            if 0 <= args[0] < len(items):
                del items[args[0]]
        elif op == "list_find_index":
            result = items.index(args[0]) if args[0] in items else -1
        elif op == "list_find_value":
            result = items[args[0]] if 0 <= args[0] < len(items) else None
        elif op in ("list_set", "list_exchange"):
            p, v = args
            if p >= 0:
                if p >= len(items):
                    items.extend([0] * (p + 1 - len(items)))
                if op == "list_exchange":
                    result = items[p]
                items[p] = v
        elif op == "list_replace":
            p, v = args
            if 0 <= p < len(items):
                items[p] = v
        elif op == "list_size":
            result = len(items)
        elif op == "map_add":
            k, v = args
            result = 0 if k in entries else 1
            entries.setdefault(k, v)
        elif op == "map_replace":
            entries[args[0]] = args[1]
        elif op == "map_delete":
            entries.pop(args[0], None)
        elif op == "map_key_exists":
            result = 1 if args[0] in entries else 0
        elif op == "map_find_value":
            result = entries.get(args[0])
        elif op == "map_replace_existing":
            k, v = args
            result = 1 if k in entries else 0
            entries[k] = v
        elif op == "map_exchange":
            k, v = args
            result = entries.get(k, v)
            entries[k] = v
        elif op == "map_size":
            result = len(entries)
        else:
            raise SystemExit("unknown operation " + op)
        out.append(text(result))
    return out


if __name__ == "__main__":
    with open(sys.argv[1]) as f:
        print("\n".join(run(f.read().splitlines())))
