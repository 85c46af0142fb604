// korvane scan: lists every offset of an image at which a well-formed block with a size header
// starts, as a table or as JSON Lines.
#include "FileArguments.h"
#include "ImageArguments.h"
#include "ImageCommands.h"
#include "Subcommand.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace Korvane {

namespace {

// "scanning  42% of 64.0 MiB" on one line of standard error, written over in place.
void ShowProgress(std::uint64_t scanned, std::uint64_t total) {
    const double percent =
        total == 0 ? 100.0 : 100.0 * static_cast<double>(scanned) / static_cast<double>(total);
    std::fprintf(stderr, "\rscanning %3.0f%% of %.1f MiB", percent,
                 static_cast<double>(total) / (1024.0 * 1024.0));
    std::fflush(stderr);
}

// One line of the table: offset, unpacked size, packed length, end offset.
std::string Row(const Images::FoundBlock& block) {
    char sizes[32];
    std::snprintf(sizes, sizeof sizes, " %6u  %6u  ", block.unpackedSize, block.packedLength);
    std::string offset = OffsetText(block.offset);
    offset.resize(std::max<std::size_t>(offset.size(), 24), ' ');
    return offset + sizes + OffsetText(block.offset + block.packedLength);
}

void ClearProgress() {
    std::fprintf(stderr, "\r%40s\r", "");
    std::fflush(stderr);
}

class ScanCommand final : public Subcommand {
public:
    explicit ScanCommand(CLI::App& app)
        : parser_(
              *app.add_subcommand("scan", "List the blocks with a size header found in an image")) {
        parser_.add_option("IMAGE", image_, "The file to scan, or - for standard input")
            ->required();
        parser_.add_flag("--little", little_, "Little-endian header fields (default: big-endian)");
        parser_
            .add_option("--min-size", minSize_,
                        "Report only blocks unpacking to at least this many bytes")
            ->check(WindowNumber())
            ->default_str(std::to_string(Images::DefaultScanMinSize));
        parser_.add_flag("--json", json_, "Write JSON Lines, one object a block");
    }

    bool Chosen() const override { return parser_.parsed(); }

    void Run() override {
        Images::ScanOptions options;
        options.bigEndian = !little_;
        options.minSize = static_cast<std::uint32_t>(
            NumberValue(minSize_, "least size", 1, LZSS::MaxUnpackedSize));
        const Images::WholeInput image(image_);
        const bool showProgress = ErrorsGoToTerminal();
        const std::vector<Images::FoundBlock> found = Images::ScanImage(
            image.Bytes(), options, showProgress ? Images::ScanProgress(ShowProgress) : nullptr);
        if (showProgress) {
            ClearProgress();
        }
        if (!json_ && !found.empty()) {
            std::cout << "offset                      size  packed  end\n";
        }
        for (const Images::FoundBlock& block : found) {
            if (json_) {
                const nlohmann::json line = {{"offset", block.offset},
                                             {"size", block.unpackedSize},
                                             {"packed", block.packedLength},
                                             {"end", block.offset + block.packedLength}};
                std::cout << line.dump() << '\n';
            } else {
                std::cout << Row(block) << '\n';
            }
        }
        std::cout.flush();
        if (showProgress) {
            std::fprintf(stderr, "%zu %s found in %s\n", found.size(),
                         found.size() == 1 ? "block" : "blocks", image.Name().c_str());
        }
    }

private:
    CLI::App& parser_;
    std::string image_;
    bool little_ = false;
    std::string minSize_ = std::to_string(Images::DefaultScanMinSize);
    bool json_ = false;
};

}  // namespace

std::unique_ptr<Subcommand> AddScanCommand(CLI::App& app) {
    return std::make_unique<ScanCommand>(app);
}

}  // namespace Korvane
