#pragma once
// A Google Benchmark reporter that keeps each benchmark's best time per
// iteration over its repetitions (in the benchmark's own unit), so a busy
// moment of a shared machine does not decide a ratio.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class BestTimes : public benchmark::BenchmarkReporter {
public:
    std::map<std::string, double> best;
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.run_name.function_name;
            const double time = run.GetAdjustedRealTime();
            auto it = best.find(name);
            if (it == best.end() || time < it->second) best[name] = time;
        }
    }
};
