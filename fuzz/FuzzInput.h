// The layout of the fuzz targets' inputs: a few leading bytes choose the options of one run, the
// rest is the payload. The targets read inputs with the Read functions; make_corpus writes its
// seeds with the Write functions, so a seed means to a target what its generator meant.
// Any byte sequence is a valid input: bytes missing from the option prefix read as zero.
#pragma once

#include "korvane/LZSS.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace Fuzz {

using LZSS::ByteArray;
using Bytes = std::span<const std::uint8_t>;

// Hands out an input's leading bytes one at a time, zero once the input is used up.
class PrefixReader {
public:
    explicit PrefixReader(Bytes input) : rest_(input) {}

    std::uint8_t Byte() {
        if (rest_.empty()) {
            return 0;
        }
        const std::uint8_t byte = rest_.front();
        rest_ = rest_.subspan(1);
        return byte;
    }
    // Two bytes, the first one high.
    std::uint32_t Word() {
        const std::uint32_t high = Byte();
        return high << 8 | Byte();
    }
    Bytes Rest() const { return rest_; }

private:
    Bytes rest_;
};

inline bool Bit(std::uint8_t choices, unsigned bit) { return (choices >> bit & 1U) != 0; }

// The prefix's bytes followed by the rest, in an array sized for both at once (GCC 12 misjudges
// the bounds of an insert after a push_back and warns of an overflow that cannot happen).
inline ByteArray WithPrefix(std::initializer_list<std::uint8_t> prefix, Bytes rest) {
    ByteArray bytes(prefix.size() + rest.size());
    const auto after = std::copy(prefix.begin(), prefix.end(), bytes.begin());
    std::copy(rest.begin(), rest.end(), after);
    return bytes;
}

// ---- fuzz_unpack: [choices] [Target length, 2 bytes] [block ...]
// choices bit 0: the block has no size header; bit 1: big-endian header fields; bit 2: a block
// with a size header gets a Target of the given length instead of the 65535 bytes the unpack
// command gives it. A block without size header always gets a Target of the given length.
struct UnpackInput {
    bool noSizeHeader = false;
    bool bigEndian = true;
    bool givenTargetLength = false;
    std::uint32_t targetLength = 0;  // 0..65535
    Bytes block;

    std::size_t TargetLength() const {
        return noSizeHeader || givenTargetLength ? targetLength : LZSS::MaxUnpackedSize;
    }
};

inline UnpackInput ReadUnpackInput(Bytes input) {
    PrefixReader reader(input);
    UnpackInput result;
    const std::uint8_t choices = reader.Byte();
    result.noSizeHeader = Bit(choices, 0);
    result.bigEndian = Bit(choices, 1);
    result.givenTargetLength = Bit(choices, 2);
    result.targetLength = reader.Word();
    result.block = reader.Rest();
    return result;
}

inline ByteArray WriteUnpackInput(const UnpackInput& input) {
    return WithPrefix(
        {static_cast<std::uint8_t>((input.noSizeHeader ? 1U : 0U) | (input.bigEndian ? 2U : 0U) |
                                   (input.givenTargetLength ? 4U : 0U)),
         static_cast<std::uint8_t>(input.targetLength >> 8),
         static_cast<std::uint8_t>(input.targetLength)},
        input.block);
}

// ---- fuzz_roundtrip: [choices] [extra] [data ...]
// choices bit 0: no size header; bit 1: big-endian; bit 2: the last `extra` bytes of the data stay
// in Source but outside Size; bit 3: `extra` unrelated bytes follow the block when it is unpacked;
// bit 4: Source is the data repeated to `extra` bytes over the largest input a block holds.
struct RoundTripInput {
    bool noSizeHeader = false;
    bool bigEndian = true;
    bool bytesAfterSize = false;
    bool bytesAfterBlock = false;
    bool overTheLimit = false;
    std::uint8_t extra = 0;
    Bytes data;
};

inline RoundTripInput ReadRoundTripInput(Bytes input) {
    PrefixReader reader(input);
    RoundTripInput result;
    const std::uint8_t choices = reader.Byte();
    result.noSizeHeader = Bit(choices, 0);
    result.bigEndian = Bit(choices, 1);
    result.bytesAfterSize = Bit(choices, 2);
    result.bytesAfterBlock = Bit(choices, 3);
    result.overTheLimit = Bit(choices, 4);
    result.extra = reader.Byte();
    result.data = reader.Rest();
    return result;
}

inline ByteArray WriteRoundTripInput(const RoundTripInput& input) {
    return WithPrefix({static_cast<std::uint8_t>(
                           (input.noSizeHeader ? 1U : 0U) | (input.bigEndian ? 2U : 0U) |
                           (input.bytesAfterSize ? 4U : 0U) | (input.bytesAfterBlock ? 8U : 0U) |
                           (input.overTheLimit ? 16U : 0U)),
                       input.extra},
                      input.data);
}

// ---- fuzz_matchfinder: [alphabet] [data ...], data cut to MatchFinderMaxLength bytes.
// Each data byte is taken modulo the alphabet size (0 stands for all 256 values): small alphabets
// make long and overlapping repeats common.
inline constexpr std::size_t MatchFinderMaxLength = 512;

struct MatchFinderInput {
    std::uint8_t alphabet = 0;
    Bytes data;

    ByteArray Data() const {
        const Bytes kept = data.first(std::min(data.size(), MatchFinderMaxLength));
        ByteArray mapped(kept.begin(), kept.end());
        if (alphabet != 0) {
            for (std::uint8_t& byte : mapped) {
                byte = static_cast<std::uint8_t>(byte % alphabet);
            }
        }
        return mapped;
    }
};

inline MatchFinderInput ReadMatchFinderInput(Bytes input) {
    PrefixReader reader(input);
    MatchFinderInput result;
    result.alphabet = reader.Byte();
    result.data = reader.Rest();
    return result;
}

inline ByteArray WriteMatchFinderInput(const MatchFinderInput& input) {
    return WithPrefix({input.alphabet}, input.data);
}

// ---- fuzz_filter: [choices] [least size] [gap] [extra, 2 bytes] [payload ...]
// choices bit 0: big-endian header fields. The image is FilterImageLength + extra % 4096 bytes:
// the payload laid end to end, each copy followed by `gap` bytes of filler (all of it filler when
// the payload is empty). The filter looks for blocks of at least `least size` bytes (0 reads as
// 1).
inline constexpr std::size_t FilterImageLength = 128 * 1024;

struct FilterInput {
    bool bigEndian = true;
    std::uint8_t leastSize = 1;
    std::uint8_t gap = 0;
    std::uint32_t extra = 0;  // 0..65535
    Bytes payload;

    std::uint32_t MinSize() const { return leastSize == 0 ? 1u : leastSize; }
    std::size_t ImageLength() const { return FilterImageLength + extra % 4096; }
};

inline FilterInput ReadFilterInput(Bytes input) {
    PrefixReader reader(input);
    FilterInput result;
    result.bigEndian = Bit(reader.Byte(), 0);
    result.leastSize = reader.Byte();
    result.gap = reader.Byte();
    result.extra = reader.Word();
    result.payload = reader.Rest();
    return result;
}

inline ByteArray WriteFilterInput(const FilterInput& input) {
    return WithPrefix(
        {static_cast<std::uint8_t>(input.bigEndian ? 1U : 0U), input.leastSize, input.gap,
         static_cast<std::uint8_t>(input.extra >> 8), static_cast<std::uint8_t>(input.extra)},
        input.payload);
}

// ---- fuzz_number: the whole input is the text, with no prefix.

// ---- The images of fuzz_rebuild and fuzz_pointers: blocks packed from data of a chosen length
// and shape, laid out one after another with gaps of background between them.

// What a block's data is made of: the payload's bytes as they come; the payload's bytes reduced
// to four letters, so that matches are common; a short run of the payload repeated; zeros.
enum class DataShape : std::uint8_t { Payload, FourLetters, Repeated, Zeros };

// [layout] [data, 2 bytes] [gap]
// layout bit 0: no size header; bit 1: big-endian header fields (the other bits are the target's).
// data bits 0-9: the data's length (0..1023); bits 10-11: its DataShape; bit 12: packed with the
// optimal parse. gap: bytes of background before the block, before its offset is moved up to one
// its pointers allow.
struct PlantedBlock {
    bool noSizeHeader = false;
    bool bigEndian = true;
    std::uint32_t length = 0;
    DataShape shape = DataShape::Payload;
    bool optimal = false;
    std::uint8_t gap = 0;
};

inline PlantedBlock ReadPlantedBlock(std::uint8_t layout, std::uint32_t data, std::uint8_t gap) {
    return {Bit(layout, 0),
            Bit(layout, 1),
            data & 0x3FFU,
            static_cast<DataShape>(data >> 10 & 3U),
            Bit(static_cast<std::uint8_t>(data >> 8), 4),
            gap};
}

inline std::uint8_t PlantedLayoutBits(const PlantedBlock& block) {
    return static_cast<std::uint8_t>((block.noSizeHeader ? 1U : 0U) | (block.bigEndian ? 2U : 0U));
}

inline std::uint32_t PlantedDataWord(const PlantedBlock& block) {
    return (block.length & 0x3FFU) | static_cast<std::uint32_t>(block.shape) << 10 |
           (block.optimal ? 1U << 12 : 0U);
}

// How the manifest a target starts from is made: by the target, as extract makes it from the
// planted blocks (most inputs: every pass over an image in memory costs tens of milliseconds
// under the sanitizers, for the round buffers it takes); by ExtractListed from the list of the
// planted blocks, which must give the same; or by ExtractScanned, a scan of both byte orders for
// every block of at least 1 byte. Read from a byte: 1 Listed, 2 Scanned, ByHand otherwise
// (modulo 16).
enum class ExtractionKind : std::uint8_t { ByHand, Listed, Scanned };

inline ExtractionKind ReadExtractionKind(std::uint8_t byte) {
    switch (byte % 16) {
        case 1:
            return ExtractionKind::Listed;
        case 2:
            return ExtractionKind::Scanned;
        default:
            return ExtractionKind::ByHand;
    }
}

inline std::uint8_t ExtractionKindByte(ExtractionKind kind) {
    switch (kind) {
        case ExtractionKind::Listed:
            return 1;
        case ExtractionKind::Scanned:
            return 2;
        case ExtractionKind::ByHand:
            return 0;
    }
    return 0;
}

// What the image's bytes between blocks are: 00, FF, the payload's bytes (noise nobody
// identified) or the fill byte.
enum class Background : std::uint8_t { Zeros, Ones, Noise, Fill };

// ---- fuzz_rebuild: [choices] [extraction] [align] [free-min] [fill] [background] [tail]
//      [counts] [block, 7 bytes] ... [free range, 5 bytes] ... [payload ...]
// choices bit 0: --best; bit 1: --grow; bit 2: --free auto; bit 3: --fill with the fill byte;
// bit 4: the pointer finder records what it is sure of too; bit 6: the manifest goes through its
// JSON text. extraction: an ExtractionKind (a scan's blocks get the planted records of the blocks
// planted at their offsets).
// align: an index into the target's AlignChoices below 16 (huge and refused values among them),
// the value itself from 16 on. free-min: 0 for the default, 254 for 0, 255 for the largest value,
// the value itself otherwise. background: a Background (modulo 4). tail: 16 bytes of background
// for each unit after the last block. counts: low nibble the blocks (modulo 7), high nibble the
// free ranges (modulo 5).
// A block: [layout] [data, 2 bytes] [gap] [rule] [fields] [edit]
// layout as PlantedBlock's, and bit 2: a pointer to it in the header; bits 3-4: the pointer's
// width (2, 3, 4, 4); bit 5: the pointer is big-endian; bit 6: a second pointer, of 4 bytes
// little-endian from 0; bit 7: left out of the manifest. rule: low nibble an index into the
// target's units of the pointer, high nibble one into its bases. fields bit 0: a size field;
// bits 1-2: its width (2, 3, 4, 2); bit 3: big-endian; bit 4: a packed field; bits 5-6: its width;
// bit 7: big-endian. edit bits 0-1: an EditKind; bits 2-7: how much (0..63).
// A free range: [kind] [a, 2 bytes] [b, 2 bytes], read as the target's FreeKind says.
enum class EditKind : std::uint8_t { None, SameLength, Shorter, Longer };

struct RecordPlace {
    bool present = false;
    unsigned width = 2;
    bool bigEndian = false;
};

struct RebuildBlock {
    PlantedBlock planted;
    bool listed = true;
    RecordPlace pointer;
    bool secondPointer = false;
    std::uint8_t unitIndex = 0;  // 0..15
    std::uint8_t baseIndex = 0;  // 0..15
    RecordPlace sizeField;
    RecordPlace packedField;
    EditKind edit = EditKind::None;
    std::uint8_t amount = 0;  // 0..63
};

struct FreeChoice {
    std::uint8_t kind = 0;
    std::uint32_t a = 0;  // 0..65535
    std::uint32_t b = 0;  // 0..65535
};

struct RebuildInput {
    bool best = false;
    bool grow = false;
    bool freeAuto = false;
    bool fillGiven = false;
    bool findPointers = false;
    bool throughJson = false;
    ExtractionKind extraction = ExtractionKind::ByHand;
    std::uint8_t align = 0;
    std::uint8_t freeMin = 0;
    std::uint8_t fill = 0;
    Background background = Background::Zeros;
    std::uint8_t tail = 0;
    std::vector<RebuildBlock> blocks;  // at most 6
    std::vector<FreeChoice> free;      // at most 4
    Bytes payload;
};

inline constexpr unsigned WidthChoices[4] = {2, 3, 4, 4};
inline constexpr unsigned FieldWidthChoices[4] = {2, 3, 4, 2};

inline unsigned WidthIndex(unsigned width, const unsigned (&choices)[4]) {
    return static_cast<unsigned>(std::find(choices, choices + 4, width) - choices) & 3U;
}

inline RecordPlace ReadField(std::uint8_t bits) {
    return {Bit(bits, 0), FieldWidthChoices[bits >> 1 & 3U], Bit(bits, 3)};
}

inline std::uint8_t FieldBits(const RecordPlace& field) {
    return static_cast<std::uint8_t>((field.present ? 1U : 0U) |
                                     WidthIndex(field.width, FieldWidthChoices) << 1 |
                                     (field.bigEndian ? 8U : 0U));
}

inline RebuildBlock ReadRebuildBlock(PrefixReader& reader) {
    RebuildBlock block;
    const std::uint8_t layout = reader.Byte();
    const std::uint32_t data = reader.Word();
    block.planted = ReadPlantedBlock(layout, data, reader.Byte());
    block.pointer = {Bit(layout, 2), WidthChoices[layout >> 3 & 3U], Bit(layout, 5)};
    block.secondPointer = Bit(layout, 6);
    block.listed = !Bit(layout, 7);
    const std::uint8_t rule = reader.Byte();
    block.unitIndex = rule & 0x0FU;
    block.baseIndex = rule >> 4;
    const std::uint8_t fields = reader.Byte();
    block.sizeField = ReadField(fields);
    block.packedField = ReadField(static_cast<std::uint8_t>(fields >> 4));
    const std::uint8_t edit = reader.Byte();
    block.edit = static_cast<EditKind>(edit & 3U);
    block.amount = edit >> 2;
    return block;
}

inline FreeChoice ReadFreeChoice(PrefixReader& reader) {
    FreeChoice range;
    range.kind = reader.Byte();
    range.a = reader.Word();
    range.b = reader.Word();
    return range;
}

inline RebuildInput ReadRebuildInput(Bytes input) {
    PrefixReader reader(input);
    RebuildInput result;
    const std::uint8_t choices = reader.Byte();
    result.best = Bit(choices, 0);
    result.grow = Bit(choices, 1);
    result.freeAuto = Bit(choices, 2);
    result.fillGiven = Bit(choices, 3);
    result.findPointers = Bit(choices, 4);
    result.throughJson = Bit(choices, 6);
    result.extraction = ReadExtractionKind(reader.Byte());
    result.align = reader.Byte();
    result.freeMin = reader.Byte();
    result.fill = reader.Byte();
    result.background = static_cast<Background>(reader.Byte() & 3U);
    result.tail = reader.Byte();
    const std::uint8_t counts = reader.Byte();
    const unsigned blocks = (counts & 0x0FU) % 7;
    const unsigned ranges = (counts >> 4) % 5;
    for (unsigned b = 0; b < blocks; ++b) {
        result.blocks.push_back(ReadRebuildBlock(reader));
    }
    for (unsigned r = 0; r < ranges; ++r) {
        result.free.push_back(ReadFreeChoice(reader));
    }
    result.payload = reader.Rest();
    return result;
}

inline void AppendWord(ByteArray& bytes, std::uint32_t word) {
    bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    bytes.push_back(static_cast<std::uint8_t>(word));
}

inline ByteArray WriteRebuildInput(const RebuildInput& input) {
    ByteArray bytes{
        static_cast<std::uint8_t>((input.best ? 1U : 0U) | (input.grow ? 2U : 0U) |
                                  (input.freeAuto ? 4U : 0U) | (input.fillGiven ? 8U : 0U) |
                                  (input.findPointers ? 16U : 0U) | (input.throughJson ? 64U : 0U)),
        ExtractionKindByte(input.extraction),
        input.align,
        input.freeMin,
        input.fill,
        static_cast<std::uint8_t>(input.background),
        input.tail,
        static_cast<std::uint8_t>(input.blocks.size() | input.free.size() << 4)};
    for (const RebuildBlock& block : input.blocks) {
        bytes.push_back(static_cast<std::uint8_t>(
            PlantedLayoutBits(block.planted) | (block.pointer.present ? 4U : 0U) |
            WidthIndex(block.pointer.width, WidthChoices) << 3 |
            (block.pointer.bigEndian ? 32U : 0U) | (block.secondPointer ? 64U : 0U) |
            (block.listed ? 0U : 128U)));
        AppendWord(bytes, PlantedDataWord(block.planted));
        bytes.push_back(block.planted.gap);
        bytes.push_back(static_cast<std::uint8_t>(block.unitIndex | block.baseIndex << 4));
        bytes.push_back(static_cast<std::uint8_t>(FieldBits(block.sizeField) |
                                                  FieldBits(block.packedField) << 4));
        bytes.push_back(
            static_cast<std::uint8_t>(static_cast<unsigned>(block.edit) | block.amount << 2));
    }
    for (const FreeChoice& range : input.free) {
        bytes.push_back(range.kind);
        AppendWord(bytes, range.a);
        AppendWord(bytes, range.b);
    }
    bytes.insert(bytes.end(), input.payload.begin(), input.payload.end());
    return bytes;
}

// ---- fuzz_pointers: [choices] [extraction] [background] [extra base] [extra unit] [tail]
//      [block count] [table, 6 bytes] [table, 6 bytes] [block, 4 bytes] ... [payload ...]
// choices bit 0: a second table, of unit 1; bit 1: the finder is given the first table's base;
// bit 2: and its unit; bit 3: the tables lie after the blocks instead of before them; bit 4: the
// finder is given the extra base and unit too. extraction: an ExtractionKind. background: a
// Background (modulo 4). extra base: an index into the target's bases (low nibble); extra unit:
// the unit itself (0 reads as 1). tail: 16 bytes of background for each unit after the last thing
// planted. block count: modulo 9.
// A table: [format] [base] [unit] [stride] [rows] [mapping]
// format bits 0-1: the pointers' width (2, 3, 4, 4); bit 2: big-endian pointers; bit 3: a size
// field in each row; bit 4: a packed field; bits 5-6: the fields' width (2, 3, 4, 2); bit 7: the
// fields are big-endian. base and unit: indexes into the target's choices (low nibble). stride:
// bytes after a row's pointer and fields (modulo 16). rows: how many (modulo 32). mapping bits
// 0-1: which block each row points at (a RowOrder); bit 2: every fourth row holds payload bytes
// instead; bit 3: the fields come before the pointer in a row.
// A block: [layout] [data, 2 bytes] [gap], layout as PlantedBlock's, and bit 2: left out of the
// manifest, for the finder to find through the tables.
enum class RowOrder : std::uint8_t { InOrder, Reversed, EachTwice, Shuffled };

struct PlantedTable {
    unsigned width = 4;
    bool bigEndian = false;
    bool sizeField = false;
    bool packedField = false;
    unsigned fieldWidth = 2;
    bool fieldsBigEndian = false;
    std::uint8_t baseIndex = 0;    // 0..15
    std::uint8_t unitIndex = 0;    // 0..15
    std::uint8_t strideExtra = 0;  // 0..15
    std::uint8_t rows = 0;         // 0..31
    RowOrder order = RowOrder::InOrder;
    bool garbageRows = false;
    bool fieldsFirst = false;
};

struct PointersBlock {
    PlantedBlock planted;
    bool listed = true;
};

struct PointersInput {
    bool secondTable = false;
    bool giveBase = false;
    bool giveUnit = false;
    bool tablesAfter = false;
    bool giveExtra = false;
    ExtractionKind extraction = ExtractionKind::ByHand;
    Background background = Background::Zeros;
    std::uint8_t extraBaseIndex = 0;  // 0..15
    std::uint8_t extraUnit = 1;       // 1..255
    std::uint8_t tail = 0;
    PlantedTable tables[2];
    std::vector<PointersBlock> blocks;  // at most 8
    Bytes payload;
};

inline PlantedTable ReadPlantedTable(PrefixReader& reader) {
    PlantedTable table;
    const std::uint8_t format = reader.Byte();
    table.width = WidthChoices[format & 3U];
    table.bigEndian = Bit(format, 2);
    table.sizeField = Bit(format, 3);
    table.packedField = Bit(format, 4);
    table.fieldWidth = FieldWidthChoices[format >> 5 & 3U];
    table.fieldsBigEndian = Bit(format, 7);
    table.baseIndex = reader.Byte() & 0x0FU;
    table.unitIndex = reader.Byte() & 0x0FU;
    table.strideExtra = reader.Byte() & 0x0FU;
    table.rows = reader.Byte() & 0x1FU;
    const std::uint8_t mapping = reader.Byte();
    table.order = static_cast<RowOrder>(mapping & 3U);
    table.garbageRows = Bit(mapping, 2);
    table.fieldsFirst = Bit(mapping, 3);
    return table;
}

inline PointersBlock ReadPointersBlock(PrefixReader& reader) {
    PointersBlock block;
    const std::uint8_t layout = reader.Byte();
    const std::uint32_t data = reader.Word();
    block.planted = ReadPlantedBlock(layout, data, reader.Byte());
    block.listed = !Bit(layout, 2);
    return block;
}

inline PointersInput ReadPointersInput(Bytes input) {
    PrefixReader reader(input);
    PointersInput result;
    const std::uint8_t choices = reader.Byte();
    result.secondTable = Bit(choices, 0);
    result.giveBase = Bit(choices, 1);
    result.giveUnit = Bit(choices, 2);
    result.tablesAfter = Bit(choices, 3);
    result.giveExtra = Bit(choices, 4);
    result.extraction = ReadExtractionKind(reader.Byte());
    result.background = static_cast<Background>(reader.Byte() & 3U);
    result.extraBaseIndex = reader.Byte() & 0x0FU;
    result.extraUnit = std::max<std::uint8_t>(reader.Byte(), 1);
    result.tail = reader.Byte();
    const unsigned blocks = reader.Byte() % 9;
    for (PlantedTable& table : result.tables) {
        table = ReadPlantedTable(reader);
    }
    for (unsigned b = 0; b < blocks; ++b) {
        result.blocks.push_back(ReadPointersBlock(reader));
    }
    result.payload = reader.Rest();
    return result;
}

inline ByteArray WritePointersInput(const PointersInput& input) {
    ByteArray bytes{
        static_cast<std::uint8_t>((input.secondTable ? 1U : 0U) | (input.giveBase ? 2U : 0U) |
                                  (input.giveUnit ? 4U : 0U) | (input.tablesAfter ? 8U : 0U) |
                                  (input.giveExtra ? 16U : 0U)),
        ExtractionKindByte(input.extraction),
        static_cast<std::uint8_t>(input.background),
        input.extraBaseIndex,
        input.extraUnit,
        input.tail,
        static_cast<std::uint8_t>(input.blocks.size())};
    for (const PlantedTable& table : input.tables) {
        bytes.push_back(static_cast<std::uint8_t>(
            WidthIndex(table.width, WidthChoices) | (table.bigEndian ? 4U : 0U) |
            (table.sizeField ? 8U : 0U) | (table.packedField ? 16U : 0U) |
            WidthIndex(table.fieldWidth, FieldWidthChoices) << 5 |
            (table.fieldsBigEndian ? 128U : 0U)));
        bytes.push_back(table.baseIndex);
        bytes.push_back(table.unitIndex);
        bytes.push_back(table.strideExtra);
        bytes.push_back(table.rows);
        bytes.push_back(static_cast<std::uint8_t>(static_cast<unsigned>(table.order) |
                                                  (table.garbageRows ? 4U : 0U) |
                                                  (table.fieldsFirst ? 8U : 0U)));
    }
    for (const PointersBlock& block : input.blocks) {
        bytes.push_back(
            static_cast<std::uint8_t>(PlantedLayoutBits(block.planted) | (block.listed ? 0U : 4U)));
        AppendWord(bytes, PlantedDataWord(block.planted));
        bytes.push_back(block.planted.gap);
    }
    bytes.insert(bytes.end(), input.payload.begin(), input.payload.end());
    return bytes;
}

}  // namespace Fuzz
