// JSON decoding timed for bench/json-vs-python.
//   playform-json FILE: decodes the file's text through file_json_decode's
//     decoder five times; prints "time_ms N" (the best, decoding only; each map
//     is destroyed untimed) and "shape MAPS LISTS TEXT_BYTES SUM", a walk of the
//     last result that Python's walk of json.loads must match.
//   playform-json --calls FILE COUNT decode|encode: COUNT calls of the
//     built-in file_json_decode on the file's text (each map destroyed
//     untimed), or of file_json_encode on the map decoded from it once;
//     prints "time_ms N", the best call, and "text T", the encoded text
//     (encode only). Under callgrind a COUNT of 0 gives the start-up to take off.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

std::string fileText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// COUNT built-in calls in one direction; 0 on success.
int builtinCalls(const std::string& text, long count, bool encode) {
    Value args[1];
    Value result = Value::makeReal(0);
    args[0] = Value::make(ValueKind::Undefined);
    args[0].initString(text.c_str());
    Call call{&result, nullptr, nullptr, args};
    int32_t mapId = -1;
    if (encode) {
        fileJsonDecode(call);
        mapId = int32_t(result.real);
        if (mapId < 0) return 3;
        args[0].release();
        args[0] = Value::makeReal(mapId);
    }
    double best = 0;
    for (long k = 0; k < count; ++k) {
        const auto start = std::chrono::steady_clock::now();
        if (encode) {
            fileJsonEncode(call);
        } else {
            fileJsonDecode(call);
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        best = k == 0 ? ms : std::min(best, ms);
        if (!encode) {
            if (result.real < 0) return 3;
            destroyValueMap(int32_t(result.real));
        }
    }
    std::printf("time_ms %.3f\n", best);
    if (encode && count > 0) std::printf("text %s\n", result.stringText() ? result.stringText() : "");
    result.release();
    args[0].release();
    if (mapId >= 0) destroyValueMap(mapId);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--calls") {
        return builtinCalls(fileText(argv[2]), std::atol(argv[3]), std::string(argv[4]) == "encode");
    }
    if (argc < 2) return 2;
    const std::string text = fileText(argv[1]);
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
