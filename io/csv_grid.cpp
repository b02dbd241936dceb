#include "io/csv_grid.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "io/container_tables.h"
#include "io/decode_budgets.h"
#include "io/recent_strings.h"
#include "io/value_containers.h"

namespace {

// A grid may hold this many cells per byte of its file (short rows under a long
// first line leave cells empty), and this many cells whatever the file's size.
constexpr int64_t CellsPerFileByte = 16;
constexpr int64_t CellsForAnyFile = 65536;

// Whether a grid of that many cells from a text of that size stays within the
// file-size bound and the grid budget; a log line names the bound it passes.
bool gridWithinBounds(int64_t columns, int64_t rows, size_t textSize) {
    const int64_t cells = columns * rows;  // both below 2^31
    const int64_t fileBound = std::max(int64_t(textSize) * CellsPerFileByte, CellsForAnyFile);
    const int64_t budget = textDecodeBudgets.csvGrid;
    if (cells > fileBound) {
        debugErrorStream.print("file_load_csv: a grid of %lld x %lld cells from a file of %zu bytes would pass %lld "
                               "cells per byte of the file; no grid\n",
                               static_cast<long long>(columns), static_cast<long long>(rows), textSize,
                               static_cast<long long>(CellsPerFileByte));
        return false;
    }
    if (cells > budget / int64_t(sizeof(Value))) {
        debugErrorStream.print("file_load_csv: a grid of %lld x %lld cells would pass the grid budget of %lld bytes "
                               "(%s); no grid\n",
                               static_cast<long long>(columns), static_cast<long long>(rows),
                               static_cast<long long>(budget), kCsvGridBudgetKey);
        return false;
    }
    return true;
}

// Calls onLine with each line of the text: each CR, LF or CR LF ends one; text
// after the last line end is one more line when it is not empty.
template <typename OnLine>
void walkLines(std::string_view text, OnLine&& onLine) {
    size_t start = 0, i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            onLine(text.substr(start, i - start));
            i += c == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) onLine(text.substr(start));
}

// Walks one line's fields: a quote opens a quoted part at the start of a field
// and closes it only before a comma or the line end; other quotes are dropped
// the first time and kept the second, pairing across the fields of the line.
template <typename OnField>
void walkFields(std::string_view line, std::string& field, OnField&& onField) {
    field.clear();
    bool quoted = false, strayPending = false, fieldStart = true;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            if (!quoted && fieldStart) {
                quoted = true;
            } else if (quoted && (i + 1 == line.size() || line[i + 1] == ',')) {
                quoted = false;
            } else {
                if (strayPending) field += '"';
                strayPending = !strayPending;
            }
            fieldStart = false;
        } else if (c == ',' && !quoted) {
            onField(field);
            field.clear();
            fieldStart = true;
        } else {
            // Copy the run of plain bytes up to the next quote or comma at once.
            size_t end = i + 1;
            while (end < line.size() && line[end] != '"' && line[end] != ',') ++end;
            field.append(line.data() + i, end - i);
            i = end - 1;
            fieldStart = false;
        }
    }
    onField(field);
}

}  // namespace

int32_t loadCsvTextIntoGrid(std::string_view text) {
    int64_t lineCount = 0;
    std::string_view firstLine;
    walkLines(text, [&](std::string_view line) {
        if (lineCount++ == 0) firstLine = line;
    });
    if (lineCount == 0) return -1;
    std::string field;
    int64_t columns = 0;
    walkFields(firstLine, field, [&](const std::string&) { ++columns; });
    if (columns > INT32_MAX || lineCount > INT32_MAX || columns * lineCount > INT32_MAX) return -1;
    if (!gridWithinBounds(columns, lineCount, text.size())) return -1;
    const int32_t id = createValueGrid(int32_t(columns), int32_t(lineCount));
    ValueGrid* grid = getGrid(id);
    if (!grid) return -1;
    RecentStrings recent;
    int32_t row = 0;
    walkLines(text, [&](std::string_view line) {
        // An empty line leaves its row of Real 0 cells.
        if (!line.empty()) {
            int32_t column = 0;
            walkFields(line, field, [&](const std::string& value) {
                if (column < columns) {
                    // The fresh grid's cell is Real 0 and written once: it is set
                    // without reading it, so its untouched page is faulted in once.
                    if (RefString* record = recent.get(value)) {
                        Value* cell = grid->cellAt(column, row);
                        cell->str = record;  // the reference get took
                        cell->flags = 0;
                        cell->kindWord = uint32_t(ValueKind::String);
                    }
                }
                ++column;
            });
        }
        ++row;
    });
    return id;
}

int32_t loadCsvIntoGrid(std::string_view name) {
    std::optional<std::vector<uint8_t>> bytes;
    if (saveFileExists(name)) {
        bytes = readSaveFile(name);
    } else if (bundleFileExists(name)) {
        bytes = readBundleFile(name);
    }
    if (!bytes || bytes->empty()) return -1;
    return loadCsvTextIntoGrid(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}
