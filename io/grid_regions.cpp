/*
 * Combines values into grid cells and scans cells for sums, means, extremes and matches, over a
 * rectangle, a disk or a region of another grid; it also sorts rows and shuffles cells. One walker
 * for rectangles and one for disks clip the shape to the grid and hand each covered cell to a
 * callback, and the queries are small callbacks over these walks. Writes over a shape end in
 * combineCellValues, which holds the rules for strings and reals. Cells lie row by row in one
 * array and own their contents, so a value is either copied and released or moved as bytes.
 */
#include "io/grid_regions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "io/value_containers.h"
#include "vm/argument_readers.h"
#include "vm/builtins/well_random.h"
#include "vm/value_compare.h"

bool gridAccessChecking = true;

namespace {

bool isExactString(const Value& v) { return v.kindWord == uint32_t(ValueKind::String); }

// The real the real-argument reader makes of a value (raising its error for a kind it refuses).
double asReal(const Value& v) { return getArgDouble(&v, 0); }

// The cell becomes a copy of value; value may be the cell itself.
void copyIntoCell(Value& cell, const Value& value) {
    if (&cell == &value) return;
    Value copy;
    // The copy is taken before the cell lets go of its old content, so a value reachable only
    // through that content is still intact when it is read.
    copyValue(copy, value);
    cell.release();
    // Ownership passes from the local to the cell here, which is why copy is not released
    // afterwards.
    relocateValues(&cell, &copy, 1);
}

// The number arrives already worked out, so callers may compute it from the cell's old content
// before that content is released here.
void setReal(Value& cell, double d) {
    cell.release();
    cell = Value::makeReal(d);
}

// The joined text cut to the limit; the cut never splits a UTF-8 character.
std::string joinedText(const char* a, const char* b) {
    std::string s = std::string(a ? a : "") + (b ? b : "");
    if (s.size() > GridJoinedTextLimit) {
        // s[cut] is the first byte to be dropped. If a three-byte character sits at 1022 to 1024,
        // s[1023] is a continuation byte, so cut steps back to the lead byte at 1022 and 1022
        // bytes remain.
        size_t cut = GridJoinedTextLimit;
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0u) == 0x80u) --cut;
        s.resize(cut);
    }
    return s;
}

// The clipped columns and rows of a rectangle; empty when lo > hi.
struct Span {
    int32_t lo, hi;
};

// The corners may come in either order and both ends are inclusive. With size 5, the pair 7 and -2
// gives 0 to 4, while 6 and 9 gives lo 6 and hi 4, which the loops treat as empty.
Span clipSpan(int32_t a, int32_t b, int32_t size) {
    return {std::max(0, std::min(a, b)), std::min(size - 1, std::max(a, b))};
}

// Calls f(x, y, cell) over the rectangle in visiting order until f answers true.
template <typename F>
void forEachRegionCell(const ValueGrid& g, int32_t x1, int32_t y1, int32_t x2, int32_t y2, F&& f) {
    if (!g.cells) return;
    const Span xs = clipSpan(x1, x2, g.width), ys = clipSpan(y1, y2, g.height);
    // Columns are the outer loop although cells are stored by rows, so among equal cells the
    // lowest x comes first, then the lowest y. The extreme and find scans depend on this order. In
    // a grid 10 wide, cell (3, 2) is at index 23.
    for (int32_t x = xs.lo; x <= xs.hi; ++x) {
        for (int32_t y = ys.lo; y <= ys.hi; ++y) {
            if (f(x, y, g.cells[int64_t(x) + int64_t(y) * g.width])) return;
        }
    }
}

// The disk's bounding square clipped to 0 .. size - 1, worked out in doubles
// so no huge or negative radius overflows; empty when lo > hi.
Span diskSpan(double centre, double r, int32_t size) {
    // The square may be slightly too wide, as the distance test in the walk drops the excess:
    // centre 2.5 with radius 1 gives 1 to 3, and column 1, at distance 1.5, is then refused.
    double lo = std::floor(centre - r), hi = std::floor(centre + r);
    if (lo < 0) lo = 0;
    if (hi > double(size) - 1) hi = double(size) - 1;
    if (!(lo <= hi)) return {0, -1};
    // The conversion must stay after the clipping, because turning a double outside the int32
    // range into an int32 is undefined.
    return {int32_t(lo), int32_t(hi)};
}

// Calls f(x, y, cell) over the disk in visiting order until f answers true. A
// centre or radius that is not finite covers nothing.
template <typename F>
void forEachDiskCell(const ValueGrid& g, double cx, double cy, double r, F&& f) {
    if (!g.cells || !std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(r)) return;
    const Span xs = diskSpan(cx, r, g.width), ys = diskSpan(cy, r, g.height);
    const double r2 = r * r;
    for (int32_t x = xs.lo; x <= xs.hi; ++x) {
        for (int32_t y = ys.lo; y <= ys.hi; ++y) {
            const double ddx = x - cx, ddy = y - cy;
            // Distance is measured to the cell's whole-number coordinates and the rim counts as
            // inside. Radius 1 around (3, 3) covers that cell and its four direct neighbours; (2,
            // 2) has squared distance 2 and is left out.
            if (ddx * ddx + ddy * ddy <= r2 && f(x, y, g.cells[int64_t(x) + int64_t(y) * g.width])) return;
        }
    }
}

// The largest (sign 1) or smallest (sign -1) cell a walk visits; the first of
// equal cells wins. A string meeting a non-string raises one warning per scan.
template <typename Walk>
void extremeCell(Value& result, int32_t sign, Walk&& walk) {
    // Points into the grid during the walk, so only the final winner is copied.
    const Value* candidate = nullptr;
    bool mixed = false;
    walk([&](int32_t, int32_t, const Value& c) {
        if (!candidate) {
            candidate = &c;
            return false;
        }
        const bool candidateText = candidate->is(ValueKind::String), cellText = c.is(ValueKind::String);
        // With checking on, either order of string and non-string counts as mixed; with it off,
        // only a string met while the candidate is a non-string does. A string candidate followed
        // by 5 therefore warns only in the checked form.
        if (gridAccessChecking ? candidateText != cellText : !candidateText && cellText) mixed = true;
        const int32_t order = compareValues(*candidate, c, containerPrecision);
        // Both tests are strict, so an equal cell never replaces the earlier candidate.
        if (sign > 0 ? order < 0 : order > 0) candidate = &c;
        return false;
    });
    // A walk that visits no cell leaves result as the caller passed it.
    if (!candidate) return;
    if (mixed) {
        debugErrorStream.print("%s: the cells compared mix strings and numbers\n", currentBuiltinName());
    }
    copyIntoCell(result, *candidate);
}

struct Found {
    double x = GridNotFound, y = GridNotFound;
    bool found = false;
};

template <typename Walk>
Found findCell(const Value& value, Walk&& walk) {
    Found f;
    walk([&](int32_t x, int32_t y, const Value& c) {
        // Equality is judged with containerPrecision, and the first match ends the walk. Without a
        // match, both coordinates keep GridNotFound.
        if (compareValues(c, value, containerPrecision) != 0) return false;
        f = {double(x), double(y), true};
        return true;
    });
    return f;
}

// The sum and count of the plain reals (kind word exactly Real) a walk visits.
template <typename Walk>
std::pair<double, int64_t> plainRealSum(Walk&& walk) {
    double sum = 0;
    int64_t n = 0;
    walk([&](int32_t, int32_t, const Value& c) {
        // Other kinds are skipped, not converted, and do not count towards n. Cells 2, "7" and 4
        // give sum 6 and count 2, hence a mean of 3.
        if (c.kindWord == uint32_t(ValueKind::Real)) {
            sum += c.real;
            ++n;
        }
        return false;
    });
    return {sum, n};
}

}  // namespace

void combineCellValues(GridCombineMode mode, Value& cell, const Value& value) {
    switch (mode) {
        case GridCombineMode::Set:
            copyIntoCell(cell, value);
            return;
        case GridCombineMode::Add:
            if (isExactString(cell) && isExactString(value)) {
                // The joined text is complete in its own buffer before setString replaces the text
                // it was built from.
                cell.setString(joinedText(cell.stringText(), value.stringText()).c_str());
            } else if (isExactString(cell) || isExactString(value)) {
                copyIntoCell(cell, value);
            } else {
                // Both operands are read before setReal releases the cell, and value is read
                // first, so its error is the first raised if the reader refuses both.
                const double v = asReal(value);
                setReal(cell, v + asReal(cell));
            }
            return;
        case GridCombineMode::Multiply:
            if (isExactString(cell) || isExactString(value)) return;
            {
                const double v = asReal(value);
                setReal(cell, v * asReal(cell));
            }
            return;
    }
}

void ValueGrid::combineCell(int32_t gridId, GridCombineMode mode, int32_t x, int32_t y, const Value& value) {
    // A single cell outside the grid is logged and nothing is written, whereas the rectangle and
    // disk forms clip silently.
    if (Value* cell = cellAt(x, y)) return combineCellValues(mode, *cell, value);
    debugErrorStream.print("%s: cell (%d, %d) is outside grid %d of %d x %d cells\n", currentBuiltinName(), int(x),
                           int(y), int(gridId), int(width), int(height));
}

void ValueGrid::combineRegion(GridCombineMode mode, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                              const Value& value) {
    // Without the copy, adding the first cell of a row 2, 3 to the whole row would change the
    // addend on the way: the first cell becomes 4 and the second 7 instead of 5.
    Value copy;  // value may be one of the cells
    copyValue(copy, value);
    forEachRegionCell(*this, x1, y1, x2, y2, [&](int32_t, int32_t, Value& c) {
        combineCellValues(mode, c, copy);
        return false;
    });
    copy.release();
}

void ValueGrid::combineDisk(GridCombineMode mode, double cx, double cy, double r, const Value& value) {
    Value copy;
    copyValue(copy, value);
    forEachDiskCell(*this, cx, cy, r, [&](int32_t, int32_t, Value& c) {
        combineCellValues(mode, c, copy);
        return false;
    });
    // A Value local is not released by leaving scope, so each copyValue into one needs this
    // matching call.
    copy.release();
}

void ValueGrid::combineRegionFromGrid(GridCombineMode mode, const ValueGrid& source, int32_t x1, int32_t y1,
                                      int32_t x2, int32_t y2, int32_t dx, int32_t dy) {
    // 64-bit throughout: the shifts and clips below may pass the int32 range.
    int64_t sx0 = std::max(0, std::min(x1, x2)), sx1 = std::min(int64_t(source.width) - 1, int64_t(std::max(x1, x2)));
    int64_t sy0 = std::max(0, std::min(y1, y2)), sy1 = std::min(int64_t(source.height) - 1, int64_t(std::max(y1, y2)));
    int64_t tx = dx, ty = dy;
    // A negative target drops the leading source columns that would land left of the grid. Copying
    // columns 2 to 6 to target -1 in a grid 3 wide moves sx0 to 3 and tx to 0; the right-hand clip
    // below then sets sx1 to 5, so columns 3 to 5 land on 0 to 2.
    if (tx < 0) {
        sx0 -= tx;
        tx = 0;
    }
    if (ty < 0) {
        sy0 -= ty;
        ty = 0;
    }
    if (tx + (sx1 - sx0) > int64_t(width) - 1) sx1 = int64_t(width) - 1 - tx + sx0;
    if (ty + (sy1 - sy0) > int64_t(height) - 1) sy1 = int64_t(height) - 1 - ty + sy0;
    if (sx0 > sx1 || sy0 > sy1) return;
    // Walk away from the destination, so an overlapping copy within one grid
    // reads each source cell before it is written.
    const bool leftward = sx0 < tx, upward = sy0 < ty;
    // When columns 0 to 2 go to 1 to 3 of the same grid, i runs 2, 1, 0, so column 1 is read
    // before column 0 is written over it. With no shift in x, the order of rows does the same job.
    for (int64_t k = 0; k <= sx1 - sx0; ++k) {
        const int64_t i = leftward ? sx1 - k : sx0 + k;
        for (int64_t m = 0; m <= sy1 - sy0; ++m) {
            const int64_t j = upward ? sy1 - m : sy0 + m;
            const int64_t x = tx + i - sx0, y = ty + j - sy0;
            // The clips above already keep the indices in range; what this test adds is that a
            // grid without cells is neither read nor written.
            if (i < 0 || j < 0 || i >= source.width || j >= source.height || x < 0 || y < 0 || x >= width ||
                y >= height || !source.cells || !cells) {
                continue;
            }
            combineCellValues(mode, cells[x + y * width], source.cells[i + j * source.width]);
        }
    }
}

double ValueGrid::regionSum(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
    double sum = 0;
    forEachRegionCell(*this, x1, y1, x2, y2, [&](int32_t, int32_t, const Value& c) {
        // Each visited cell goes through the real-argument reader, so a refused kind raises its
        // error here, while regionMean and diskSum skip everything but plain reals.
        sum += asReal(c);
        return false;
    });
    return sum;
}

double ValueGrid::regionMean(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
    auto [sum, n] = plainRealSum([&](auto&& f) { forEachRegionCell(*this, x1, y1, x2, y2, f); });
    // A region without plain reals gives 0 instead of dividing by zero.
    return n ? sum / double(n) : 0.0;
}

double ValueGrid::diskSum(double cx, double cy, double r) const {
    return plainRealSum([&](auto&& f) { forEachDiskCell(*this, cx, cy, r, f); }).first;
}

double ValueGrid::diskMean(double cx, double cy, double r) const {
    auto [sum, n] = plainRealSum([&](auto&& f) { forEachDiskCell(*this, cx, cy, r, f); });
    return n ? sum / double(n) : 0.0;
}

void ValueGrid::regionMax(Value& result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
    extremeCell(result, 1, [&](auto&& f) { forEachRegionCell(*this, x1, y1, x2, y2, f); });
}

void ValueGrid::regionMin(Value& result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
    extremeCell(result, -1, [&](auto&& f) { forEachRegionCell(*this, x1, y1, x2, y2, f); });
}

void ValueGrid::diskMax(Value& result, double cx, double cy, double r) const {
    extremeCell(result, 1, [&](auto&& f) { forEachDiskCell(*this, cx, cy, r, f); });
}

void ValueGrid::diskMin(Value& result, double cx, double cy, double r) const {
    extremeCell(result, -1, [&](auto&& f) { forEachDiskCell(*this, cx, cy, r, f); });
}

bool ValueGrid::regionContains(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const Value& value) const {
    return findCell(value, [&](auto&& f) { forEachRegionCell(*this, x1, y1, x2, y2, f); }).found;
}

double ValueGrid::regionFindX(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const Value& value) const {
    // The x and y finds are separate scans; they describe the same cell because both stop at the
    // first match in the same visiting order, provided the grid is not changed between them.
    return findCell(value, [&](auto&& f) { forEachRegionCell(*this, x1, y1, x2, y2, f); }).x;
}

double ValueGrid::regionFindY(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const Value& value) const {
    return findCell(value, [&](auto&& f) { forEachRegionCell(*this, x1, y1, x2, y2, f); }).y;
}

bool ValueGrid::diskContains(double cx, double cy, double r, const Value& value) const {
    return findCell(value, [&](auto&& f) { forEachDiskCell(*this, cx, cy, r, f); }).found;
}

double ValueGrid::diskFindX(double cx, double cy, double r, const Value& value) const {
    return findCell(value, [&](auto&& f) { forEachDiskCell(*this, cx, cy, r, f); }).x;
}

double ValueGrid::diskFindY(double cx, double cy, double r, const Value& value) const {
    return findCell(value, [&](auto&& f) { forEachDiskCell(*this, cx, cy, r, f); }).y;
}

void ValueGrid::sortByColumn(int32_t column, int32_t direction) {
    if (column < 0 || column >= width || height < 2 || !cells) return;
    // Row numbers are sorted, not rows: order[i] names the old row that ends up in row i. Keys 5,
    // 1, 3 sorted upwards give 1, 2, 0.
    std::vector<int32_t> order(static_cast<size_t>(height));
    for (int32_t i = 0; i < height; ++i) order[size_t(i)] = i;
    // A merge sort: compareValues with a precision is not transitive, and a
    // merge sort stays inside the array whatever the comparison answers.
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        const Value& ka = cells[int64_t(column) + int64_t(a) * width];
        const Value& kb = cells[int64_t(column) + int64_t(b) * width];
        // A positive direction sorts upwards and a negative one downwards. With 0 no row comes
        // before another, and the stable sort keeps the rows as they were, as it does for equal
        // keys.
        return compareValues(ka, kb, containerPrecision) * direction < 0;
    });
    // Rows move whole, as bytes: no value is copied or released.
    const size_t rowBytes = size_t(width) * sizeof(Value), bytes = size_t(cellCount()) * sizeof(Value);
    auto* snapshot = static_cast<unsigned char*>(std::malloc(bytes));
    if (!snapshot) {
        // No cell has been touched yet, so a failed allocation leaves the grid whole and unsorted.
        containerOutOfMemory("a grid being sorted");
        return;
    }
    std::memcpy(snapshot, static_cast<const void*>(cells), bytes);
    // Rows are overwritten in place, so they must be read from the snapshot; a row still needed
    // later may already be gone from cells.
    for (int32_t i = 0; i < height; ++i) {
        std::memcpy(static_cast<void*>(&cells[int64_t(i) * width]), snapshot + size_t(order[size_t(i)]) * rowBytes,
                    rowBytes);
    }
    // Only the raw bytes are freed. The values in them now belong to the rearranged cells and must
    // not be released.
    std::free(snapshot);
}

void ValueGrid::shuffle() {
    if (!cells) return;
    // Eight swaps per cell, so a 3 by 2 grid makes 48. A grid with no columns or rows makes none,
    // and randomInt is never asked for a range of 0.
    const int64_t swaps = int64_t(width) * height * 8;
    for (int64_t s = 0; s < swaps; ++s) {
        const int32_t x1 = randomInt(width), x2 = randomInt(width);
        const int32_t y1 = randomInt(height), y2 = randomInt(height);
        // All four numbers are drawn before this test, so a skipped swap uses up as much of the
        // random sequence as a real one. Skipping also avoids a memcpy of a cell onto itself.
        if (x1 == x2 && y1 == y2) continue;
        Value& a = cells[int64_t(x1) + int64_t(y1) * width];
        Value& b = cells[int64_t(x2) + int64_t(y2) * width];
        Value t;
        // The three byte copies exchange ownership without copying contents, so t must not be
        // released.
        std::memcpy(static_cast<void*>(&t), &a, sizeof(Value));
        std::memcpy(static_cast<void*>(&a), &b, sizeof(Value));
        std::memcpy(static_cast<void*>(&b), &t, sizeof(Value));
    }
}
