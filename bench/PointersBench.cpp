// Finding pointers against scanning, on one generated game-like image.
//
//   Pointers   korvane pointers' finder (one read of the image, its tables' rows read again)
//              over a 64 MiB image of 150 packed texts at sector starts among other files, with
//              a file table and a table in sector units; counters: tables found, sure pointers.
//   ScanOnce   one scan of the same image, big-endian, with the default least size: the
//              figure the finder is held to.
//
//   PointersManyBlocks/blocks:N   the finder over an image of N small packed texts (about 60
//              bytes apart, at no common alignment) after a table of their 4-byte offsets: its
//              time must grow with the blocks, not with their pairs; counter: the table's rows.
//
// bytes_per_second counts image bytes read.
#include "commands/common/PackedBlock.h"
#include "commands/extract/Extract.h"
#include "commands/image/Digest.h"
#include "commands/pointers/Pointers.h"
#include "commands/scan/Scan.h"
#include "tests/support/GameImage.h"
#include "tests/support/SampleData.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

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

// N copies of one small packed text at random gaps after a table of their offsets, with its
// manifest.
Prepared ManyBlocks(std::size_t count) {
    const LZSS::ByteArray data = Samples::Make(Samples::Shape::Text, 80, 1);
    const LZSS::ByteArray block = Commands::PackVerified(data, {}, false);
    std::mt19937 random(7);
    std::uniform_int_distribution<std::uint64_t> gap(0, 12);
    Prepared made;
    std::vector<std::uint64_t> offsets;
    std::uint64_t at = 4 * count + 16;
    for (std::size_t i = 0; i < count; ++i) {
        at += gap(random);
        offsets.push_back(at);
        at += block.size();
    }
    made.game.bytes.assign(at + 16, 0);
    Commands::Manifest& manifest = made.manifest;
    for (std::size_t i = 0; i < count; ++i) {
        std::copy(block.begin(), block.end(),
                  made.game.bytes.begin() + static_cast<std::ptrdiff_t>(offsets[i]));
        for (unsigned b = 0; b < 4; ++b) {
            made.game.bytes[4 * i + b] = static_cast<std::uint8_t>(offsets[i] >> (8 * b));
        }
        Commands::ManifestBlock entry;
        entry.offset = offsets[i];
        entry.sizeHeader = true;
        entry.bigEndian = true;
        entry.size = static_cast<std::uint32_t>(data.size());
        entry.packed = static_cast<std::uint32_t>(block.size());
        entry.file = Commands::BlockFileName(offsets[i]);
        entry.sha256 = Commands::Sha256Hex(data);
        manifest.blocks.push_back(std::move(entry));
    }
    manifest.image = {"many.img", made.game.bytes.size(), Commands::Sha256Hex(made.game.bytes)};
    return made;
}

void PointersManyBlocks(benchmark::State& state) {
    const Prepared image = ManyBlocks(static_cast<std::size_t>(state.range(0)));
    std::size_t rows = 0;
    for (auto _ : state) {
        const auto source = Commands::MemoryImage(image.game.bytes);
        const Commands::PointerFindings findings =
            Commands::FindPointers(image.manifest, *source, {});
        rows = findings.tables.empty() ? 0 : findings.tables.front().entries.size();
        benchmark::DoNotOptimize(findings);
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * image.game.bytes.size()));
}
BENCHMARK(PointersManyBlocks)
    ->ArgName("blocks")
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
