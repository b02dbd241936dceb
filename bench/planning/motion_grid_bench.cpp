// Route search on motion grids against a plain A* over the same cells (binary
// heap, the same neighbour and corner rules, unit costs, Chebyshev heuristic).
// One line per grid: NAME N PLAYFORM_US ASTAR_US RATIO, each time the best of
// several runs; then allocator calls per search once the queue has grown.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <queue>
#include <random>
#include <vector>

#include "bench/support/counting_allocator.h"
#include "data/path.h"
#include "world/collision/motion_grid.h"

namespace {

// Cells in steps from start to goal; -1 when unreachable.
int32_t aStar(const MotionGrid& g, int32_t sx, int32_t sy, int32_t gx, int32_t gy, std::vector<int32_t>& cost) {
    const int32_t rows = g.rows, cols = g.columns;
    cost.assign(size_t(g.cellCount), -1);
    auto free = [&](int32_t x, int32_t y) {
        return x >= 0 && y >= 0 && x < cols && y < rows && g.cells[y + int64_t(x) * rows] == 0;
    };
    using Item = std::pair<int32_t, int32_t>;  // f, cell
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> open;
    cost[size_t(sy + sx * rows)] = 0;
    open.push({std::max(std::abs(gx - sx), std::abs(gy - sy)), sy + sx * rows});
    static const int32_t kMoves[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, 1}, {-1, -1}, {1, 1}, {1, -1}};
    while (!open.empty()) {
        const auto [f, c] = open.top();
        open.pop();
        const int32_t cx = c / rows, cy = c % rows, here = cost[size_t(c)];
        if (f - std::max(std::abs(gx - cx), std::abs(gy - cy)) > here) continue;  // stale entry
        if (cx == gx && cy == gy) return here;
        for (const auto& m : kMoves) {
            const int32_t x = cx + m[0], y = cy + m[1];
            if (!free(x, y)) continue;
            if (m[0] != 0 && m[1] != 0 && !(free(cx + m[0], cy) && free(cx, cy + m[1]))) continue;
            const int32_t k = y + x * rows;
            if (cost[size_t(k)] >= 0 && cost[size_t(k)] <= here + 1) continue;
            cost[size_t(k)] = here + 1;
            open.push({here + 1 + std::max(std::abs(gx - x), std::abs(gy - y)), k});
        }
    }
    return -1;
}

double microseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

void run(const char* name, int32_t n, int32_t blockedPercent, int32_t repeats) {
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
        found = findMotionGridPath(grid, &path, 0, 0, n - 1, n - 1, true);
        auto t1 = std::chrono::steady_clock::now();
        steps = aStar(g, 0, 0, n - 1, n - 1, cost);
        auto t2 = std::chrono::steady_clock::now();
        best = std::min(best, microseconds(t1 - t0));
        bestAStar = std::min(bestAStar, microseconds(t2 - t1));
    }
    const int32_t ours = found ? path.pointCount() - 1 : -1;
    std::printf("%s %d %.0f %.0f %.2f%s\n", name, n, best, bestAStar, best / bestAStar,
                ours == steps ? "" : "  (the two disagree on the route's length)");
    const size_t before = allocatorCallCount();
    (void)findMotionGridPath(grid, &path, 0, 0, n - 1, n - 1, true);
    const size_t searchAndPath = allocatorCallCount() - before;
    Path unused;
    const size_t before2 = allocatorCallCount();
    (void)findMotionGridPath(grid, &unused, 0, 0, 0, 0, true);
    std::printf("  allocator calls per search in steady state: %zu with the path written (%d points), %zu for a "
                "search of one cell\n",
                searchAndPath, path.pointCount(), allocatorCallCount() - before2);
    destroyMotionGrid(grid);
}

}  // namespace

int main() {
    run("blocked30", 100, 30, 50);
    run("blocked30", 1000, 30, 5);
    run("open", 1000, 0, 5);
    return 0;
}
