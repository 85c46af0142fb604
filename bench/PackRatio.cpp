// The packer against the exhaustive scan on the eight inputs hardest for it, 65535 bytes each (the
// largest block): an executable, a library, a font and licence text read from this machine, and
// generated tiles, far repeats, zeros and two-symbol noise.
//
//   PackRatio/Compress/<input>        LZSS::Pack, greedy: the format's standard block
//   PackRatio/CompressBest/<input>    LZSS::Pack, optimal parse
//   PackRatio/ExhaustiveScan/<input>  the greedy packer driven by the scan (seconds a pass)
//   PackRatio/SuffixSort/<input>      libdivsufsort alone, the first step of the match index:
//                                     the scan's time over its time in sum is the most that any
//                                     pack through the index reaches (CompressBest always, Compress
//                                     where the prefix buckets hand over)
//
// Each packing benchmark packs once before it starts the clock, so that "faults" (minor and major
// page faults of the thread per call) counts what a call costs once the thread has packed before.
// The scan's block is checked against the packer's. After the runs a table gives each input's
// median processor time per call and faults per call, the sums, and the ratio of the scan's sum to
// each packer's, each against its goal; the load average before and after tells how busy the
// machine was. Processor time, not wall time: on a machine with more runnable threads than cores
// the wall time of a call counts the time its thread waits for a core, which says how busy the
// machine is, not what the call costs (the benchmark lines above the table give both).
// --benchmark_enable_random_interleaving=true spreads a change of load over all of them.
#include "korvane/LZSS.h"
#include "tests/support/SampleData.h"
#include "tests/support/ScanPacker.h"

#include <benchmark/benchmark.h>
#include <divsufsort.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using LZSS::ByteArray;

constexpr std::size_t InputSize = LZSS::MaxUnpackedSize;
constexpr int PackRepetitions = 5;
constexpr int ScanRepetitions = 1;  // a pass of the scan over 64 KiB takes seconds
constexpr double PackGoalRatio = 1000;
constexpr double PackGoalMilliseconds = 1;
constexpr double BestGoalMilliseconds = 5;

struct HardInput {
    std::string name;
    std::string source;  // the file it was cut from, or how it was made
    ByteArray bytes;
};

// InputSize bytes from the middle of the file, where an executable or a library holds code and a
// font its outlines rather than headers; empty when the file is missing or too short.
ByteArray MiddleOf(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::error_code failure;
    const auto size = std::filesystem::file_size(path, failure);
    if (!file || failure || size < InputSize) {
        return {};
    }
    file.seekg(static_cast<std::streamoff>((size - InputSize) / 2));
    ByteArray bytes(InputSize);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(InputSize));
    return file ? bytes : ByteArray{};
}

// The licences one after another, cut to InputSize; empty when they do not fill it.
ByteArray LicenceText() {
    ByteArray bytes;
    for (const char* name : {"GPL-3", "GPL-2", "LGPL-2.1", "Apache-2.0"}) {
        std::ifstream file(std::filesystem::path("/usr/share/common-licenses") / name,
                           std::ios::binary);
        bytes.insert(bytes.end(), std::istreambuf_iterator<char>(file), {});
    }
    if (bytes.size() < InputSize) {
        return {};
    }
    bytes.resize(InputSize);
    return bytes;
}

ByteArray TwoSymbolNoise() {
    std::mt19937 engine(1);
    ByteArray bytes(InputSize);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>('a' + (engine() >> 31));
    }
    return bytes;
}

// A real file where this machine has it, else the generated shape closest to it.
HardInput FromFile(std::string name, const std::filesystem::path& path, ByteArray bytes,
                   Samples::Shape standIn) {
    if (!bytes.empty()) {
        return {std::move(name), path.string(), std::move(bytes)};
    }
    return {std::move(name), "generated " + std::string(Samples::Name(standIn)),
            Samples::Make(standIn, InputSize, 1)};
}

std::vector<HardInput> HardInputs() {
    const std::filesystem::path executable = "/usr/bin/bash";
    const std::filesystem::path library = "/usr/lib/x86_64-linux-gnu/libc.so.6";
    const std::filesystem::path font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    std::vector<HardInput> inputs;
    inputs.push_back(
        FromFile("executable", executable, MiddleOf(executable), Samples::Shape::Code));
    inputs.push_back(FromFile("library", library, MiddleOf(library), Samples::Shape::Code));
    inputs.push_back(FromFile("font", font, MiddleOf(font), Samples::Shape::Font));
    inputs.push_back(
        FromFile("licences", "/usr/share/common-licenses", LicenceText(), Samples::Shape::Text));
    inputs.push_back(
        {"tiles", "generated tiles", Samples::Make(Samples::Shape::Tiles, InputSize, 1)});
    inputs.push_back({"far_repeats", "generated far_repeats",
                      Samples::Make(Samples::Shape::FarRepeats, InputSize, 1)});
    inputs.push_back({"zeros", "generated", ByteArray(InputSize, 0)});
    inputs.push_back({"two_symbols", "generated, 'a' or 'b' at random", TwoSymbolNoise()});
    return inputs;
}

// Minor and major page faults of the calling thread so far.
long ThreadFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

constexpr LZSS::BlockLayout Layout{false, true, 0};

void PackLoop(benchmark::State& state, const ByteArray& data, LZSS::Parse parse) {
    try {
        benchmark::DoNotOptimize(LZSS::Pack(data, Layout, parse).data());  // the thread's first
        const long faultsBefore = ThreadFaults();
        for (auto _ : state) {
            benchmark::DoNotOptimize(LZSS::Pack(data, Layout, parse).data());
        }
        state.counters["faults"] = static_cast<double>(ThreadFaults() - faultsBefore) /
                                   static_cast<double>(state.iterations());
    } catch (const std::exception& failure) {
        state.SkipWithError(failure.what());
    }
}

void ScanOnce(benchmark::State& state, const ByteArray& data) {
    ByteArray block;
    for (auto _ : state) {
        block = Reference::PackByScan(data, Layout.noSizeHeader, Layout.bigEndian);
        benchmark::DoNotOptimize(block.data());
    }
    if (block != LZSS::Pack(data, Layout, LZSS::Parse::Greedy)) {
        state.SkipWithError("the packer's block differs from the scan's");
    }
}

void SortSuffixes(benchmark::State& state, const ByteArray& data) {
    std::vector<saidx_t> sa(data.size());
    for (auto _ : state) {
        if (divsufsort(data.data(), sa.data(), static_cast<saidx_t>(data.size())) != 0) {
            state.SkipWithError("libdivsufsort refused the input");
            return;
        }
        benchmark::DoNotOptimize(sa.data());
    }
}

// Median processor time per call (ms) and faults per call of every benchmark run, by operation and input.
class RatioTable : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            Measured& samples = samples_[run.run_name.function_name];
            samples.milliseconds.push_back(run.cpu_accumulated_time * 1e3 /
                                           static_cast<double>(run.iterations));
            const auto faults = run.counters.find("faults");
            if (faults != run.counters.end()) {
                samples.faults.push_back(faults->second.value);
            }
        }
    }

    void Print(const std::vector<HardInput>& inputs) const {
        std::printf("\n%-12s %10s %14s %8s %14s %8s %8s  source\n", "input", "scan ms",
                    "Compress ms", "faults", "Best ms", "faults", "sort ms");
        double scanSum = 0;
        double sortSum = 0;
        double packSum = 0;
        double bestSum = 0;
        double packSlowest = 0;
        double bestSlowest = 0;
        double faultsMost = 0;
        for (const HardInput& input : inputs) {
            const double scan = Median(input, "ExhaustiveScan").milliseconds;
            const Figures pack = Median(input, "Compress");
            const Figures best = Median(input, "CompressBest");
            const double sort = Median(input, "SuffixSort").milliseconds;
            std::printf("%-12s %10.1f %14.3f %8.1f %14.3f %8.1f %8.3f  %s\n", input.name.c_str(),
                        scan, pack.milliseconds, pack.faults, best.milliseconds, best.faults, sort,
                        input.source.c_str());
            scanSum += scan;
            sortSum += sort;
            packSum += pack.milliseconds;
            bestSum += best.milliseconds;
            packSlowest = std::max(packSlowest, pack.milliseconds);
            bestSlowest = std::max(bestSlowest, best.milliseconds);
            faultsMost = std::max({faultsMost, pack.faults, best.faults});
        }
        std::printf("%-12s %10.1f %14.3f %8s %14.3f %8s %8.3f\n", "sum", scanSum, packSum, "",
                    bestSum, "", sortSum);
        std::printf("\nscan / Compress in sum      %8.0f times  (goal >= %.0f)\n",
                    scanSum / packSum, PackGoalRatio);
        std::printf("scan / CompressBest in sum  %8.0f times\n", scanSum / bestSum);
        std::printf("scan / suffix sort in sum   %8.0f times  (the most through the index)\n",
                    scanSum / sortSum);
        std::printf("slowest Compress            %8.3f ms     (goal <= %.0f)\n", packSlowest,
                    PackGoalMilliseconds);
        std::printf("slowest CompressBest        %8.3f ms     (goal <= %.0f)\n", bestSlowest,
                    BestGoalMilliseconds);
        std::printf("most faults per later call  %8.1f        (goal 0)\n", faultsMost);
    }

private:
    struct Measured {
        std::vector<double> milliseconds;
        std::vector<double> faults;
    };
    struct Figures {
        double milliseconds = 0;
        double faults = 0;
    };

    static double MedianOf(std::vector<double> values) {
        if (values.empty()) {
            return 0;
        }
        std::sort(values.begin(), values.end());
        const std::size_t half = values.size() / 2;
        return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
    }

    Figures Median(const HardInput& input, const std::string& operation) const {
        const auto found = samples_.find("PackRatio/" + operation + "/" + input.name);
        if (found == samples_.end()) {
            return {};
        }
        return {MedianOf(found->second.milliseconds), MedianOf(found->second.faults)};
    }

    std::map<std::string, Measured> samples_;
};

void PrintLoad(const char* when) {
    std::ifstream loadavg("/proc/loadavg");
    std::string one;
    std::string five;
    std::string fifteen;
    loadavg >> one >> five >> fifteen;
    std::printf("load average %s: %s %s %s\n", when, one.c_str(), five.c_str(), fifteen.c_str());
}

void RegisterAll(const std::vector<HardInput>& inputs) {
    for (const HardInput& input : inputs) {
        benchmark::RegisterBenchmark(("PackRatio/Compress/" + input.name).c_str(), PackLoop,
                                     input.bytes, LZSS::Parse::Greedy)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.1)
            ->Repetitions(PackRepetitions);
        benchmark::RegisterBenchmark(("PackRatio/CompressBest/" + input.name).c_str(), PackLoop,
                                     input.bytes, LZSS::Parse::Optimal)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.1)
            ->Repetitions(PackRepetitions);
        benchmark::RegisterBenchmark(("PackRatio/SuffixSort/" + input.name).c_str(), SortSuffixes,
                                     input.bytes)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.1)
            ->Repetitions(PackRepetitions);
        benchmark::RegisterBenchmark(("PackRatio/ExhaustiveScan/" + input.name).c_str(), ScanOnce,
                                     input.bytes)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(ScanRepetitions);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<HardInput> inputs = HardInputs();
    RegisterAll(inputs);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    PrintLoad("before");
    RatioTable table;
    benchmark::RunSpecifiedBenchmarks(&table);
    PrintLoad("after");
    table.Print(inputs);
    benchmark::Shutdown();
    return 0;
}
