// What the ratio programs print besides Google Benchmark's lines: the medians of each benchmark's
// repetitions, gathered as they run, and the machine's load average around the runs.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace BenchInputs {

// A console reporter that also keeps each repetition's time per call and its counters, by
// benchmark name.
class MedianTimes : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            Samples& samples = samples_[run.run_name.function_name];
            samples.milliseconds.push_back(run.real_accumulated_time * 1e3 /
                                           static_cast<double>(run.iterations));
            for (const auto& [counter, value] : run.counters) {
                samples.counters[counter].push_back(value.value);
            }
        }
    }

    // The median over the repetitions of the benchmark name of its milliseconds per call, and of
    // one of its counters; 0 when it did not run (or had no such counter).
    double Milliseconds(const std::string& name) const {
        const auto found = samples_.find(name);
        return found == samples_.end() ? 0 : MedianOf(found->second.milliseconds);
    }
    double Counter(const std::string& name, const std::string& counter) const {
        const auto found = samples_.find(name);
        if (found == samples_.end()) {
            return 0;
        }
        const auto values = found->second.counters.find(counter);
        return values == found->second.counters.end() ? 0 : MedianOf(values->second);
    }

private:
    struct Samples {
        std::vector<double> milliseconds;
        std::map<std::string, std::vector<double>> counters;
    };

    static double MedianOf(std::vector<double> values) {
        if (values.empty()) {
            return 0;
        }
        std::sort(values.begin(), values.end());
        const std::size_t half = values.size() / 2;
        return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
    }

    std::map<std::string, Samples> samples_;
};

// Prints the load average, which tells how busy the shared machine was "before" or "after".
inline void PrintLoad(const char* when) {
    std::ifstream loadavg("/proc/loadavg");
    std::string one;
    std::string five;
    std::string fifteen;
    loadavg >> one >> five >> fifteen;
    std::printf("load average %s: %s %s %s\n", when, one.c_str(), five.c_str(), fifteen.c_str());
}

// The main of a ratio program: runs the benchmarks registered with Google Benchmark's arguments,
// gathering them into a Table (a MedianTimes) between the load before and after, and prints the
// table of the inputs. Returns the exit status.
template <typename Table, typename Inputs>
int RunRatioBenchmarks(int argc, char** argv, const Inputs& inputs) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    PrintLoad("before");
    Table table;
    benchmark::RunSpecifiedBenchmarks(&table);
    PrintLoad("after");
    table.Print(inputs);
    benchmark::Shutdown();
    return 0;
}

}  // namespace BenchInputs
