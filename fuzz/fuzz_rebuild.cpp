// fuzz_rebuild: the rebuild planner over a small image laid out from the input (FuzzInput.h):
// blocks packed at chosen offsets in a background, a header of pointers and of size and packed
// fields in front of them, a manifest extracted from it (from a list or a scan, with what the
// pointer finder records or not, through its JSON text or not), some blocks' files edited
// (shorter, longer, the same length), and options of every kind: --align up to 2^64-1, free
// ranges empty, overlapping or outside the image, --free auto, --grow, --fill and --best.
// A plan may be refused only with CommandError (OptionError among them) or the codec's
// LimitError. A plan given must
// - write only into the rooms of edited blocks (with --align, the padding after them up to the
//   next multiple), their pointers and fields, the free space it lists and, with --grow, after
//   the image's end; its patches in offset order, none overlapping another;
// - list as free space only the ranges given and, with --free auto, bytes of 00, FF or the fill
//   byte that no block keeping its place, pointer or field covers;
// - without an edit, give the image itself;
// - leave every pointer holding its block's new offset in its base and unit and every field its
//   block's new size or packed length, read back as planned (CheckRebuilt), and be written by
//   WriteRebuilt as its patches say.
#include "commands/common/CommandError.h"
#include "commands/image/Extraction.h"
#include "commands/image/ImageValues.h"
#include "commands/image/Manifest.h"
#include "commands/pointers/Pointers.h"
#include "commands/rebuild/Rebuild.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/PlantedImage.h"
#include "korvane/LZSS.h"
#include "platform/Streams.h"
#include "tests/support/MemoryOutput.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace {

using Commands::BlockField;
using Commands::BlockPointer;
using Commands::FieldHolds;
using Commands::Manifest;
using Commands::ManifestBlock;
using Commands::RebuildOptions;
using Commands::RebuildPlan;
using Fuzz::Require;
using LZSS::ByteArray;

constexpr std::uint64_t Most = std::numeric_limits<std::uint64_t>::max();

constexpr std::uint64_t PowerOfTwo(unsigned exponent) { return std::uint64_t{1} << exponent; }

// --align: what the option takes, with refused and huge values among them.
// clang-format off
constexpr std::uint64_t AlignChoices[16] = {
    1, 0, 2, 4, 16, 256, 2048, 4096, PowerOfTwo(16), PowerOfTwo(32), PowerOfTwo(62),
    PowerOfTwo(63) - 1, PowerOfTwo(63), Most, 3, 6};
// clang-format on
// The units and bases of the header's pointers: mostly bytes from 0, so that blocks can move.
constexpr std::uint64_t UnitChoices[16] = {1, 1, 1, 1, 1, 1, 1, 1, 2, 4, 16, 2048, 3, 6, 512, 1};
constexpr std::int64_t BaseChoices[16] = {0, 0,  0,   0,  0,   0,      0,        0,
                                          2, 16, 256, -2, -16, -0x100, -0x10000, -0x80000000LL};

// A block as planted: where it lies, its data and block, and the records the header holds for
// it.
struct Planted {
    Fuzz::RebuildBlock choice;
    std::uint64_t offset = 0;
    ByteArray data;
    ByteArray packed;
    std::vector<BlockPointer> pointers;
    std::vector<BlockField> fields;

    std::uint64_t End() const { return offset + packed.size(); }
};

struct PlantedImage {
    ByteArray bytes;
    std::uint64_t headerEnd = 0;
    std::vector<Planted> blocks;
};

// The header's records of block, from at on.
void PlaceRecords(Planted& block, std::uint64_t& at) {
    const Fuzz::RebuildBlock& choice = block.choice;
    if (choice.pointer.present) {
        const std::int64_t base = BaseChoices[choice.baseIndex];
        const std::uint64_t unit = UnitChoices[choice.unitIndex];
        const unsigned width = Fuzz::NarrowestWidth(choice.pointer.width, base, unit);
        block.pointers.push_back({at, width, choice.pointer.bigEndian, base, unit});
        at += width;
    }
    if (choice.secondPointer) {
        block.pointers.push_back({at, 4, false, 0, 1});
        at += 4;
    }
    for (const auto& [place, holds] : {std::pair{choice.sizeField, FieldHolds::Size},
                                       std::pair{choice.packedField, FieldHolds::Packed}}) {
        if (place.present) {
            block.fields.push_back({at, place.width, place.bigEndian, holds});
            at += place.width;
        }
    }
}

// The first offset from at on that every pointer of block can hold.
std::uint64_t OffsetFor(const Planted& block, std::uint64_t at) {
    for (const BlockPointer& pointer : block.pointers) {
        at = Fuzz::FirstOffsetFor(at, pointer.base, pointer.unit);
    }
    return at;
}

void WriteRecords(const Planted& block, ByteArray& image) {
    for (const BlockPointer& pointer : block.pointers) {
        const std::optional<std::uint64_t> value =
            Fuzz::PointerValue(block.offset, pointer.base, pointer.unit, pointer.width);
        Require(value.has_value(), "a planted pointer cannot hold its block's offset");
        Fuzz::PutValue(image, pointer.offset, *value, pointer.width, pointer.bigEndian);
    }
    for (const BlockField& field : block.fields) {
        const std::uint64_t value =
            field.holds == FieldHolds::Size ? block.data.size() : block.packed.size();
        Fuzz::PutValue(image, field.offset, value, field.width, field.bigEndian);
    }
}

// The header of records at the image's start, then each block after its gap at an offset its
// pointers can hold, then the tail.
PlantedImage LayOut(const Fuzz::RebuildInput& input, Fuzz::ByteSource& source) {
    PlantedImage image;
    for (const Fuzz::RebuildBlock& choice : input.blocks) {
        Planted block;
        block.choice = choice;
        block.data = Fuzz::BlockData(source, choice.planted.length, choice.planted.shape);
        block.packed = Fuzz::PackBlock(block.data, choice.planted);
        PlaceRecords(block, image.headerEnd);
        image.blocks.push_back(std::move(block));
    }
    std::uint64_t at = image.headerEnd;
    for (Planted& block : image.blocks) {
        block.offset = OffsetFor(block, at + block.choice.planted.gap);
        at = block.End();
    }
    const std::uint64_t size = at + std::uint64_t{16} * input.tail;
    Require(size < Fuzz::ImageBound, "the planted image is larger than its bound");
    image.bytes = Fuzz::BackgroundImage(size, input.background, input.fill, source);
    for (const Planted& block : image.blocks) {
        std::copy(block.packed.begin(), block.packed.end(),
                  image.bytes.begin() + static_cast<std::ptrdiff_t>(block.offset));
        WriteRecords(block, image.bytes);
    }
    return image;
}

const Planted* PlantedAt(const PlantedImage& image, const ManifestBlock& block) {
    for (const Planted& planted : image.blocks) {
        if (planted.offset == block.offset && planted.choice.listed &&
            planted.choice.planted.noSizeHeader == !block.sizeHeader &&
            planted.choice.planted.bigEndian == block.bigEndian) {
            return &planted;
        }
    }
    return nullptr;
}

// The planted blocks the manifest lists, with their records.
std::vector<Fuzz::ListedBlock> Listed(const PlantedImage& image) {
    std::vector<Fuzz::ListedBlock> listed;
    for (const Planted& planted : image.blocks) {
        if (planted.choice.listed) {
            listed.push_back(Fuzz::ListedFor(planted.offset, planted.choice.planted, planted.data,
                                             planted.packed.size()));
            listed.back().block.pointers = planted.pointers;
            listed.back().block.fields = planted.fields;
        }
    }
    return listed;
}

// The extraction that the rebuild starts from, with what the finder records in it and through
// its JSON text as the input asks. None of it may fail.
Commands::Extraction Extracted(const Fuzz::RebuildInput& input, const PlantedImage& image) {
    Commands::Extraction extraction =
        Fuzz::ExtractionOf(input.extraction, image.bytes, Listed(image));
    try {
        if (input.findPointers) {
            Commands::FindAndRecordPointers(image.bytes, {}, extraction);
        }
        if (input.throughJson) {
            extraction.manifest = Commands::ReadManifest(
                Commands::WriteManifest(extraction.manifest), Commands::ManifestFields::Complete);
        }
    } catch (const std::exception& failure) {
        Fuzz::Fail(std::string("recording the pointers or reading the manifest failed: ") +
                   failure.what());
    }
    return extraction;
}

void Edit(ByteArray& file, const Fuzz::RebuildBlock& choice, Fuzz::ByteSource& source) {
    const std::size_t amount = choice.amount;
    switch (choice.edit) {
        case Fuzz::EditKind::None:
            return;
        case Fuzz::EditKind::SameLength:
            for (std::size_t i = 0; i <= amount && !file.empty(); ++i) {
                file[(amount * 7 + i) % file.size()] = source.Byte();
            }
            return;
        case Fuzz::EditKind::Shorter:
            file.resize(file.size() - std::min(file.size(), amount + 1));
            return;
        case Fuzz::EditKind::Longer: {
            // The most asks for more than a block holds.
            const std::size_t more = amount == 63 ? LZSS::MaxUnpackedSize + 1 : amount * 16 + 1;
            for (std::size_t i = 0; i < more; ++i) {
                file.push_back(source.Byte());
            }
            return;
        }
    }
}

// Each block's file, edited as the planted block at its offset asks (by its index among the
// planted ones for a block nothing was planted at).
std::vector<ByteArray> EditedFiles(const Commands::Extraction& extraction,
                                   const PlantedImage& image, Fuzz::ByteSource& source) {
    std::vector<ByteArray> files = extraction.files;
    if (image.blocks.empty()) {
        return files;
    }
    for (std::size_t k = 0; k < files.size(); ++k) {
        const Planted* planted = PlantedAt(image, extraction.manifest.blocks[k]);
        Edit(files[k], (planted ? *planted : image.blocks[k % image.blocks.size()]).choice, source);
    }
    return files;
}

std::uint64_t SaturatingLess(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// A free range as its kind reads a and b: any two offsets a little past the image's end at
// most, the gap before a planted block, the tail, or offsets near 2^64.
Commands::FreeRange RangeFor(const Fuzz::FreeChoice& choice, const PlantedImage& image) {
    const std::uint64_t size = image.bytes.size();
    const std::uint64_t lastEnd =
        image.blocks.empty() ? image.headerEnd : image.blocks.back().End();
    switch (choice.kind % 4) {
        case 0:
            return {choice.a % (size + 64), choice.b % (size + 64)};
        case 1: {
            if (image.blocks.empty()) {
                return {image.headerEnd, image.headerEnd + choice.b};
            }
            const std::size_t j = choice.a % image.blocks.size();
            const std::uint64_t before = j == 0 ? image.headerEnd : image.blocks[j - 1].End();
            return {before + (choice.b >> 8),
                    SaturatingLess(image.blocks[j].offset, choice.b & 0xFFU)};
        }
        case 2:
            return {lastEnd + choice.a % 256, SaturatingLess(size, choice.b % 256)};
        default:
            return {Most - choice.a, Most - choice.b};
    }
}

std::uint64_t FreeMinFor(std::uint8_t choice) {
    switch (choice) {
        case 0:
            return Commands::DefaultFreeMin;
        case 254:
            return 0;
        case 255:
            return Most;
        default:
            return choice;
    }
}

RebuildOptions OptionsFor(const Fuzz::RebuildInput& input, const PlantedImage& image) {
    RebuildOptions options;
    options.best = input.best;
    options.grow = input.grow;
    options.freeAuto = input.freeAuto;
    if (input.fillGiven) {
        options.fill = input.fill;
    }
    options.align = input.align < 16 ? AlignChoices[input.align] : input.align;
    options.freeMin = FreeMinFor(input.freeMin);
    options.workers = 1;
    for (const Fuzz::FreeChoice& choice : input.free) {
        options.free.push_back(RangeFor(choice, image));
    }
    return options;
}

// The plan, or nothing when it is refused as the project refuses: any other exception is a
// finding.
std::optional<RebuildPlan> Plan(const Manifest& manifest, const ByteArray& image,
                                const std::vector<ByteArray>& files,
                                const RebuildOptions& options) {
    try {
        return Commands::PlanRebuild(manifest, image, files, options);
    } catch (const Commands::CommandError&) {
        return std::nullopt;
    } catch (const LZSS::LimitError&) {
        return std::nullopt;
    } catch (const std::exception& failure) {
        Fuzz::Fail(std::string("a plan was refused with ") + typeid(failure).name() +
                   ", not CommandError or LimitError: " + failure.what());
    } catch (...) {
        Fuzz::Fail("a plan was refused with something that is not an exception");
    }
}

// What each byte of the image is to the manifest the plan was made from.
enum Mark : std::uint8_t {
    InRoom = 1,       // some block's room
    InMovedRoom = 2,  // the old room of a block that moved
    InRecord = 4,     // a pointer or a field
    InGivenFree = 8,  // a free range the options give
};

class PlanChecks {
public:
    PlanChecks(const Manifest& manifest, const ByteArray& image,
               const std::vector<ByteArray>& files, const std::vector<ByteArray>& extracted,
               const RebuildOptions& options, const RebuildPlan& plan)
        : manifest_(manifest),
          image_(image),
          files_(files),
          options_(options),
          plan_(plan),
          marks_(image.size()) {
        for (std::size_t k = 0; k < files.size(); ++k) {
            edited_.push_back(files[k] != extracted[k]);
        }
        MarkImage();
    }

    void Run() {
        CheckSizeAndPatches();
        output_ = PatchedImage();
        CheckFreeSpace();
        CheckWrites();
        if (std::none_of(edited_.begin(), edited_.end(), [](bool edited) { return edited; })) {
            Require(output_ == image_, "a plan without edits does not give the image itself");
        }
        CheckRecords();
        CheckReadBack();
        CheckWriter();
    }

private:
    void Mark(std::uint64_t begin, std::uint64_t end, std::uint8_t mark) {
        for (std::uint64_t at = begin; at < end && at < marks_.size(); ++at) {
            marks_[at] |= mark;
        }
    }

    void MarkImage() {
        for (const ManifestBlock& block : manifest_.blocks) {
            Mark(block.offset, block.offset + block.packed, InRoom);
            for (const BlockPointer& pointer : block.pointers) {
                Mark(pointer.offset, pointer.offset + pointer.width, InRecord);
            }
            for (const BlockField& field : block.fields) {
                Mark(field.offset, field.offset + field.width, InRecord);
            }
        }
        for (const Commands::RebuildRow& row : plan_.rows) {
            if (row.placement == Commands::Placement::Moved) {
                Mark(row.offset, row.offset + row.oldPacked, InMovedRoom);
            }
        }
        for (const Commands::FreeRange& range : options_.free) {
            Mark(range.start, range.end, InGivenFree);
        }
    }

    bool IsPadding(std::uint8_t byte) const {
        return byte == 0x00 || byte == 0xFF || (options_.fill && byte == *options_.fill);
    }

    void CheckSizeAndPatches() const {
        Require(plan_.oldImageSize == image_.size(),
                "the plan's old image size is not the image's");
        Require(plan_.imageSize >= plan_.oldImageSize, "the plan shrinks the image");
        Require(options_.grow || plan_.imageSize == plan_.oldImageSize,
                "the image grows without --grow");
        std::uint64_t done = 0;
        for (const Commands::ImagePatch& patch : plan_.patches) {
            Require(patch.offset >= done, "the plan's patches overlap or are out of offset order");
            Require(patch.offset <= plan_.imageSize &&
                        plan_.imageSize - patch.offset >= patch.bytes.size(),
                    "a patch reaches past the rebuilt image's end");
            done = patch.offset + patch.bytes.size();
        }
    }

    // The image with the patches in place; every byte after the old end must come from one.
    ByteArray PatchedImage() const {
        ByteArray output(image_.begin(), image_.end());
        output.resize(plan_.imageSize);
        std::uint64_t grownAndWritten = image_.size();
        for (const Commands::ImagePatch& patch : plan_.patches) {
            std::copy(patch.bytes.begin(), patch.bytes.end(),
                      output.begin() + static_cast<std::ptrdiff_t>(patch.offset));
            if (patch.offset <= grownAndWritten) {
                grownAndWritten =
                    std::max<std::uint64_t>(grownAndWritten, patch.offset + patch.bytes.size());
            }
        }
        Require(grownAndWritten >= plan_.imageSize,
                "the rebuilt image grows by bytes that no patch writes");
        return output;
    }

    // Given ranges as given; found ones only padding that nothing keeping its place covers.
    void CheckFreeSpace() const {
        std::uint64_t previousEnd = 0;
        for (const Commands::FreeSpaceUse& use : plan_.free) {
            Require(use.start < use.end && use.end <= image_.size(),
                    "the plan lists free space outside the image or empty");
            Require(use.start >= previousEnd, "the plan's free ranges overlap");
            Require(use.used <= use.end - use.start, "a free range is used past its end");
            previousEnd = use.end;
            if (!use.found) {
                Require(std::find(options_.free.begin(), options_.free.end(),
                                  Commands::FreeRange{use.start, use.end}) != options_.free.end(),
                        "the plan lists a given free range that was not given");
                continue;
            }
            Require(options_.freeAuto, "the plan found free space without --free auto");
            for (std::uint64_t at = use.start; at < use.end; ++at) {
                if ((marks_[at] & InMovedRoom) != 0) {
                    continue;
                }
                Require((marks_[at] & (InRoom | InRecord | InGivenFree)) == 0,
                        "free space found over a block, a pointer, a field or a given range");
                Require(IsPadding(image_[at]), "free space found over bytes that are not padding");
            }
        }
    }

    // The padding after an edited block's room up to the next multiple of --align, when nothing
    // else lies there: the room it may take.
    std::uint64_t PaddedEnd(const ManifestBlock& block) const {
        const std::uint64_t end = block.offset + block.packed;
        const std::uint64_t align = options_.align;
        if (align <= 1 || align > image_.size()) {
            return end;
        }
        const std::uint64_t next = (end + align - 1) / align * align;
        if (next <= end || next > image_.size()) {
            return end;
        }
        for (std::uint64_t at = end; at < next; ++at) {
            if (image_[at] != image_[end] || !IsPadding(image_[at]) ||
                (marks_[at] & (InRoom | InRecord | InGivenFree)) != 0) {
                return end;
            }
        }
        return next;
    }

    void CheckWrites() const {
        std::vector<bool> allowed(plan_.imageSize);
        const auto allow = [&](std::uint64_t begin, std::uint64_t end) {
            for (std::uint64_t at = begin; at < end && at < allowed.size(); ++at) {
                allowed[at] = true;
            }
        };
        for (std::size_t k = 0; k < manifest_.blocks.size(); ++k) {
            if (!edited_[k]) {
                continue;
            }
            const ManifestBlock& block = manifest_.blocks[k];
            allow(block.offset, PaddedEnd(block));
            for (const BlockPointer& pointer : block.pointers) {
                allow(pointer.offset, pointer.offset + pointer.width);
            }
            for (const BlockField& field : block.fields) {
                allow(field.offset, field.offset + field.width);
            }
        }
        for (const Commands::FreeSpaceUse& use : plan_.free) {
            allow(use.start, use.end);
        }
        allow(plan_.oldImageSize, plan_.imageSize);
        for (const Commands::ImagePatch& patch : plan_.patches) {
            for (std::size_t i = 0; i < patch.bytes.size(); ++i) {
                Require(allowed[patch.offset + i],
                        "the plan writes outside the rooms of edited blocks, their pointers and "
                        "fields, the free space it lists and the image's growth");
            }
        }
    }

    // Every pointer of the rebuilt image's manifest holds its block's offset, at the place of a
    // moved block; every field its block's size or packed length; every rewrite what it says.
    void CheckRecords() const {
        for (const Commands::RebuildRow& row : plan_.rows) {
            const ManifestBlock& block = plan_.manifest.blocks[row.block];
            Require(block.offset == row.movedTo.value_or(row.offset),
                    "a block of the new manifest is not where its row puts it");
            for (const BlockPointer& pointer : block.pointers) {
                Require(Fuzz::PointsAt(output_, pointer.offset, pointer.width, pointer.bigEndian,
                                       pointer.base, pointer.unit, block.offset),
                        "a pointer does not hold its block's new offset in its base and unit");
            }
            for (const BlockField& field : block.fields) {
                Require(Commands::ValueInImage(output_, field.offset, field.width,
                                               field.bigEndian) == block.Held(field).value_or(0),
                        "a field does not hold its block's new size or packed length");
            }
            for (const Commands::Rewrite& rewrite : row.rewrites) {
                Require(RecordValueAt(block, rewrite.offset) == rewrite.newValue,
                        "a rewrite's new value is not what the rebuilt image holds");
            }
        }
    }

    // What the rebuilt image holds at the place of one of block's pointers or fields.
    std::optional<std::uint64_t> RecordValueAt(const ManifestBlock& block,
                                               std::uint64_t offset) const {
        for (const BlockPointer& pointer : block.pointers) {
            if (pointer.offset == offset) {
                return Commands::ValueInImage(output_, offset, pointer.width, pointer.bigEndian);
            }
        }
        for (const BlockField& field : block.fields) {
            if (field.offset == offset) {
                return Commands::ValueInImage(output_, offset, field.width, field.bigEndian);
            }
        }
        return std::nullopt;
    }

    void CheckReadBack() const {
        const auto written = Platform::ReadMemory("rebuilt.bin", output_);
        try {
            Commands::CheckRebuilt(plan_, *written, files_, Commands::ImageDigest::Skipped);
        } catch (const Commands::CommandError& failure) {
            Fuzz::Fail(std::string("the rebuilt image does not read back as planned: ") +
                       failure.what());
        }
    }

    void CheckWriter() const {
        TestSupport::MemoryOutput out;
        Commands::WriteRebuilt(image_, plan_, out);
        Require(out.bytes == output_, "WriteRebuilt does not write what the patches say");
    }

    const Manifest& manifest_;
    const ByteArray& image_;
    const std::vector<ByteArray>& files_;
    const RebuildOptions& options_;
    const RebuildPlan& plan_;
    std::vector<std::uint8_t> marks_;
    std::vector<bool> edited_;
    ByteArray output_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fuzz::RebuildInput input = Fuzz::ReadRebuildInput(Fuzz::Bytes(data, size));
    Fuzz::ByteSource source(input.payload);
    const PlantedImage image = LayOut(input, source);
    const Commands::Extraction extraction = Extracted(input, image);
    const std::vector<ByteArray> files = EditedFiles(extraction, image, source);
    const RebuildOptions options = OptionsFor(input, image);
    const std::optional<RebuildPlan> plan = Plan(extraction.manifest, image.bytes, files, options);
    if (plan) {
        PlanChecks(extraction.manifest, image.bytes, files, extraction.files, options, *plan).Run();
    }
    return 0;
}
