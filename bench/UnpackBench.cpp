// Unpacking speed: the fast TLZ::Decompress against the bit-by-bit reference unpacker, on packed
// blocks of generated text, code, tiles and runs of 4 KiB, 16 KiB and the largest block (65535
// bytes, one short of 64 KiB). Bytes per second count unpacked bytes.
#include "korvane/LZSS.h"
#include "korvane/TLZ.h"
#include "tests/reference/ReferenceUnpacker.h"
#include "tests/support/SampleData.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

using LZSS::ByteArray;

// One packed block, with size header and big-endian fields as the commands write by default.
struct PackedSample {
    ByteArray block;
    std::uint32_t size;
};

PackedSample PackSample(Samples::Shape shape, std::size_t size) {
    ByteArray data = Samples::Make(shape, size, 1);
    PackedSample sample{{}, static_cast<std::uint32_t>(size)};
    LZSS::TLZ packer;
    packer.Compress(data, sample.block, sample.size, false, true);
    return sample;
}

template <class Unpack>
void RunUnpack(benchmark::State& state, Samples::Shape shape, Unpack unpack) {
    PackedSample sample = PackSample(shape, static_cast<std::size_t>(state.range(0)));
    ByteArray target(LZSS::MaxUnpackedSize);
    for (auto _ : state) {
        LZSS::TLZ lz;  // one instance serves one operation
        benchmark::DoNotOptimize(unpack(lz, sample.block, target));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * sample.size);
    state.counters["ratio"] = static_cast<double>(sample.block.size()) / sample.size;
}

void UnpackFast(benchmark::State& state, Samples::Shape shape) {
    RunUnpack(state, shape, [](LZSS::TLZ& lz, ByteArray& block, ByteArray& target) {
        return lz.Decompress(block, target, false, true);
    });
}

void UnpackReference(benchmark::State& state, Samples::Shape shape) {
    RunUnpack(state, shape, [](LZSS::TLZ& lz, ByteArray& block, ByteArray& target) {
        return Reference::Decompress(lz, block, target, false, true);
    });
}

void BlockSizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(4096)->Arg(16384)->Arg(LZSS::MaxUnpackedSize);
}

}  // namespace

BENCHMARK_CAPTURE(UnpackFast, text, Samples::Shape::Text)->Apply(BlockSizes);
BENCHMARK_CAPTURE(UnpackFast, code, Samples::Shape::Code)->Apply(BlockSizes);
BENCHMARK_CAPTURE(UnpackFast, tiles, Samples::Shape::Tiles)->Apply(BlockSizes);
BENCHMARK_CAPTURE(UnpackFast, runs, Samples::Shape::Runs)->Apply(BlockSizes);
BENCHMARK_CAPTURE(UnpackReference, text, Samples::Shape::Text)->Apply(BlockSizes);
BENCHMARK_CAPTURE(UnpackReference, code, Samples::Shape::Code)->Apply(BlockSizes);
BENCHMARK_CAPTURE(UnpackReference, tiles, Samples::Shape::Tiles)->Apply(BlockSizes);
BENCHMARK_CAPTURE(UnpackReference, runs, Samples::Shape::Runs)->Apply(BlockSizes);
