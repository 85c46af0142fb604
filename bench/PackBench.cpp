// Packing and unpacking speed over the generated shapes, and the exhaustive scan as the baseline.
//
//   Compress/<shape>/<size>       greedy parse over the match index
//   CompressBest/<shape>/<size>   optimal parse over the match index
//   Decompress/<shape>/<size>     unpacking Compress's block
//   ExhaustiveScan/<shape>/16KiB  the greedy packer driven by the scan, no index (slow)
//
// bytes_per_second counts input (unpacked) bytes; "ratio" is packed length / input length.
// The 64 KiB inputs are 65535 bytes, the largest block, except random data: no block holds 65535
// random bytes (the literal area alone is over its limit), so it is measured at 65000.
#include "korvane/LZSS.h"
#include "korvane/TLZ.h"
#include "tests/support/SampleData.h"
#include "tests/support/ScanPacker.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <exception>
#include <string>

namespace {

using LZSS::ByteArray;

constexpr std::uint32_t SampleSeed = 1;

struct Input {
    Samples::Shape shape;
    std::size_t kibibytes;

    std::size_t Bytes() const {
        const std::size_t largest = shape == Samples::Shape::Random ? 65000 : LZSS::MaxUnpackedSize;
        return std::min(kibibytes * 1024, largest);
    }
    ByteArray Make() const { return Samples::Make(shape, Bytes(), SampleSeed); }
    std::string Name(const std::string& operation) const {
        return operation + "/" + std::string(Samples::Name(shape)) + "/" +
               std::to_string(kibibytes) + "KiB";
    }
};

void Report(benchmark::State& state, const Input& input, std::size_t packedLength) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(input.Bytes()));
    state.counters["ratio"] =
        static_cast<double>(packedLength) / static_cast<double>(input.Bytes());
}

// One packing operation on a fresh TLZ, as the commands run it.
using Packer = std::uint32_t (LZSS::TLZ::*)(ByteArray&, ByteArray&, std::uint32_t, bool, bool);

void Pack(benchmark::State& state, const Input& input, Packer packer) {
    ByteArray data = input.Make();
    ByteArray packed;
    std::uint32_t length = 0;
    try {
        for (auto _ : state) {
            LZSS::TLZ codec;
            length =
                (codec.*packer)(data, packed, static_cast<std::uint32_t>(data.size()), false, true);
            benchmark::DoNotOptimize(packed.data());
        }
    } catch (const std::exception& failure) {
        state.SkipWithError(failure.what());
        return;
    }
    Report(state, input, length);
}

void Unpack(benchmark::State& state, const Input& input) {
    ByteArray data = input.Make();
    ByteArray packed;
    try {
        LZSS::TLZ packer;
        packer.Compress(data, packed, static_cast<std::uint32_t>(data.size()), false, true);
    } catch (const std::exception& failure) {
        state.SkipWithError(failure.what());
        return;
    }
    ByteArray unpacked(LZSS::MaxUnpackedSize);
    for (auto _ : state) {
        LZSS::TLZ codec;
        codec.Decompress(packed, unpacked, false, true);
        benchmark::DoNotOptimize(unpacked.data());
    }
    Report(state, input, packed.size());
}

void PackByScan(benchmark::State& state, const Input& input) {
    const ByteArray data = input.Make();
    ByteArray packed;
    for (auto _ : state) {
        packed = Reference::PackByScan(data, false, true);
        benchmark::DoNotOptimize(packed.data());
    }
    Report(state, input, packed.size());
}

void RegisterAll() {
    for (const std::size_t kibibytes : {4, 16, 64}) {
        for (const Samples::Shape shape : Samples::AllShapes) {
            const Input input{shape, kibibytes};
            benchmark::RegisterBenchmark(input.Name("Compress").c_str(), Pack, input,
                                         &LZSS::TLZ::Compress)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(input.Name("CompressBest").c_str(), Pack, input,
                                         &LZSS::TLZ::CompressBest)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(input.Name("Decompress").c_str(), Unpack, input)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    // The baseline, at 16 KiB and one pass each since a pass takes up to a second: typical data,
    // and the inputs hardest for the scan, where few or no matches end it early (random, small
    // alphabets) or long matches make it compare the same bytes over and over (far repeats).
    for (const Samples::Shape shape :
         {Samples::Shape::Text, Samples::Shape::Code, Samples::Shape::Tiles, Samples::Shape::Random,
          Samples::Shape::SmallAlphabet, Samples::Shape::FarRepeats}) {
        const Input input{shape, 16};
        benchmark::RegisterBenchmark(input.Name("ExhaustiveScan").c_str(), PackByScan, input)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
