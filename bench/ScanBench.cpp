// Scanning a data image for blocks, and how often noise passes for a block.
//
//   Scan/workers:N       a 64 MiB image of noise, zeros and text with 300 blocks planted in it,
//                        scanned with the default least size; N = 0 uses every core, 1 and 2
//                        are the figures for one and two cores. Counters:
//                        planted, found (planted blocks reported with their exact offset, size
//                        and packed length), false_hits (everything else reported), avx2
//                        (1 when the scan filter takes its AVX2 way on this processor) and avx512
//                        (1 when it walks a run's candidates in sixteen lanes of AVX-512).
//   ScanPerCore/workers:0  the same scan timed by the processor time of all its threads.
//   ScanOrders/both:B/align:A  the same image on two workers, for big-endian blocks (B = 0) or
//                        both byte orders in one reading (B = 1), at offsets A divides; found
//                        counts the planted blocks reported, which only A = 1 keeps all of.
//   NoHeaderSizes/size:S  every size of a block without size header packed from S bytes of text,
//                        followed by noise, from one reading (LZSS::NoHeaderSizes); sizes counts
//                        those found.
//   FalseHits/<kind>/min_size:M   64 MiB of one kind of bytes with no block in it, scanned with
//                        least size M; hits counts what is reported anyway.
//   RepeatingFill/<pattern>  16 MiB filled with one short pattern, both byte orders, one worker.
//                        The patterns are ones whose blocks look well formed for thousands of
//                        tokens at every offset of a phase (a fill of 16-bit pixels of one colour,
//                        a table of one record), where the filter shares one walk per phase.
//
// bytes_per_second counts image bytes scanned.
#include "codec/BlockStartFilter.h"
#include "codec/NoHeaderSizes.h"
#include "commands/scan/Scan.h"
#include "korvane/LZSS.h"
#include "korvane/TLZ.h"
#include "tests/support/SampleData.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <set>

namespace {

using LZSS::ByteArray;

constexpr std::size_t ImageSize = std::size_t{64} << 20;
constexpr std::size_t RegionSize = std::size_t{1} << 20;
constexpr std::size_t PlantedCount = 300;

enum class Kind { Noise, Zeros, Text, Mixed };

// kind's bytes, in regions of 1 MiB with a seed each; Mixed turns from noise to zeros to text
// every 64 KiB.
ByteArray MakeImage(Kind kind) {
    ByteArray image;
    image.reserve(ImageSize);
    for (std::uint32_t region = 0; image.size() < ImageSize; ++region) {
        const ByteArray noise = Samples::Make(Samples::Shape::Random, RegionSize, 100 + region);
        const ByteArray text = Samples::Make(Samples::Shape::Text, RegionSize, 200 + region);
        for (std::size_t at = 0; at < RegionSize; ++at) {
            const Kind here = kind == Kind::Mixed ? static_cast<Kind>(at / 65536 % 3) : kind;
            image.push_back(here == Kind::Noise ? noise[at] : here == Kind::Text ? text[at] : 0);
        }
    }
    return image;
}

struct PlantedImage {
    ByteArray bytes;
    std::set<std::pair<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>>> planted;
};

// The mixed image with blocks of every shape, from 40 bytes to the largest, at random places
// that do not overlap.
const PlantedImage& Planted() {
    static const PlantedImage image = [] {
        PlantedImage result{MakeImage(Kind::Mixed), {}};
        std::mt19937 pick(7);
        const std::size_t slot = ImageSize / PlantedCount;
        for (std::size_t i = 0; i < PlantedCount; ++i) {
            const Samples::Shape shape = Samples::AllShapes[i % Samples::AllShapes.size()];
            const double spread = static_cast<double>(pick() % 1000) / 999.0;
            const auto size = static_cast<std::size_t>(40.0 * std::pow(65535.0 / 40.0, spread));
            ByteArray data = Samples::Make(shape, size, static_cast<std::uint32_t>(i));
            ByteArray block;
            LZSS::TLZ packer;
            packer.Compress(data, block, static_cast<std::uint32_t>(size), false, true);
            const std::size_t at = i * slot + pick() % (slot - block.size());
            std::copy(block.begin(), block.end(),
                      result.bytes.begin() + static_cast<std::ptrdiff_t>(at));
            result.planted.insert(
                {at, {static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(block.size())}});
        }
        return result;
    }();
    return image;
}

// Scans the planted image with options for as long as the state asks; the blocks found, of
// which exact counts those planted (of the byte order wanted, when only one is).
struct PlantedScan {
    std::vector<Commands::FoundBlock> found;
    std::size_t exact = 0;
};

PlantedScan ScanPlanted(benchmark::State& state, const PlantedImage& image,
                        const Commands::ScanOptions& options, std::optional<bool> bigEndian = {}) {
    PlantedScan scan;
    for (auto _ : state) {
        scan.found = Commands::ScanImage(image.bytes, options);
        benchmark::DoNotOptimize(scan.found.data());
    }
    for (const Commands::FoundBlock& block : scan.found) {
        scan.exact += (!bigEndian || block.bigEndian == *bigEndian) &&
                      image.planted.count({block.offset, {block.unpackedSize, block.packedLength}});
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ImageSize));
    return scan;
}

void Scan(benchmark::State& state) {
    const PlantedImage& image = Planted();
    Commands::ScanOptions options;
    options.workers = static_cast<unsigned>(state.range(0));
    const PlantedScan scan = ScanPlanted(state, image, options);
    state.counters["planted"] = static_cast<double>(image.planted.size());
    state.counters["found"] = static_cast<double>(scan.exact);
    state.counters["false_hits"] = static_cast<double>(scan.found.size() - scan.exact);
    const LZSS::BlockStartFilter filter(true, options.minSize);
    state.counters["avx2"] = filter.UsesAvx2() ? 1 : 0;
    state.counters["avx512"] = filter.UsesAvx512() ? 1 : 0;
}
BENCHMARK(Scan)
    ->ArgName("workers")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The same, timed by the processor time of all threads: bytes per second of one core's work,
// which the other programs on a shared machine do not disturb as much as the elapsed time.
BENCHMARK(Scan)
    ->Name("ScanPerCore")
    ->ArgName("workers")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

void ScanOrders(benchmark::State& state) {
    const PlantedImage& image = Planted();
    Commands::ScanOptions options;
    options.workers = 2;
    options.orders = state.range(0) != 0 ? Commands::ScanOrders::Both : Commands::ScanOrders::Big;
    options.align = static_cast<std::uint64_t>(state.range(1));
    const PlantedScan scan = ScanPlanted(state, image, options, true);
    state.counters["found"] = static_cast<double>(scan.exact);
    state.counters["reported"] = static_cast<double>(scan.found.size());
}
BENCHMARK(ScanOrders)
    ->ArgNames({"both", "align"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 16})
    ->Args({1, 16})
    ->Args({0, 2048})
    ->Args({1, 2048})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void NoHeaderSizes(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    ByteArray data = Samples::Make(Samples::Shape::Text, size, 3);
    ByteArray bytes;
    LZSS::TLZ packer;
    packer.Compress(data, bytes, static_cast<std::uint32_t>(size), true, true);
    const ByteArray noise = Samples::Make(Samples::Shape::Random, 4096, 4);
    bytes.insert(bytes.end(), noise.begin(), noise.end());
    std::size_t sizes = 0;
    for (auto _ : state) {
        sizes = LZSS::NoHeaderSizes(bytes, true).size();
    }
    state.counters["sizes"] = static_cast<double>(sizes);
}
BENCHMARK(NoHeaderSizes)->ArgName("size")->Arg(2048)->Arg(65535)->Unit(benchmark::kMicrosecond);

void RepeatingFill(benchmark::State& state, ByteArray pattern) {
    constexpr std::size_t FillSize = std::size_t{16} << 20;
    ByteArray image;
    image.reserve(FillSize + pattern.size());
    while (image.size() < FillSize) {
        image.insert(image.end(), pattern.begin(), pattern.end());
    }
    Commands::ScanOptions options;
    options.orders = Commands::ScanOrders::Both;
    options.workers = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Commands::ScanImage(image, options).size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}
BENCHMARK_CAPTURE(RepeatingFill, pixels_6194, ByteArray{0x61, 0x94})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(RepeatingFill, pixels_a134, ByteArray{0xA1, 0x34})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(RepeatingFill, record_0702006a, ByteArray{0x07, 0x02, 0x00, 0x6A})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void FalseHits(benchmark::State& state, Kind kind) {
    static const ByteArray noise = MakeImage(Kind::Noise);
    static const ByteArray text = MakeImage(Kind::Text);
    const ByteArray& image = kind == Kind::Noise ? noise : text;
    Commands::ScanOptions options;
    options.minSize = static_cast<std::uint32_t>(state.range(0));
    std::size_t hits = 0;
    for (auto _ : state) {
        hits = Commands::ScanImage(image, options).size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ImageSize));
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK_CAPTURE(FalseHits, noise, Kind::Noise)
    ->ArgName("min_size")
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(FalseHits, text, Kind::Text)
    ->ArgName("min_size")
    ->Arg(1)
    ->Arg(32)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
