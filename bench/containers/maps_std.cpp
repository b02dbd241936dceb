// The map lines of bench/maps-vs-python over std::unordered_map: the work of
// maps.game.txt, key for key (double keys for numbers, std::string keys for
// text). Run as playform-maps-std KIND [LAST] (KIND num or text): prints
// "set_ms S get_ms G checksum C" (wall-clock milliseconds of each phase).
// LAST (keys, set or get) stops after that phase, for counting instructions
// phase by phase.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int N = 1000000;

double key(int i) { return double((int64_t(i) * 7919) % 1000003); }

double millisecondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

template <typename Key>
int run(const std::vector<Key>& keys, const std::string& last) {
    if (last == "keys") return 0;
    std::unordered_map<Key, double> m;
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < N; ++i) m[keys[size_t(i)]] = i;
    const double setMs = millisecondsSince(started);
    if (last == "set") return 0;
    started = std::chrono::steady_clock::now();
    double s = 0;
    for (int i = 0; i < N; ++i) s += m.find(keys[size_t(i)])->second;
    const double getMs = millisecondsSince(started);
    std::printf("set_ms %.3f get_ms %.3f checksum %.0f\n", setMs, getMs, s);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string last = argc == 3 ? argv[2] : "get";
    if ((argc == 2 || argc == 3) && std::strcmp(argv[1], "num") == 0) {
        std::vector<double> keys;
        for (int i = 0; i < N; ++i) keys.push_back(key(i));
        return run(keys, last);
    }
    if ((argc == 2 || argc == 3) && std::strcmp(argv[1], "text") == 0) {
        std::vector<std::string> keys;
        for (int i = 0; i < N; ++i) keys.push_back("k" + std::to_string(int64_t(key(i))));
        return run(keys, last);
    }
    std::fprintf(stderr, "usage: playform-maps-std num|text [keys|set|get]\n");
    return 2;
}
