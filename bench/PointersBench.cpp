// Finding pointers against scanning, on one generated game-like image.
//
//   Pointers   korvane pointers' finder (one read of the image, its tables' rows read again)
//              over a 64 MiB image of 150 packed texts at sector starts among other files, with
//              a file table and a table in sector units; counters: tables found, sure pointers.
//   ScanOnce   one scan of the same image, big-endian, with the default least size: the
//              figure the finder is held to.
//
// bytes_per_second counts image bytes read.
#include "commands/extract/Extract.h"
#include "commands/pointers/Pointers.h"
#include "commands/scan/Scan.h"
#include "tests/support/GameImage.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

struct Prepared {
    TestSupport::GameImage game;
    Commands::Manifest manifest;
};

const Prepared& Image() {
    static const Prepared prepared = [] {
        TestSupport::GameImageOptions options;
        options.blocks = 150;
        options.littleEndian = 55;
        options.withoutSizeHeader = 10;
        options.mostFillerSectors = 400;  // about 64 MiB in all
        Prepared made{TestSupport::MakeGameImage(options), {}};
        made.manifest = Commands::ExtractListed(made.game.bytes, "game.img",
                                                TestSupport::HeaderBlocks(made.game))
                            .manifest;
        return made;
    }();
    return prepared;
}

void Pointers(benchmark::State& state) {
    const Prepared& image = Image();
    std::size_t tables = 0;
    std::size_t sure = 0;
    for (auto _ : state) {
        const auto source = Commands::MemoryImage(image.game.bytes);
        const Commands::PointerFindings findings =
            Commands::FindPointers(image.manifest, *source, {});
        tables = findings.tables.size();
        sure = static_cast<std::size_t>(
            std::count_if(findings.hits.begin(), findings.hits.end(),
                          [](const Commands::PointerHit& hit) { return hit.Sure(); }));
        benchmark::DoNotOptimize(findings);
    }
    state.counters["tables"] = static_cast<double>(tables);
    state.counters["sure"] = static_cast<double>(sure);
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * image.game.bytes.size()));
}
BENCHMARK(Pointers)->Unit(benchmark::kMillisecond)->UseRealTime();

void ScanOnce(benchmark::State& state) {
    const Prepared& image = Image();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Commands::ScanImage(image.game.bytes, {}));
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * image.game.bytes.size()));
}
BENCHMARK(ScanOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
