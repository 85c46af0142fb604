// Writing an extraction into a folder: how the cost grows with the number of block files. Each
// iteration writes N files of 700 bytes and manifest.json into a new folder under the system's
// temporary folder (put TMPDIR on the disk to be measured) and removes it again. What the time is
// made of is the files' creation and one sync of the file system, not one sync per file.
#include "commands/extract/Extract.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

Commands::Extraction SmallBlocks(std::size_t count) {
    Commands::Extraction extraction;
    extraction.manifest.image = {"game.img", count * 0x1000, std::string(64, '0')};
    for (std::size_t i = 0; i < count; ++i) {
        Commands::ManifestBlock block;
        block.offset = i * 0x1000;
        block.size = 700;
        block.packed = 300;
        block.file = Commands::BlockFileName(block.offset);
        block.sha256 = std::string(64, 'a');
        extraction.manifest.blocks.push_back(block);
        extraction.files.emplace_back(700, static_cast<std::uint8_t>(i));
    }
    return extraction;
}

void WriteExtraction(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const Commands::Extraction extraction = SmallBlocks(count);
    std::string pattern = (fs::temp_directory_path() / "korvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path root = pattern;
    const std::string folder = (root / "blocks").string();
    for (auto _ : state) {
        Commands::WriteExtraction(extraction, folder, Platform::ExistingTarget::Keep);
        state.PauseTiming();
        fs::remove_all(folder);
        state.ResumeTiming();
    }
    fs::remove_all(root);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}

BENCHMARK(WriteExtraction)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
