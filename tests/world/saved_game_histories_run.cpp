// The longer run of the saved-game histories (tests/world/saved_game_histories.h):
// seeds from a first one, each a history with round trips, until the count or
// the first difference, which it prints with the seed and the actions.
//   saved_game_histories_run [first seed] [seeds] [actions per history] [round trips]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/debug_output.h"
#include "tests/world/saved_game_histories.h"
#include "world/instances/instance_scope.h"

int main(int argc, char** argv) {
    auto number = [&](int at, unsigned long fallback) {
        return argc > at ? std::strtoul(argv[at], nullptr, 10) : fallback;
    };
    const auto first = uint32_t(number(1, 1000));
    const auto seeds = uint32_t(number(2, 200));
    const auto actions = int32_t(number(3, 600));
    const auto trips = int32_t(number(4, 12));
    installInstanceScope();
    // The runtime's messages (a refused load says why) go to standard error.
    debuggerCaptureOn = true;
    appendDebuggerCapture = [](const char* text) { std::fputs(text ? text : "", stderr); };
    uint64_t total = 0;
    for (uint32_t seed = first; seed < first + seeds; ++seed) {
        saved_game_histories::HistoryGame game;
        std::string error;
        if (!game.start(error)) {
            std::fprintf(stderr, "the game did not start: %s\n", error.c_str());
            return 2;
        }
        saved_game_histories::History history(seed);
        const std::string failure = history.run(actions, trips);
        total += uint64_t(history.actionCount());
        game.finish();
        if (!failure.empty()) {
            std::printf("seed %u: %s\n", seed, failure.c_str());
            return 1;
        }
    }
    std::printf("%u histories (seeds %u to %u), %llu actions, %u round trips: no difference\n", seeds, first,
                first + seeds - 1, static_cast<unsigned long long>(total), seeds * uint32_t(trips));
    return 0;
}
