#!/usr/bin/env python3
"""Two references for the motion grid's route search, one case a line:
"cols rows cw ch left top diag sx sy gx gy cells" (cells column-major, '1' blocked).
Answers "STEPS POINTS": STEPS is networkx's shortest cell route (-1 when the goal
is not reachable) on a graph with the same neighbour and corner rules; POINTS is
the point list of a plain model of the breadth-first search and its walk back
("none" when it fails)."""
import sys
from collections import deque

import networkx as nx

STRAIGHT = [(-1, 0), (1, 0), (0, -1), (0, 1)]
WALK = STRAIGHT + [(-1, 1), (1, 1), (-1, -1), (1, -1)]


def networkx_steps(cols, rows, blocked, diag, s, g):
    graph = nx.Graph()
    free = lambda x, y: 0 <= x < cols and 0 <= y < rows and not blocked[x][y]
    for x in range(cols):
        for y in range(rows):
            if not free(x, y):
                continue
            graph.add_node((x, y))
            for dx, dy in STRAIGHT:
                if free(x + dx, y + dy):
                    graph.add_edge((x, y), (x + dx, y + dy))
            if diag:
                for dx, dy in [(-1, 1), (1, 1), (-1, -1), (1, -1)]:
                    if free(x + dx, y + dy) and free(x + dx, y) and free(x, y + dy):
                        graph.add_edge((x, y), (x + dx, y + dy))
    try:
        return nx.shortest_path_length(graph, s, g)
    except nx.NetworkXNoPath:
        return -1


def model_points(cols, rows, cw, ch, left, top, blocked, diag, start, goal):
    (sx, sy), (gx, gy) = start, goal
    width, height = cols * cw, rows * ch
    for x, y in (start, goal):
        if not (left <= x < left + width and top <= y < top + height):
            return None
    s = ((sx - left) // cw, (sy - top) // ch)
    g = ((gx - left) // cw, (gy - top) // ch)
    if blocked[s[0]][s[1]] or blocked[g[0]][g[1]]:
        return None
    label = [[-1 if blocked[x][y] else 0 for y in range(rows)] for x in range(cols)]
    inside = lambda x, y: 0 <= x < cols and 0 <= y < rows
    open_ = lambda x, y: inside(x, y) and label[x][y] == 0
    label[s[0]][s[1]] = 1
    queue = deque([s])
    found = False
    while queue:
        cx, cy = queue.popleft()
        if (cx, cy) == g:
            found = True
            break
        n = label[cx][cy] + 1
        l, r, u, d = open_(cx - 1, cy), open_(cx + 1, cy), open_(cx, cy - 1), open_(cx, cy + 1)
        tests = [(l, -1, 0), (r, 1, 0), (u, 0, -1), (d, 0, 1)]
        if diag:
            tests += [(l and d and open_(cx - 1, cy + 1), -1, 1), (l and u and open_(cx - 1, cy - 1), -1, -1),
                      (r and d and open_(cx + 1, cy + 1), 1, 1), (r and u and open_(cx + 1, cy - 1), 1, -1)]
        for ok, dx, dy in tests:
            if ok:
                label[cx + dx][cy + dy] = n
                queue.append((cx + dx, cy + dy))
    if not found:
        return None
    points = [(gx, gy)]
    cx, cy = g
    while (cx, cy) != s:
        want = label[cx][cy] - 1
        for dx, dy in WALK[:8 if diag else 4]:
            if inside(cx + dx, cy + dy) and label[cx + dx][cy + dy] == want:
                cx, cy = cx + dx, cy + dy
                break
        if (cx, cy) != s:
            points.append((left + cx * cw + cw // 2, top + cy * ch + ch // 2))
    points.append((sx, sy))
    points.reverse()
    return points


def main():
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        cols, rows, cw, ch, left, top, diag, sx, sy, gx, gy = map(int, f[:11])
        cells = f[11]
        blocked = [[cells[y + x * rows] == '1' for y in range(rows)] for x in range(cols)]
        points = model_points(cols, rows, cw, ch, left, top, blocked, diag, (sx, sy), (gx, gy))
        if points is None:
            steps = -1
            inside = all(left <= x < left + cols * cw and top <= y < top + rows * ch for x, y in ((sx, sy), (gx, gy)))
            if inside:
                s = ((sx - left) // cw, (sy - top) // ch)
                g = ((gx - left) // cw, (gy - top) // ch)
                if not blocked[s[0]][s[1]] and not blocked[g[0]][g[1]]:
                    steps = networkx_steps(cols, rows, blocked, diag, s, g)
            print(steps, "none")
        else:
            s = ((sx - left) // cw, (sy - top) // ch)
            g = ((gx - left) // cw, (gy - top) // ch)
            steps = networkx_steps(cols, rows, blocked, diag, s, g)
            print(steps, ";".join("%d,%d" % p for p in points))


main()
