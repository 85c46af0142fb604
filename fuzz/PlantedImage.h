// What fuzz_rebuild and fuzz_pointers build their images from: the payload's bytes handed out
// in turn, block data of a chosen shape, the background between blocks, packed blocks and the
// offsets a pointer with a base and a unit can hold. The layouts themselves are in FuzzInput.h.
#pragma once

#include "commands/extract/Extract.h"
#include "commands/image/Digest.h"
#include "commands/image/Extraction.h"
#include "commands/image/ImageValues.h"
#include "commands/image/Manifest.h"
#include "commands/scan/Scan.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "korvane/LZSS.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Fuzz {

// Wide enough for any pointer's value times its unit plus its base.
__extension__ typedef __int128 WideNumber;

// The payload's bytes one after another, from its start again once it is used up; a fixed
// sequence when it is empty, so that every input builds an image.
class ByteSource {
public:
    explicit ByteSource(Bytes payload) : payload_(payload) {}

    std::uint8_t Byte() {
        const std::size_t at = next_++;
        if (payload_.empty()) {
            return static_cast<std::uint8_t>(at % 251 * 167 + 89);
        }
        return payload_[at % payload_.size()];
    }

private:
    Bytes payload_;
    std::size_t next_ = 0;
};

inline ByteArray BlockData(ByteSource& source, std::uint32_t length, DataShape shape) {
    ByteArray data(length);
    switch (shape) {
        case DataShape::Payload:
            std::generate(data.begin(), data.end(), [&] { return source.Byte(); });
            break;
        case DataShape::FourLetters:
            std::generate(data.begin(), data.end(),
                          [&] { return static_cast<std::uint8_t>('a' + source.Byte() % 4); });
            break;
        case DataShape::Repeated: {
            ByteArray run(source.Byte() % 7 + 1U);
            std::generate(run.begin(), run.end(), [&] { return source.Byte(); });
            for (std::size_t i = 0; i < data.size(); ++i) {
                data[i] = run[i % run.size()];
            }
            break;
        }
        case DataShape::Zeros:
            break;
    }
    return data;
}

inline std::uint8_t BackgroundByte(Background background, std::uint8_t fill, ByteSource& source) {
    switch (background) {
        case Background::Zeros:
            return 0x00;
        case Background::Ones:
            return 0xFF;
        case Background::Noise:
            return source.Byte();
        case Background::Fill:
            return fill;
    }
    return 0x00;
}

inline ByteArray BackgroundImage(std::size_t length, Background background, std::uint8_t fill,
                                 ByteSource& source) {
    ByteArray image(length);
    std::generate(image.begin(), image.end(),
                  [&] { return BackgroundByte(background, fill, source); });
    return image;
}

inline ByteArray PackBlock(const ByteArray& data, const PlantedBlock& block) {
    return LZSS::Pack(data, {block.noSizeHeader, block.bigEndian, 0},
                      block.optimal ? LZSS::Parse::Optimal : LZSS::Parse::Greedy);
}

// The first offset from at on that a pointer counting from base in units of unit can point at:
// at or above base, and base plus a multiple of unit.
inline std::uint64_t FirstOffsetFor(std::uint64_t at, std::int64_t base, std::uint64_t unit) {
    if (base > 0) {
        at = std::max(at, static_cast<std::uint64_t>(base));
    }
    const auto counted = static_cast<std::uint64_t>(static_cast<std::int64_t>(at) - base);
    const std::uint64_t over = counted % unit;
    return over == 0 ? at : at + (unit - over);
}

// Every planted image stays below this, so that a pointer of the width NarrowestWidth gives holds
// any offset in it.
inline constexpr std::uint64_t ImageBound = 65536;

// The narrowest width from width on (up to 4) whose pointers counting from base in units of unit
// hold every offset below ImageBound.
inline unsigned NarrowestWidth(unsigned width, std::int64_t base, std::uint64_t unit) {
    const std::uint64_t reach = ImageBound + (base < 0 ? 0 - static_cast<std::uint64_t>(base)
                                                       : static_cast<std::uint64_t>(base));
    while (width < 4 && reach / unit >> (8 * width) != 0) {
        ++width;
    }
    return width;
}

// What a pointer at offset holds, when it fits in width bytes: (offset - base) / unit. The offset
// must be one FirstOffsetFor gives.
inline std::optional<std::uint64_t> PointerValue(std::uint64_t offset, std::int64_t base,
                                                 std::uint64_t unit, unsigned width) {
    const auto counted = static_cast<std::uint64_t>(static_cast<std::int64_t>(offset) - base);
    const std::uint64_t value = counted / unit;
    if (width < 8 && value >> (8 * width) != 0) {
        return std::nullopt;
    }
    return value;
}

inline void PutValue(ByteArray& image, std::uint64_t offset, std::uint64_t value, unsigned width,
                     bool bigEndian) {
    const ByteArray bytes = Commands::ValueBytes(value, width, bigEndian);
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Whether the pointer's value read from image at offset, in its width, order, base and unit,
// gives target: value * unit + base == target, without overflow.
inline bool PointsAt(Bytes image, std::uint64_t offset, unsigned width, bool bigEndian,
                     std::int64_t base, std::uint64_t unit, std::uint64_t target) {
    if (offset > image.size() || image.size() - offset < width) {
        return false;
    }
    const std::uint64_t value = Commands::ValueInImage(image, offset, width, bigEndian);
    const WideNumber pointed = static_cast<WideNumber>(value) * unit + base;
    return pointed == static_cast<WideNumber>(target);
}

// ---- The manifest a target starts from

inline constexpr const char* ImageName = "image.bin";

// A planted block the manifest lists: as a list names it (its offset, layout, pointers and fields,
// and its size when it has no size header), with its data and packed length.
struct ListedBlock {
    Commands::ManifestBlock block;
    ByteArray data;
    std::uint32_t packed = 0;
};

inline ListedBlock ListedFor(std::uint64_t offset, const PlantedBlock& planted, ByteArray data,
                             std::size_t packed) {
    ListedBlock listed;
    listed.block.offset = offset;
    listed.block.sizeHeader = !planted.noSizeHeader;
    listed.block.bigEndian = planted.bigEndian;
    listed.block.size =
        planted.noSizeHeader ? static_cast<std::uint32_t>(data.size()) : Commands::NotGiven;
    listed.block.packed = Commands::NotGiven;
    listed.data = std::move(data);
    listed.packed = static_cast<std::uint32_t>(packed);
    return listed;
}

inline Commands::Manifest ListOf(const std::vector<ListedBlock>& listed) {
    Commands::Manifest list;
    for (const ListedBlock& block : listed) {
        list.blocks.push_back(block.block);
    }
    return list;
}

// The extraction of the listed blocks as extract makes it: each block's lengths, its file's name
// and SHA-256, and the image's name, size and SHA-256.
inline Commands::Extraction ExtractionByHand(Bytes image, const std::vector<ListedBlock>& listed) {
    Commands::Extraction extraction;
    extraction.manifest.image = {ImageName, image.size(), Commands::Sha256Hex(image)};
    for (const ListedBlock& planted : listed) {
        Commands::ManifestBlock block = planted.block;
        block.size = static_cast<std::uint32_t>(planted.data.size());
        block.packed = planted.packed;
        block.file = Commands::BlockFileName(block.offset);
        block.sha256 = Commands::Sha256Hex(planted.data);
        extraction.manifest.blocks.push_back(std::move(block));
        extraction.files.push_back(planted.data);
    }
    return extraction;
}

// Every block a scan of both byte orders finds, each one planted with the pointers and fields
// listed for it.
inline Commands::Extraction ScannedExtraction(Bytes image, const std::vector<ListedBlock>& listed) {
    Commands::ScanOptions scan;
    scan.orders = Commands::ScanOrders::Both;
    scan.minSize = 1;
    scan.workers = 1;
    Commands::Extraction extraction = Commands::ExtractScanned(image, ImageName, scan);
    for (Commands::ManifestBlock& block : extraction.manifest.blocks) {
        for (const ListedBlock& planted : listed) {
            if (planted.block.offset == block.offset &&
                planted.block.sizeHeader == block.sizeHeader &&
                planted.block.bigEndian == block.bigEndian) {
                block.pointers = planted.block.pointers;
                block.fields = planted.block.fields;
            }
        }
    }
    return extraction;
}

// The extraction a target starts from (see ExtractionKind). Extracting what was planted must
// succeed, and a list of it give what was planted.
inline Commands::Extraction ExtractionOf(ExtractionKind kind, Bytes image,
                                         const std::vector<ListedBlock>& listed) {
    try {
        switch (kind) {
            case ExtractionKind::ByHand:
                break;
            case ExtractionKind::Listed: {
                Commands::Extraction extracted =
                    Commands::ExtractListed(image, ImageName, ListOf(listed));
                const Commands::Extraction planted = ExtractionByHand(image, listed);
                Require(extracted.manifest == planted.manifest && extracted.files == planted.files,
                        "extract does not give the planted blocks as they were planted");
                return extracted;
            }
            case ExtractionKind::Scanned:
                return ScannedExtraction(image, listed);
        }
    } catch (const std::exception& failure) {
        Fail(std::string("extracting the planted blocks failed: ") + failure.what());
    }
    return ExtractionByHand(image, listed);
}

}  // namespace Fuzz
