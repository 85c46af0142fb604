// Planning a rebuild of many blocks, each with a pointer: the checks that no pointer overlaps a
// block or another pointer, and that no edited block overlaps another, are made on spans sorted
// once, so the time grows with n log n, not with the square of the blocks.
//
//   RebuildPlan/blocks:N   an image of N small blocks, each with a 4-byte pointer in a table,
//                          planned without edits (what `rebuild --dry-run` does), in memory.
#include "commands/Digest.h"
#include "commands/PackedBlock.h"
#include "commands/Rebuild.h"
#include "tests/support/SampleData.h"

#include <benchmark/benchmark.h>

namespace {

using LZSS::ByteArray;

struct ManyBlocks {
    ByteArray image;
    Commands::Manifest manifest;
    std::vector<ByteArray> files;
};

ManyBlocks MakeManyBlocks(std::size_t count) {
    ManyBlocks many;
    const ByteArray data = Samples::Make(Samples::Shape::Text, 200, 1);
    const ByteArray block = Commands::PackVerified(data, {}, false);
    const std::uint64_t table = 0;
    const std::uint64_t first = 4 * count;
    const std::uint64_t stride = block.size() + 3;
    many.image.assign(first + count * stride, 0);
    const std::string sha256 = Commands::Sha256Hex(data);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t at = first + i * stride;
        std::copy(block.begin(), block.end(), many.image.begin() + static_cast<std::ptrdiff_t>(at));
        for (unsigned b = 0; b < 4; ++b) {
            many.image[table + 4 * i + b] = static_cast<std::uint8_t>(at >> (8 * b));
        }
        Commands::ManifestBlock entry;
        entry.offset = at;
        entry.sizeHeader = true;
        entry.bigEndian = true;
        entry.size = static_cast<std::uint32_t>(data.size());
        entry.packed = static_cast<std::uint32_t>(block.size());
        entry.file = Commands::BlockFileName(at);
        entry.sha256 = sha256;
        entry.pointers = {{table + 4 * i, 4, false, 0}};
        many.manifest.blocks.push_back(std::move(entry));
        many.files.push_back(data);
    }
    many.manifest.image = {"many.img", many.image.size(), Commands::Sha256Hex(many.image)};
    return many;
}

void RebuildPlan(benchmark::State& state) {
    const ManyBlocks many = MakeManyBlocks(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const Commands::RebuildPlan plan =
            Commands::PlanRebuild(many.manifest, many.image, many.files, {});
        benchmark::DoNotOptimize(plan.rows.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(RebuildPlan)
    ->ArgName("blocks")
    ->Arg(40000)
    ->Arg(80000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
