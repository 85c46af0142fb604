// Planning a rebuild of many blocks, each with a pointer: the checks that no pointer overlaps a
// block or another pointer, and that no edited block overlaps another, are made on spans sorted
// once, so the time grows with n log n, not with the square of the blocks.
//
//   RebuildPlan/blocks:N   an image of N small blocks, each with a 4-byte pointer in a table,
//                          planned without edits (what `rebuild --dry-run` does), in memory.
//   ReadManifest/blocks:N  the manifest of those N blocks read from its text, as rebuild and
//                          pointers read it first; the counter gives the text's MB/s.
//
// Placing the blocks that move among many free ranges, as `rebuild --free auto --free-min 64`
// does on an image of many small blocks with padding between them:
//
//   RebuildFreeRanges/ranges:N/refused:R   N blocks of 100 bytes of text (75 packed), each
//                          followed by 64 to 127 bytes of zeros, or 300 after 12 - R of them: N
//                          free ranges between two blocks, each block with its pointer in a table;
//                          12 blocks grown to some 270 bytes, so that they move, each into one of
//                          the large ranges. With R = 1 one block finds none left: the plan is
//                          refused after the search for a placement of all gives up.
//   PlaceInFreeSpace/ranges:N/requests:Q   the placement alone: Q requests of 40 to 199 bytes,
//                          aligned to 4, into N ranges of 64 to 319 bytes.
//
// And a whole rebuild of a game image, as `rebuild --align 2048 --free auto` makes it:
//
//   RebuildGame/best:B/threads:T   a 256 MiB game-like image (150 texts at sector starts among
//                          other files, a file table with size fields, a sector table, 11 MiB of
//                          zeros at its end) with 20 texts grown by 12 to 40 % and 10 shrunk:
//                          planned (packing on T threads, 0 for every core; with --best when B),
//                          written and read back, in memory. The counters give the blocks moved,
//                          and those that would move without --align.
#include "commands/common/PackedBlock.h"
#include "commands/extract/Extract.h"
#include "commands/image/Digest.h"
#include "commands/image/Manifest.h"
#include "commands/rebuild/Placement.h"
#include "commands/rebuild/Rebuild.h"
#include "tests/support/GameImage.h"
#include "tests/support/MemoryOutput.h"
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

void ReadManifest(benchmark::State& state) {
    const std::string text =
        Commands::WriteManifest(MakeManyBlocks(static_cast<std::size_t>(state.range(0))).manifest);
    for (auto _ : state) {
        const Commands::Manifest manifest =
            Commands::ReadManifest(text, Commands::ManifestFields::Complete);
        benchmark::DoNotOptimize(manifest.blocks.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(ReadManifest)
    ->ArgName("blocks")
    ->Arg(125000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

struct SpacedBlocks {
    ByteArray image;
    Commands::Manifest manifest;
    std::vector<ByteArray> files;
};

SpacedBlocks MakeSpacedBlocks(std::size_t count, std::size_t refused) {
    constexpr std::size_t Grown = 12;
    SpacedBlocks spaced;
    const ByteArray data = Samples::Make(Samples::Shape::Text, 100, 1);
    const ByteArray block = Commands::PackVerified(data, {}, false);
    const std::string sha256 = Commands::Sha256Hex(data);
    spaced.image.assign(4 * count + 64, 0);
    const std::size_t spacing = count / Grown;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t at = spaced.image.size();
        spaced.image.insert(spaced.image.end(), block.begin(), block.end());
        const bool large = i % spacing == spacing / 2 && i / spacing < Grown - refused;
        spaced.image.resize(spaced.image.size() + (large ? 300 : 64 + (i * 37) % 64), 0);
        for (unsigned b = 0; b < 4; ++b) {
            spaced.image[4 * i + b] = static_cast<std::uint8_t>(at >> (8 * b));
        }
        Commands::ManifestBlock entry;
        entry.offset = at;
        entry.size = static_cast<std::uint32_t>(data.size());
        entry.packed = static_cast<std::uint32_t>(block.size());
        entry.file = Commands::BlockFileName(at);
        entry.sha256 = sha256;
        entry.pointers = {{4 * i, 4, false, 0}};
        spaced.manifest.blocks.push_back(std::move(entry));
        spaced.files.push_back(data);
    }
    spaced.manifest.image = {"spaced.img", spaced.image.size(), Commands::Sha256Hex(spaced.image)};
    for (std::size_t k = 0; k < Grown; ++k) {
        ByteArray& file = spaced.files[k * spacing];
        const ByteArray more =
            Samples::Make(Samples::Shape::Random, 170 + k, static_cast<std::uint32_t>(k));
        file.insert(file.end(), more.begin(), more.end());
    }
    return spaced;
}

void RebuildFreeRanges(benchmark::State& state) {
    const SpacedBlocks spaced = MakeSpacedBlocks(static_cast<std::size_t>(state.range(0)),
                                                 static_cast<std::size_t>(state.range(1)));
    Commands::RebuildOptions options;
    options.freeAuto = true;
    options.freeMin = 64;
    options.workers = 1;
    for (auto _ : state) {
        try {
            const Commands::RebuildPlan plan =
                Commands::PlanRebuild(spaced.manifest, spaced.image, spaced.files, options);
            benchmark::DoNotOptimize(plan.rows.data());
        } catch (const Commands::CommandError& refused) {
            benchmark::DoNotOptimize(refused.what());
        }
    }
    state.counters["image_bytes"] = static_cast<double>(spaced.image.size());
}
BENCHMARK(RebuildFreeRanges)
    ->ArgNames({"ranges", "refused"})
    ->Args({2000, 0})
    ->Args({2000, 1})
    ->Args({20000, 0})
    ->Args({20000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void PlaceInFreeSpace(benchmark::State& state) {
    std::vector<Commands::FreeRange> ranges;
    std::uint64_t at = 0;
    for (std::int64_t r = 0; r < state.range(0); ++r) {
        const std::uint64_t length = 64 + static_cast<std::uint64_t>(r * 7919) % 256;
        ranges.push_back({at, at + length});
        at += length + 1 + static_cast<std::uint64_t>(r) % 5;
    }
    std::vector<Commands::SpaceRequest> requests;
    for (std::int64_t q = 0; q < state.range(1); ++q) {
        Commands::SpaceRequest request;
        request.length = 40 + static_cast<std::uint64_t>(q * 104729) % 160;
        request.rules = {{0, 4}};
        requests.push_back(std::move(request));
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(Commands::PlaceInFreeSpace(requests, ranges).data());
    }
}
BENCHMARK(PlaceInFreeSpace)
    ->ArgNames({"ranges", "requests"})
    ->Args({20000, 12})
    ->Args({20000, 5000})
    ->Args({20000, 20000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

using TestSupport::MemoryOutput;

struct EditedGame {
    TestSupport::GameImage game;
    Commands::Extraction extraction;
    std::vector<ByteArray> files;
};

const EditedGame& Game() {
    static const EditedGame edited = [] {
        TestSupport::GameImageOptions options;
        options.blocks = 150;
        options.withoutSizeHeader = 15;
        options.mostFillerSectors = 1600;  // 800 sectors of other files between two texts
        options.trailingZeros = std::uint64_t{11} << 20;
        EditedGame made{TestSupport::MakeGameImage(options), {}, {}};
        made.extraction = Commands::ExtractListed(made.game.bytes, "game.img",
                                                  TestSupport::TableBlocks(made.game));
        made.files = made.extraction.files;
        TestSupport::EditTexts(made.files, 7);
        return made;
    }();
    return edited;
}

void RebuildGame(benchmark::State& state) {
    const EditedGame& edited = Game();
    Commands::RebuildOptions options;
    options.best = state.range(0) != 0;
    options.workers = static_cast<unsigned>(state.range(1));
    options.align = TestSupport::GameSector;
    options.freeAuto = true;
    const auto movedIn = [](const Commands::RebuildPlan& plan) {
        return static_cast<double>(
            std::count_if(plan.rows.begin(), plan.rows.end(), [](const Commands::RebuildRow& row) {
                return row.placement == Commands::Placement::Moved;
            }));
    };
    // Without --align a block's room is its packed length alone: more blocks move.
    Commands::RebuildOptions unaligned = options;
    unaligned.align = 1;
    state.counters["moved_unaligned"] = movedIn(Commands::PlanRebuild(
        edited.extraction.manifest, edited.game.bytes, edited.files, unaligned));
    double moved = 0;
    for (auto _ : state) {
        const Commands::RebuildPlan plan = Commands::PlanRebuild(
            edited.extraction.manifest, edited.game.bytes, edited.files, options);
        MemoryOutput out;
        out.bytes.reserve(plan.imageSize);
        Commands::WriteRebuilt(edited.game.bytes, plan, out);
        const auto written = Platform::ReadMemory("new.img", out.bytes);
        benchmark::DoNotOptimize(Commands::CheckRebuilt(plan, *written, edited.files));
        moved = movedIn(plan);
    }
    state.counters["moved"] = moved;
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(edited.game.bytes.size()));
}
BENCHMARK(RebuildGame)
    ->ArgNames({"best", "threads"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
