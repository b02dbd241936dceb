#include "io/csv_grid.h"

#include <optional>
#include <string>
#include <vector>

#include "base/path_layer.h"
#include "io/container_tables.h"
#include "io/value_containers.h"

namespace {

// The lines of the text: each CR, LF or CR LF ends one; text after the last line
// end is one more line when it is not empty.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0, i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(text.substr(start, i - start));
            i += c == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Walks one line's fields: a quote opens a quoted part at the start of a field
// and closes it only before a comma or the line end; other quotes are dropped
// the first time and kept the second, pairing across the fields of the line.
template <typename OnField>
void walkFields(std::string_view line, OnField&& onField) {
    std::string field;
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
            field += c;
            fieldStart = false;
        }
    }
    onField(field);
}

}  // namespace

int32_t loadCsvTextIntoGrid(std::string_view text) {
    std::vector<std::string_view> lines = splitLines(text);
    if (lines.empty()) return -1;
    int64_t columns = 0;
    walkFields(lines[0], [&](const std::string&) { ++columns; });
    if (columns > INT32_MAX || int64_t(lines.size()) > INT32_MAX || columns * int64_t(lines.size()) > INT32_MAX) {
        return -1;
    }
    const int32_t id = createValueGrid(int32_t(columns), int32_t(lines.size()));
    ValueGrid* grid = getGrid(id);
    if (!grid) return -1;
    Value cell = Value::make(ValueKind::Undefined);
    for (size_t row = 0; row < lines.size(); ++row) {
        // An empty line leaves its row of Real 0 cells.
        if (lines[row].empty()) continue;
        int32_t column = 0;
        walkFields(lines[row], [&](const std::string& field) {
            if (column < columns) {
                cell.setString(field.c_str());
                grid->setCell(column, int32_t(row), cell);
            }
            ++column;
        });
    }
    cell.release();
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
