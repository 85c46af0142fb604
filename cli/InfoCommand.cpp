// korvane info: inspects the block at an offset of a file and tells its fields, where it ends and
// whether it is well formed. Exits with 1, after the report, when it is not.
#include "FileArguments.h"
#include "ImageArguments.h"
#include "ImageCommands.h"
#include "Inspect.h"
#include "Number.h"
#include "Subcommand.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <optional>
#include <stdexcept>

namespace Korvane {

namespace {

// "1 bit", "7 bits".
std::string Count(std::uint32_t count, const std::string& unit) {
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

// The block that was inspected and where.
struct Inspected {
    std::uint64_t offset;
    LZSS::BlockLayout layout;
    LZSS::BlockReport report;

    std::uint64_t End() const { return offset + report.packedLength; }
    std::uint64_t FaultOffset() const { return offset + report.faultByte; }
};

void PrintText(const Inspected& b) {
    const LZSS::BlockReport& r = b.report;
    std::cout << "offset          " << OffsetText(b.offset) << '\n'
              << "layout          " << (b.layout.noSizeHeader ? "no size header" : "size header")
              << ", " << (b.layout.bigEndian ? "big-endian" : "little-endian") << '\n'
              << "unpacked size   " << r.unpackedSize
              << (b.layout.noSizeHeader ? " (given)" : " (size field)") << '\n';
    if (r.fault != LZSS::BlockFault::HeaderTooShort) {
        std::cout << "stream offset   " << r.streamOffsetField << " ("
                  << Count(r.literalCount, "literal byte") << ")\n"
                  << "bit stream      " << Count(r.bitStreamBits, "bit") << ", "
                  << Count(r.bitStreamBytes, "byte") << '\n'
                  << "packed length   " << r.packedLength << '\n'
                  << "end offset      " << OffsetText(b.End()) << '\n';
    }
    if (r.WellFormed()) {
        std::cout << "verdict         well formed\n";
        return;
    }
    std::cout << "verdict         not well formed: " << LZSS::FaultText(r) << '\n'
              << "fault at        " << OffsetText(b.FaultOffset()) << ", unpacked position "
              << r.faultPosition << '\n';
    if (r.fault != LZSS::BlockFault::LiteralsLeftOver &&
        r.fault != LZSS::BlockFault::FillBitsNotZero) {
        std::cout << "                (the figures above cover what was read before the fault)\n";
    }
}

void PrintJson(const Inspected& b) {
    const LZSS::BlockReport& r = b.report;
    nlohmann::json out = {
        {"offset", b.offset},
        {"size_header", !b.layout.noSizeHeader},
        {"big_endian", b.layout.bigEndian},
        {"size", r.unpackedSize},
        {"stream_offset", r.streamOffsetField},
        {"literals", r.literalCount},
        {"bit_stream_bits", r.bitStreamBits},
        {"bit_stream_bytes", r.bitStreamBytes},
        {"packed", r.packedLength},
        {"end", b.End()},
        {"well_formed", r.WellFormed()},
    };
    if (!r.WellFormed()) {
        out["fault"] = std::string(LZSS::FaultName(r.fault));
        out["fault_text"] = LZSS::FaultText(r);
        out["fault_offset"] = b.FaultOffset();
        out["fault_position"] = r.faultPosition;
    }
    std::cout << out.dump() << '\n';
}

class InfoCommand final : public Subcommand {
public:
    explicit InfoCommand(CLI::App& app)
        : parser_(*app.add_subcommand("info", "Inspect the block at an offset of a file")) {
        parser_.add_option("INPUT", input_, "The file holding the block, or - for standard input")
            ->required();
        parser_.add_option("--offset", offset_, "Where the block starts ($10, 0x10 or 16)")
            ->check(WindowNumber())
            ->default_str("0");
        parser_.add_flag("--little", little_, "Little-endian header fields (default: big-endian)");
        parser_
            .add_option("--size", size_,
                        "The block has no size header and unpacks to this many bytes")
            ->check(WindowNumber());
        parser_.add_flag("--json", json_, "Write the report as one JSON object");
    }

    bool Chosen() const override { return parser_.parsed(); }

    void Run() override {
        Inspected block{};
        block.layout.bigEndian = !little_;
        if (size_) {
            block.layout.noSizeHeader = true;
            block.layout.unpackedSize =
                static_cast<std::uint32_t>(NumberValue(*size_, "size", 0, LZSS::MaxUnpackedSize));
        }
        const std::int64_t offset = Platform::StrToInt(offset_);
        const Images::WholeInput input(input_);
        block.offset = static_cast<std::uint64_t>(offset);
        block.report = Images::InspectAt(input.Bytes(), offset, block.layout);
        if (json_) {
            PrintJson(block);
        } else {
            PrintText(block);
        }
        std::cout.flush();
        if (!block.report.WellFormed()) {
            throw std::runtime_error("The block at offset " + OffsetText(block.offset) + " of \"" +
                                     input.Name() + "\" is not well formed");
        }
    }

private:
    CLI::App& parser_;
    std::string input_;
    std::string offset_ = "0";
    bool little_ = false;
    std::optional<std::string> size_;
    bool json_ = false;
};

}  // namespace

std::unique_ptr<Subcommand> AddInfoCommand(CLI::App& app) {
    return std::make_unique<InfoCommand>(app);
}

}  // namespace Korvane
