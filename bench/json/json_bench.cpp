// JSON decoding timed for bench/json-vs-python.
//   playform-json FILE: decodes the file's text through file_json_decode's
//     decoder five times; prints "time_ms N" (the best, decoding only; each map
//     is destroyed untimed) and "shape MAPS LISTS TEXT_BYTES SUM", a walk of the
//     last result that Python's walk of json.loads must match.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "io/container_tables.h"
#include "io/json_maps.h"
#include "io/value_containers.h"

namespace {

struct Shape {
    long long maps = 0, lists = 0, textBytes = 0;
    double sum = 0;
};

void walk(const Value& v, Shape& shape);

void walkMap(int32_t id, Shape& shape) {
    ++shape.maps;
    ValueMapIterator it;
    for (ValueMapEntry* e = it.init(*getMap(id)); e; e = it.next()) {
        shape.textBytes += e->key.str ? e->key.str->length : 0;
        walk(e->value, shape);
    }
}

void walk(const Value& v, Shape& shape) {
    ContainerKind kind;
    int32_t id;
    if (nestedChildOf(v, kind, id)) {
        if (kind == ContainerKind::Map) {
            walkMap(id, shape);
        } else {
            ++shape.lists;
            const ValueList& list = *getList(id);
            for (int32_t i = 0; i < list.length; ++i) walk(list.items[i], shape);
        }
    } else if (v.is(ValueKind::String)) {
        shape.textBytes += v.str ? v.str->length : 0;
    } else {
        shape.sum += v.real;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    double best = 1e300;
    int32_t id = -1;
    for (int run = 0; run < 5; ++run) {
        if (id >= 0) destroyValueMap(id);
        const auto start = std::chrono::steady_clock::now();
        id = decodeJsonTextToMap(text);
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    if (id < 0) return 3;
    Shape shape;
    walkMap(id, shape);
    std::printf("time_ms %.3f\nshape %lld %lld %lld %.6g\n", best, shape.maps, shape.lists, shape.textBytes,
                shape.sum);
    return 0;
}
