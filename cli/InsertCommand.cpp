// korvane insert: packs a file and puts the block in the place of the well-formed block at an
// offset of an image, in a copy of the image, when it fits. Nothing outside the old block changes.
#include "FileArguments.h"
#include "ImageArguments.h"
#include "ImageCommands.h"
#include "Number.h"
#include "Streams.h"
#include "Subcommand.h"

#include <iostream>
#include <optional>

namespace Korvane {

namespace {

std::string Bytes(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string Summary(const Images::InsertPlan& plan, bool noSizeHeader) {
    const std::uint64_t rest = plan.oldBlock.packedLength - plan.newBlock.size();
    std::string text = "Put a block of " + Bytes(plan.newBlock.size()) + " (unpacking to " +
                       Bytes(plan.newUnpackedSize) + ") at offset " + OffsetText(plan.offset) +
                       " in place of one of " + Bytes(plan.oldBlock.packedLength) + ".";
    if (rest > 0) {
        char fill[8];
        std::snprintf(fill, sizeof fill, "0x%02X", plan.fill.value_or(0));
        const bool one = rest == 1;
        text += std::string(one ? " The last byte" : " The last " + Bytes(rest)) +
                " of the old block " + (one ? "was " : "were ") +
                (plan.fill ? "filled with " + std::string(fill)
                           : std::string(one ? "left as it was" : "left as they were")) +
                ".";
    }
    if (noSizeHeader) {
        text += " The block has no size header: unpack it with --size " +
                std::to_string(plan.newUnpackedSize) + ".";
    }
    return text;
}

class InsertCommand final : public Subcommand {
public:
    explicit InsertCommand(CLI::App& app)
        : parser_(*app.add_subcommand(
              "insert",
              "Put a newly packed block in the place of the block at an offset of an image")) {
        parser_.add_option("IMAGE", image_, "The image holding the old block")->required();
        AddFileArguments(parser_, arguments_);
        parser_.add_option("--offset", offset_, "Where the old block starts ($10, 0x10 or 16)")
            ->check(WindowNumber())
            ->default_str("0");
        CLI::Option* const noSize = parser_.add_flag(
            "--no-size", noSizeHeader_, "The old and the new block have no size header");
        parser_
            .add_option("--size", size_,
                        "The old block's unpacked size (blocks without size header)")
            ->check(WindowNumber())
            ->needs(noSize);
        parser_.add_flag("--best", best_, "Pack the smallest block (slower), so that more fits");
        parser_
            .add_option("--fill", fill_, "Fill the rest of the old block's bytes with this byte")
            ->check(WindowNumber());
    }

    bool Chosen() const override { return parser_.parsed(); }

    void Run() override {
        Images::InsertRequest request;
        request.offset = Platform::StrToInt(offset_);
        request.noSizeHeader = noSizeHeader_;
        request.bigEndian = !arguments_.little;
        request.best = best_;
        if (size_) {
            request.oldUnpackedSize =
                static_cast<std::uint32_t>(NumberValue(*size_, "size", 0, LZSS::MaxUnpackedSize));
        }
        if (fill_) {
            request.fill = static_cast<std::uint8_t>(NumberValue(*fill_, "fill byte", 0, 255));
        }
        // Writing over the image itself is refused (or allowed by -f) in its own words.
        if (!Images::SameFile(image_, arguments_.output)) {
            RefuseExistingOutput(arguments_);
        }
        const Images::InsertPlan plan = Images::InsertFile(
            image_, arguments_.input, arguments_.output, request,
            arguments_.force ? Platform::ExistingTarget::Replace : Platform::ExistingTarget::Keep);
        if (arguments_.output != Platform::StandardStreamName) {
            std::cout << Summary(plan, noSizeHeader_) << '\n';
        }
    }

private:
    CLI::App& parser_;
    std::string image_;
    FileArguments arguments_;
    std::string offset_ = "0";
    bool noSizeHeader_ = false;
    std::optional<std::string> size_;
    bool best_ = false;
    std::optional<std::string> fill_;
};

}  // namespace

std::unique_ptr<Subcommand> AddInsertCommand(CLI::App& app) {
    return std::make_unique<InsertCommand>(app);
}

}  // namespace Korvane
