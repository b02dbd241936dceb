// Route search on motion grids against a plain A* over the same cells (binary
// heap, the same neighbour and corner rules, unit costs, Chebyshev heuristic,
// or Manhattan without diagonals). One line per grid: NAME N PLAYFORM_US
// ASTAR_US RATIO, each time the best of several runs; then the route lengths
// and allocator calls per search once the queue has grown.
//
// With diagonals the grid search does not take a diagonal past a side cell that
// is already labelled, so its route can be longer than the graph's shortest one;
// the A* is checked against a plain breadth-first search of the same graph, and
// the point counts must agree exactly only without diagonals.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <queue>
#include <random>
#include <vector>

#include "bench/support/counting_allocator.h"
#include "data/path.h"
#include "world/collision/motion_grid.h"

namespace {

constexpr int32_t kMoves[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, 1}, {-1, -1}, {1, 1}, {1, -1}};

bool freeCell(const MotionGrid& g, int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < g.columns && y < g.rows && g.cells[y + int64_t(x) * g.rows] == 0;
}

// A move the graph allows: a free cell, and for a diagonal both side cells free.
bool allowedMove(const MotionGrid& g, int32_t cx, int32_t cy, const int32_t* m) {
    if (!freeCell(g, cx + m[0], cy + m[1])) return false;
    return m[0] == 0 || m[1] == 0 || (freeCell(g, cx + m[0], cy) && freeCell(g, cx, cy + m[1]));
}

// Cells in steps from start to goal; -1 when unreachable.
int32_t aStar(const MotionGrid& g, int32_t sx, int32_t sy, int32_t gx, int32_t gy, bool diagonals,
              std::vector<int32_t>& cost) {
    const int32_t rows = g.rows;
    cost.assign(size_t(g.cellCount), -1);
    auto estimate = [&](int32_t x, int32_t y) {
        const int32_t dx = std::abs(gx - x), dy = std::abs(gy - y);
        return diagonals ? std::max(dx, dy) : dx + dy;
    };
    using Item = std::pair<int32_t, int32_t>;  // f, cell
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> open;
    cost[size_t(sy + sx * rows)] = 0;
    open.push({estimate(sx, sy), sy + sx * rows});
    const int32_t moves = diagonals ? 8 : 4;
    while (!open.empty()) {
        const auto [f, c] = open.top();
        open.pop();
        const int32_t cx = c / rows, cy = c % rows, here = cost[size_t(c)];
        if (f - estimate(cx, cy) > here) continue;  // stale entry
        if (cx == gx && cy == gy) return here;
        for (int32_t k = 0; k < moves; ++k) {
            const int32_t* m = kMoves[k];
            if (!allowedMove(g, cx, cy, m)) continue;
            const int32_t x = cx + m[0], y = cy + m[1];
            const int32_t next = y + x * rows;
            if (cost[size_t(next)] >= 0 && cost[size_t(next)] <= here + 1) continue;
            cost[size_t(next)] = here + 1;
            open.push({here + 1 + estimate(x, y), next});
        }
    }
    return -1;
}

// The graph's shortest route by a plain breadth-first search, to check the A*.
int32_t breadthFirst(const MotionGrid& g, int32_t sx, int32_t sy, int32_t gx, int32_t gy, bool diagonals) {
    std::vector<int32_t> steps(size_t(g.cellCount), -1);
    std::queue<int32_t> queue;
    steps[size_t(sy + sx * g.rows)] = 0;
    queue.push(sy + sx * g.rows);
    while (!queue.empty()) {
        const int32_t c = queue.front();
        queue.pop();
        const int32_t cx = c / g.rows, cy = c % g.rows;
        if (cx == gx && cy == gy) return steps[size_t(c)];
        for (int32_t k = 0; k < (diagonals ? 8 : 4); ++k) {
            if (!allowedMove(g, cx, cy, kMoves[k])) continue;
            const int32_t next = (cy + kMoves[k][1]) + (cx + kMoves[k][0]) * g.rows;
            if (steps[size_t(next)] >= 0) continue;
            steps[size_t(next)] = steps[size_t(c)] + 1;
            queue.push(next);
        }
    }
    return -1;
}

double microseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

void run(const char* name, int32_t n, int32_t blockedPercent, bool diagonals, int32_t repeats) {
    const int32_t grid = createMotionGrid(0, 0, n, n, 1, 1);
    MotionGrid& g = *getMotionGrid(grid);
    std::mt19937 random(uint32_t(n * 100 + blockedPercent));
    for (int32_t k = 0; k < g.cellCount; ++k) g.cells[k] = int32_t(random() % 100) < blockedPercent ? -1 : 0;
    // Opposite corners, kept free with a small free patch around each.
    for (int32_t d = 0; d < 3; ++d) {
        for (int32_t e = 0; e < 3; ++e) {
            g.at(d, e) = 0;
            g.at(n - 1 - d, n - 1 - e) = 0;
        }
    }
    Path path;
    std::vector<int32_t> cost;
    double best = 1e300, bestAStar = 1e300;
    bool found = false;
    int32_t steps = -1;
    for (int32_t r = 0; r < repeats; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        found = findMotionGridPath(grid, &path, 0, 0, n - 1, n - 1, diagonals);
        auto t1 = std::chrono::steady_clock::now();
        steps = aStar(g, 0, 0, n - 1, n - 1, diagonals, cost);
        auto t2 = std::chrono::steady_clock::now();
        best = std::min(best, microseconds(t1 - t0));
        bestAStar = std::min(bestAStar, microseconds(t2 - t1));
    }
    const int32_t ours = found ? path.pointCount() - 1 : -1;
    const int32_t shortest = breadthFirst(g, 0, 0, n - 1, n - 1, diagonals);
    std::printf("%s %d %.0f %.0f %.2f\n", name, n, best, bestAStar, best / bestAStar);
    std::printf("  route steps: grid search %d, A* %d, breadth-first %d%s\n", ours, steps, shortest,
                steps != shortest  ? "  (the A* is wrong)"
                : ours == steps   ? ""
                : diagonals       ? "  (a diagonal past a labelled side cell is not taken: longer by rule)"
                                  : "  (the grid search is wrong)");
    const size_t before = allocatorCallCount();
    (void)findMotionGridPath(grid, &path, 0, 0, n - 1, n - 1, diagonals);
    const size_t searchAndPath = allocatorCallCount() - before;
    Path unused;
    const size_t before2 = allocatorCallCount();
    (void)findMotionGridPath(grid, &unused, 0, 0, 0, 0, diagonals);
    std::printf("  allocator calls per search in steady state: %zu with the path written (%d points), %zu for a "
                "search of one cell\n",
                searchAndPath, path.pointCount(), allocatorCallCount() - before2);
    destroyMotionGrid(grid);
}

// A long route: walls in every odd column with a gap alternately at the
// bottom and the top, so the only route snakes through every free column
// (about columns x rows / 2 points). The time must grow linearly with it.
void longRoute(int32_t columns, int32_t rows) {
    const int32_t grid = createMotionGrid(0, 0, columns, rows, 1, 1);
    MotionGrid& g = *getMotionGrid(grid);
    for (int32_t x = 1; x < columns; x += 2)
        for (int32_t y = 0; y < rows; ++y) g.at(x, y) = (x / 2) % 2 == 0 ? (y == rows - 1 ? 0 : -1) : (y == 0 ? 0 : -1);
    Path path;
    const auto t0 = std::chrono::steady_clock::now();
    const bool found = findMotionGridPath(grid, &path, 0, 0, columns - 1, (columns / 2) % 2 == 0 ? rows - 1 : 0, false);
    const auto t1 = std::chrono::steady_clock::now();
    std::printf("long-route %dx%d %.0f us, %s, %d points\n", columns, rows, microseconds(t1 - t0),
                found ? "found" : "NOT FOUND", path.pointCount());
    destroyMotionGrid(grid);
}

}  // namespace

int main() {
    longRoute(199, 100);
    longRoute(199, 200);
    run("blocked30", 100, 30, true, 50);
    run("blocked30", 1000, 30, true, 5);
    run("open", 1000, 0, true, 5);
    run("blocked30-straight", 100, 30, false, 50);
    run("blocked30-straight", 1000, 30, false, 5);
    return 0;
}
