#include "commands/insert/Insert.h"

#include "commands/common/CommandError.h"
#include "commands/common/PackedBlock.h"
#include "commands/common/Sentences.h"
#include "commands/files/FileCommands.h"
#include "commands/image/BlockAt.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace Commands {

namespace {

// Images are copied through memory in pieces of this length.
constexpr std::size_t CopyPieceLength = std::size_t{1} << 20;

void WriteFill(Platform::OutputStream& out, std::uint8_t value, std::size_t count) {
    const std::vector<std::uint8_t> bytes(count, value);
    out.WriteExactly(bytes);
}

// Copies count bytes of input from its read position to out, or all the rest when count is not
// given, in pieces; stops early at the input's end.
void CopyBytes(Platform::InputStream& input, std::optional<std::uint64_t> count,
               Platform::OutputStream& out) {
    LZSS::ByteArray piece(CopyPieceLength);
    std::uint64_t left = count.value_or(UINT64_MAX);
    while (left > 0) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
        const std::size_t got = input.ReadUpTo(std::span(piece).first(wanted));
        out.WriteExactly(std::span(piece).first(got));
        left -= got;
        if (got < wanted) {
            return;
        }
    }
}

// The old block at the start of fromBlock (the bytes of the image from the offset on) checked,
// and the new block packed, verified and checked to fit in its place.
InsertPlan PlanOver(std::span<const std::uint8_t> fromBlock, const LZSS::ByteArray& data,
                    const InsertRequest& request) {
    if (request.noSizeHeader && !request.oldUnpackedSize) {
        throw CommandError(
            "A block without size header needs its unpacked size: give it with --size");
    }
    if (!request.noSizeHeader && request.oldUnpackedSize) {
        throw CommandError(
            "The old block's unpacked size is only given for a block without size header");
    }
    const LZSS::BlockLayout oldLayout{request.noSizeHeader, request.bigEndian,
                                      request.oldUnpackedSize.value_or(0)};
    InsertPlan plan;
    plan.oldBlock = LZSS::InspectBlock(fromBlock, oldLayout);
    plan.offset = static_cast<std::uint64_t>(request.offset);
    if (!plan.oldBlock.WellFormed()) {
        throw CommandError("The block at offset " + OffsetText(plan.offset) + " " +
                           NotWellFormedText(plan.oldBlock) +
                           "; its length is not known, so nothing can take its place");
    }
    plan.newBlock = PackVerified(data, {request.noSizeHeader, request.bigEndian, 0}, request.best);
    plan.newUnpackedSize = static_cast<std::uint32_t>(data.size());
    plan.fill = request.fill;
    if (plan.newBlock.size() > plan.oldBlock.packedLength) {
        throw CommandError("The new block of " + ByteCount(plan.newBlock.size()) +
                           " does not fit in the old block of " +
                           ByteCount(plan.oldBlock.packedLength) + " at offset " +
                           OffsetText(plan.offset) +
                           (request.best ? "" : "; --best may make it smaller"));
    }
    return plan;
}

// Writes fromBlock with the plan carried out: the new block, the rest of the old block's bytes
// as they were or filled, and the bytes after the old block.
void WriteOver(std::span<const std::uint8_t> fromBlock, const InsertPlan& plan,
               Platform::OutputStream& out) {
    const std::size_t oldEnd = plan.oldBlock.packedLength;
    const std::size_t newEnd = plan.newBlock.size();
    out.WriteExactly(plan.newBlock);
    if (plan.fill) {
        WriteFill(out, *plan.fill, oldEnd - newEnd);
    } else {
        out.WriteExactly(fromBlock.subspan(newEnd, oldEnd - newEnd));
    }
    out.WriteExactly(fromBlock.subspan(oldEnd));
}

}  // namespace

InsertPlan PlanInsert(std::span<const std::uint8_t> image, const LZSS::ByteArray& data,
                      const InsertRequest& request) {
    CheckOffset(request.offset, static_cast<std::int64_t>(image.size()));
    return PlanOver(image.subspan(static_cast<std::size_t>(request.offset)), data, request);
}

void WriteInserted(std::span<const std::uint8_t> image, const InsertPlan& plan,
                   Platform::OutputStream& out) {
    const auto offset = static_cast<std::size_t>(plan.offset);
    out.WriteExactly(image.first(offset));
    WriteOver(image.subspan(offset), plan, out);
}

InsertPlan InsertFile(const std::string& imageName, const std::string& inputName,
                      const std::string& outputName, const InsertRequest& request,
                      Platform::ExistingTarget existing) {
    if (imageName == Platform::StandardStreamName && inputName == Platform::StandardStreamName) {
        throw CommandError(BothStandardInputText("the input"));
    }
    const bool inPlace =
        !Platform::WritesInPlace(outputName) && Platform::SameFile(imageName, outputName);
    if (inPlace && existing == Platform::ExistingTarget::Keep) {
        throw CommandError(OutputIsTheImageText(outputName) + "; use -f to replace the image");
    }
    CheckOffset(request.offset, std::nullopt);
    // The input is read whole and let go first, so that it may even be the image itself.
    const LZSS::ByteArray data = ReadPackInput(inputName);
    // Replacing the image: the output takes the image's lock for the whole time, so the image
    // must not ask for it again. Its descriptor goes on reading the old bytes after the rename.
    std::unique_ptr<Platform::OutputStream> out;
    if (inPlace) {
        out = Platform::CreateOutput(outputName, existing);
    }
    const auto image = Platform::OpenInput(
        imageName, inPlace ? Platform::InputLock::HeldByCaller : Platform::InputLock::Shared);
    const std::optional<std::int64_t> expected = image->Size();
    const auto offset = static_cast<std::uint64_t>(request.offset);
    LZSS::ByteArray fromBlock;
    InsertPlan plan;
    if (expected) {
        // A file: the block is looked at first, so that a refusal costs no copy.
        fromBlock = ReadBlockBytes(*image, request.offset);
        plan = PlanOver(fromBlock, data, request);
        if (!out) {
            out = Platform::CreateOutput(outputName, existing);
        }
        image->Seek(0);
        CopyBytes(*image, offset, *out);
        image->Seek(request.offset + static_cast<std::int64_t>(fromBlock.size()));
    } else {
        // A stream reaches the block only through the bytes before it.
        if (!out) {
            out = Platform::CreateOutput(outputName, existing);
        }
        CopyBytes(*image, offset, *out);
        fromBlock = ReadBlockBytes(*image, request.offset);
        plan = PlanOver(fromBlock, data, request);
    }
    WriteOver(fromBlock, plan, *out);
    CopyBytes(*image, std::nullopt, *out);
    if (expected && image->Position() != *expected) {
        throw CommandError(ChangedWhileReadText(image->Name(),
                                                static_cast<std::uint64_t>(*expected),
                                                static_cast<std::uint64_t>(image->Position())));
    }
    out->Commit();
    return plan;
}

}  // namespace Commands
