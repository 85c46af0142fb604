// The whole-image commands' pass over an image file, without the folder or the output written:
//
//   ImagePass/scan       ScanInput, the scan alone: the speed extract is held to
//   ImagePass/extract    ExtractScannedTo: the same scan, each round's blocks unpacked on every
//                        core and handed on, and the image's SHA-256 from the same pass
//   ImagePass/plan       PlanRebuild of that extraction without edits: the SHA-256 pass with
//                        each block inspected where it lies
//
// The image is the file named by KORVANE_BENCH_IMAGE (made by korvane_make_image; bench/images.sh
// sets it); without it these benchmarks are skipped. bytes_per_second counts image bytes.
#include "commands/extract/Extract.h"
#include "commands/rebuild/Rebuild.h"
#include "commands/scan/Scan.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

const char* ImageName() { return std::getenv("KORVANE_BENCH_IMAGE"); }

std::unique_ptr<Platform::InputStream> OpenImage() {
    return Platform::OpenInput(ImageName(), Platform::InputLock::Shared);
}

const Commands::Extraction& Extracted() {
    static const Commands::Extraction extraction =
        Commands::ExtractScanned(*OpenImage(), ImageName(), {});
    return extraction;
}

void ImagePass(benchmark::State& state, const std::string& command) {
    if (ImageName() == nullptr) {
        state.SkipWithError("KORVANE_BENCH_IMAGE names no image");
        return;
    }
    if (command == "plan") {
        Extracted();  // made once, before the timing
    }
    std::size_t blocks = 0;
    for (auto _ : state) {
        const auto image = OpenImage();
        if (command == "scan") {
            blocks = 0;
            Commands::ScanInput(*image, {}, [&](const Commands::FoundBlock&) { ++blocks; });
        } else if (command == "extract") {
            // Each block's file dropped as it comes, as extract hands it to the folder.
            blocks = Commands::ExtractScannedTo(
                         *image, ImageName(), {},
                         [](std::size_t, const Commands::ManifestBlock&, LZSS::ByteArray) {})
                         .blocks.size();
        } else {
            blocks = Commands::PlanRebuild(Extracted().manifest, *image, Extracted().files, {})
                         .rows.size();
        }
    }
    state.SetBytesProcessed(state.iterations() * *OpenImage()->Size());
    state.counters["blocks"] = static_cast<double>(blocks);
}
BENCHMARK_CAPTURE(ImagePass, scan, std::string("scan"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(ImagePass, extract, std::string("extract"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(ImagePass, plan, std::string("plan"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
