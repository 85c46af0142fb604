// The rebuilt image read back before it is kept: every block, pointer and field of the new
// manifest as the plan says, so that a fault of the writer, the disk or the plan itself never
// leaves an image that the next round of edits or the game would read wrong.
#include "commands/rebuild/Rebuild.h"

#include "commands/common/PackedBlock.h"
#include "commands/common/Sentences.h"
#include "commands/rebuild/Checks.h"
#include "commands/rebuild/Records.h"

namespace Commands {

namespace {

CommandError Differs(const std::string& what) {
    return CommandError(
        "The rebuilt image was read back and is not what was planned, so it was "
        "not kept: " +
        what);
}

}  // namespace

// One pass of LearnImage gathers all that is needed, and the checks after it run from the general
// to the particular: the image's size, then each block with its pointers, then the fields. The
// first difference found is thrown, so the caller learns of one at a time. files is indexed
// alongside the manifest's blocks and must hold an entry for each.
std::string CheckRebuilt(const RebuildPlan& plan, Platform::InputStream& written,
                         const std::vector<LZSS::ByteArray>& files, ImageDigest digest) {
    const Manifest& manifest = plan.manifest;
    // Holds for each block why it failed to unpack, empty when it passed. The text is kept rather
    // than thrown from the callback, so that the image's size and the block's form and lengths are
    // judged first.
    std::vector<std::string> unpacked(manifest.blocks.size());
    const ImageFacts facts = LearnImage(
        manifest, written, {},
        [&](std::size_t i, std::span<const std::uint8_t> bytes) {
            const ManifestBlock& block = manifest.blocks[i];
            try {
                // first() must not ask for more than the span holds: a span shorter than
                // block.packed is passed whole, a longer one is cut to the packed length.
                VerifyBlock(bytes.first(std::min<std::size_t>(bytes.size(), block.packed)),
                            files[i], block.Layout());
            } catch (const CommandError& failure) {
                unpacked[i] = failure.what();
            }
        },
        digest);
    if (facts.identity.size != plan.imageSize) {
        throw Differs("it has " + ByteCount(facts.identity.size) + ", not " +
                      ByteCount(plan.imageSize));
    }
    for (std::size_t i = 0; i < manifest.blocks.size(); ++i) {
        const ManifestBlock& block = manifest.blocks[i];
        const std::string name = BlockName(i, block.offset);
        if (!facts.blocks[i].report) {
            throw Differs(name + ": " + facts.blocks[i].failure);
        }
        try {
            CheckRecordedLengths(i, block, *facts.blocks[i].report);
        } catch (const CommandError& failure) {
            throw Differs(failure.what());
        }
        if (!unpacked[i].empty()) {
            throw Differs(name + " does not unpack to its file: " + unpacked[i]);
        }
        for (std::size_t p = 0; p < block.pointers.size(); ++p) {
            const BlockPointer& pointer = block.pointers[p];
            const std::uint64_t wanted = PointerValueFor(pointer, block.offset);
            // A value that was not read is an empty optional, which equals no number, so it counts
            // as a difference; the 0 from value_or only fills the message.
            if (facts.pointerValues[i][p] != wanted) {
                throw Differs(PointerName(name, p, pointer) + " holds " +
                              HexOffset(facts.pointerValues[i][p].value_or(0)) + ", not " +
                              HexOffset(wanted));
            }
        }
    }
    for (std::size_t i = 0; i < manifest.blocks.size(); ++i) {
        const ManifestBlock& block = manifest.blocks[i];
        for (std::size_t f = 0; f < block.fields.size(); ++f) {
            const BlockField& field = block.fields[f];
            const std::optional<std::uint64_t> wanted = block.Held(field);
            // A field for which Held gives no value fails as well, before any comparison.
            if (!wanted || facts.fieldValues[i][f] != wanted) {
                throw Differs(FieldName(BlockName(i, block.offset), f, field) + " holds " +
                              std::to_string(facts.fieldValues[i][f].value_or(0)) + ", not " +
                              std::to_string(wanted.value_or(0)));
            }
        }
    }
    return facts.identity.sha256;
}

}  // namespace Commands
