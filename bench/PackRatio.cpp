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
// median time per call and faults per call, the sums, and the ratio of the scan's sum to each
// packer's, each against its goal; the load average before and after tells how busy the machine
// was. --benchmark_enable_random_interleaving=true spreads a change of load over all of them.
#include "bench/MedianTimes.h"
#include "bench/RealInputs.h"
#include "korvane/LZSS.h"
#include "tests/support/SampleData.h"
#include "tests/support/ScanPacker.h"

#include <benchmark/benchmark.h>
#include <divsufsort.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <exception>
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

using HardInput = BenchInputs::Input;

ByteArray TwoSymbolNoise() {
    std::mt19937 engine(1);
    ByteArray bytes(InputSize);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>('a' + (engine() >> 31));
    }
    return bytes;
}

std::vector<HardInput> HardInputs() {
    std::vector<HardInput> inputs = BenchInputs::RealInputs();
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

// After the runs, the table of each input's medians, the sums and the ratios.
class RatioTable : public BenchInputs::MedianTimes {
public:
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
    struct Figures {
        double milliseconds = 0;
        double faults = 0;
    };

    Figures Median(const HardInput& input, const std::string& operation) const {
        const std::string name = "PackRatio/" + operation + "/" + input.name;
        return {Milliseconds(name), Counter(name, "faults")};
    }
};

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
    return BenchInputs::RunRatioBenchmarks<RatioTable>(argc, argv, inputs);
}
