// The image window's block list with 100,000 blocks: filling the model, sorting by a column and
// filtering by a text, each as the list does it when the user opens an image, clicks a heading or
// types in the filter.
#include "window/images/BlockListModel.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace {

constexpr std::size_t Blocks = 100000;

// Block b, the table's entry b and hit b all belong together by index, and edited has one flag per
// block, sized before the loop writes into it.
struct ManyBlocks {
    Commands::Manifest manifest;
    Commands::PointerFindings findings;
    std::vector<bool> edited;

    ManyBlocks() : edited(Blocks) {
        Commands::PointerTable table;
        for (std::size_t b = 0; b < Blocks; ++b) {
            Commands::ManifestBlock block;
            block.offset = 0x10000 + b * 2048;
            block.bigEndian = b % 3 != 0;
            // The product is taken before the remainder, so neighbouring blocks get scattered
            // lengths from 400 to 4399 and a sort has real work: b = 1 gives 7919 % 4000 = 3919,
            // so 4319, and b = 2 gives 4238.
            block.size = static_cast<std::uint32_t>(400 + b * 7919 % 4000);
            block.packed = block.size / 2 + static_cast<std::uint32_t>(b % 17);
            manifest.blocks.push_back(block);
            table.entries.push_back({64 + 4 * b, block.offset, b});
            findings.hits.push_back({b, {64 + 4 * b}, 0, false, true});
            edited[b] = b % 50 == 0;
        }
        findings.tables.push_back(std::move(table));
    }
};

// Built at the first call and then shared, so the benchmarks work on the same blocks.
const ManyBlocks& Sample() {
    static const ManyBlocks sample;
    return sample;
}

void BM_ListFill(benchmark::State& state) {
    Images::BlockListModel model;
    for (auto _ : state) {
        model.Reset(Sample().manifest, Sample().findings, Sample().edited);
    }
}
BENCHMARK(BM_ListFill)->Unit(benchmark::kMillisecond);

void BM_ListSortByPackedLength(benchmark::State& state) {
    Images::BlockListModel model;
    model.Reset(Sample().manifest, Sample().findings, Sample().edited);
    Images::BlockFilter filter;
    filter.setSourceModel(&model);
    bool ascending = true;
    for (auto _ : state) {
        // The order flips each pass, since sorting again by the column and order already set could
        // leave nothing to do.
        filter.sort(Images::BlockListModel::Packed,
                    ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
        ascending = !ascending;
    }
}
BENCHMARK(BM_ListSortByPackedLength)->Unit(benchmark::kMillisecond);

void BM_ListFilterByText(benchmark::State& state) {
    Images::BlockListModel model;
    model.Reset(Sample().manifest, Sample().findings, Sample().edited);
    Images::BlockFilter filter;
    filter.setSourceModel(&model);
    filter.sort(Images::BlockListModel::Offset);
    bool some = true;
    for (auto _ : state) {
        // Setting and clearing the text in turn makes each pass change the filter, so the time
        // averages narrowing the list and widening it again.
        filter.setFilterFixedString(some ? "0x0001" : "");
        some = !some;
    }
    state.counters["rows_shown"] = static_cast<double>(filter.rowCount());
}
BENCHMARK(BM_ListFilterByText)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The application object comes first because the models are Qt objects; no widget is made, so
    // the core application is enough.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
