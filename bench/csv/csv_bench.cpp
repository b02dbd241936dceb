// CSV loading and the list text form, timed for bench/csv-vs-python.
//   playform-csv csv FILE CELLS_OUT: loads FILE (in the save area) through the
//     file_load_csv built-in; prints "time_ms N" and writes every cell, one row a
//     line, fields as hex separated by spaces.
//   playform-csv list N TEXT_OUT: builds the mixed list of N items, writes its text
//     form and reads it back; prints "write_ms N" and "read_ms N" (best of 5) and
//     writes the text.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "io/container_tables.h"
#include "io/file_builtins.h"
#include "io/value_containers.h"
#include "vm/builtin_registry.h"

namespace {

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string hex(const char* text) {
    static const char Digits[] = "0123456789abcdef";
    std::string out;
    for (const char* p = text; *p; ++p) {
        out += Digits[uint8_t(*p) >> 4];
        out += Digits[uint8_t(*p) & 15];
    }
    return out.empty() ? "." : out;
}

int runCsv(const char* file, const char* cellsOut) {
    registerFileBuiltins();
    FunctionId index;
    if (!findFunctionIndex("file_load_csv", &index)) return 2;
    double best = 1e300;
    int32_t id = -1;
    for (int run = 0; run < 5; ++run) {
        if (id >= 0) destroyValueGrid(id);
        Value name = Value::make(ValueKind::Undefined);
        name.initString(file);
        Value* args[] = {&name};
        Value result = Value::make(ValueKind::Undefined);
        auto start = std::chrono::steady_clock::now();
        callBuiltinByIndex(nullptr, nullptr, &result, 1, index, args);
        best = std::min(best, msSince(start));
        id = int32_t(result.real);
        name.release();
    }
    ValueGrid* grid = getGrid(id);
    if (!grid) return 3;
    std::ofstream out(cellsOut);
    for (int32_t y = 0; y < grid->height; ++y) {
        for (int32_t x = 0; x < grid->width; ++x) {
            const Value* v = grid->cellAt(x, y);
            out << (x ? " " : "") << (v->is(ValueKind::String) ? hex(v->stringText() ? v->stringText() : "") : "0");
        }
        out << '\n';
    }
    std::printf("time_ms %.3f\n", best);
    return 0;
}

int runList(int n, const char* textOut) {
    ValueList list;
    Value text = Value::make(ValueKind::Undefined);
    for (int i = 0; i < n; ++i) {
        if (i % 3 == 1) {
            text.setString(("item" + std::to_string(i)).c_str());
            list.add(text);
        } else if (i % 3 == 2) {
            list.add(Value::makeInt32(i));
        } else {
            list.add(Value::makeReal(i * 0.5));
        }
    }
    text.release();
    double bestWrite = 1e300, bestRead = 1e300;
    std::string written;
    for (int run = 0; run < 5; ++run) {
        auto start = std::chrono::steady_clock::now();
        written = list.writeText();
        bestWrite = std::min(bestWrite, msSince(start));
        ValueList back;
        start = std::chrono::steady_clock::now();
        if (!back.readText(written.c_str(), false)) return 3;
        bestRead = std::min(bestRead, msSince(start));
        if (back.size() != n) return 4;
    }
    std::ofstream(textOut) << written;
    std::printf("write_ms %.3f\nread_ms %.3f\n", bestWrite, bestRead);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "csv") return runCsv(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "list") return runList(std::atoi(argv[2]), argv[3]);
    std::fprintf(stderr, "usage: playform-csv csv FILE CELLS_OUT | list N TEXT_OUT\n");
    return 2;
}
