// Build-time growth of the data-file builder and the INI reader: games of
// 10,000 and 100,000 labels, branches, code entries and globals, and INI texts
// of 6,400 and 64,000 entries. Linear building takes about ten times as long
// for the larger of each pair.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "io/ini_file.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"

namespace {

// Each label starts a block that pushes 1 and pops it again, and no instruction refers to the
// labels, so n scales label definitions and plain instructions without any branches to resolve.
std::string labelsGame(int n) {
    std::string text = "code main\n";
    for (int k = 0; k < n; ++k) text += "l" + std::to_string(k) + ":\n    pushi.e 1\n    popz.i\n";
    return text + "    exit.i\nend\nscript main main\n";
}

// Every branch targets the label on the very next line, so each is a forward reference to a name
// not yet defined when the branch is read.
std::string branchesGame(int n) {
    std::string text = "code main\n";
    for (int k = 0; k < n; ++k) text += "    b l" + std::to_string(k) + "\nl" + std::to_string(k) + ":\n";
    return text + "    exit.i\nend\nscript main main\n";
}

// The script is bound to c0, so n must be at least 1 for that entry to exist.
std::string codeEntriesGame(int n) {
    std::string text;
    for (int k = 0; k < n; ++k) text += "code c" + std::to_string(k) + "\n    exit.i\nend\n";
    return text + "script main c0\n";
}

// All n names go on a single line, and the code reads only g0, which again needs n of at least 1.
std::string globalsGame(int n) {
    std::string text = "globals";
    for (int k = 0; k < n; ++k) text += " g" + std::to_string(k);
    return text + "\ncode main\n    push.v global.g0\n    ret.v\nend\nscript main main\n";
}

// The text is made once, outside the timed loop; each iteration then times parsing and building
// together, starting from a fresh description.
void buildGame(benchmark::State& state, std::string (*make)(int)) {
    std::string text = make(int(state.range(0)));
    for (auto _ : state) {
        GameDescription game;
        std::string error;
        if (!parseGameText(text, game, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        game.writeDebugFile = false;
        GameFiles files = buildGameFiles(game);
        if (!files.ok()) {
            state.SkipWithError(files.error.c_str());
            return;
        }
        benchmark::DoNotOptimize(files.dataFile.data());
    }
}

void BuildLabels(benchmark::State& state) { buildGame(state, labelsGame); }
void BuildBranches(benchmark::State& state) { buildGame(state, branchesGame); }
void BuildCodeEntries(benchmark::State& state) { buildGame(state, codeEntriesGame); }
void BuildGlobals(benchmark::State& state) { buildGame(state, globalsGame); }

// Sections of 64 entries; every entry is read back once.
void ReadIniEntries(benchmark::State& state) {
    int n = int(state.range(0));
    std::string text;
    for (int k = 0; k < n; ++k) {
        // A new header falls on k = 0, 64, 128 and so on, so 6,400 entries make 100 sections.
        if (k % 64 == 0) text += "[section" + std::to_string(k / 64) + "]\n";
        text += "key" + std::to_string(k) + " = " + std::to_string(k) + "\n";
    }
    for (auto _ : state) {
        IniFile ini;
        ini.openFromText(text);
        int64_t sum = 0;
        // Putting the section and key names together is part of the measured time.
        for (int k = 0; k < n; ++k) sum += ini.readInt("section" + std::to_string(k / 64), "key" + std::to_string(k), 0);
        // The product needs 64 bits: for 64,000 entries it is 4,095,936,000 before halving.
        if (sum != int64_t(n) * (n - 1) / 2) state.SkipWithError("an entry was not found");
        benchmark::DoNotOptimize(sum);
    }
}

}  // namespace

BENCHMARK(BuildLabels)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BuildBranches)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BuildCodeEntries)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BuildGlobals)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadIniEntries)->Arg(6400)->Arg(64000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
