// The game-like data images of the image commands' tests and benchmarks, and the edits a game's
// texts go through.
//
// The generated one: packed texts at sector starts in both byte orders, some without size
// header, among libraries, fonts, pictures, noise and zeros; a file table whose rows hold each
// block's offset, unpacked size and packed length; a second table that points at some blocks
// again, counted in sectors; and block offsets occurring as values in the other data too.
//
// The one laid out evenly, for tests that spell its offsets out: blocks of every kind of data at
// even steps over a background, a table of their offsets, and zeros at the end that nothing uses.
//
// The same options give the same bytes on every machine and build.
#pragma once

#include "commands/image/Manifest.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace TestSupport {

inline constexpr std::uint64_t GameSector = 2048;

struct GameBlock {
    std::uint64_t offset = 0;
    bool sizeHeader = true;
    bool bigEndian = true;
    std::uint32_t size = 0;
    std::uint32_t packed = 0;
    std::vector<std::uint8_t> data;  // what it unpacks to
};

// Rows of stride bytes from start, one a block: the pointer at the row's start, then (in the
// file table) the 2-byte little-endian unpacked size and packed length.
struct GameTable {
    std::uint64_t start = 0;
    std::uint64_t stride = 8;
    unsigned width = 4;
    bool bigEndian = false;
    std::uint64_t unit = 1;
    std::vector<std::size_t> blocks;  // the block of each row
    static constexpr std::uint64_t SizeDistance = 4;
    static constexpr std::uint64_t PackedDistance = 6;
    bool sizeFields = false;
};

struct GameImage {
    std::vector<std::uint8_t> bytes;
    std::vector<GameBlock> blocks;  // in offset order
    GameTable files;                // every block, 4-byte little-endian offsets
    // Some blocks again, 2-byte big-endian sector numbers; the first row points at a block without
    // size header.
    GameTable sectors;
    // Places outside the tables where a block's offset (or sector number) occurs as a value.
    std::vector<std::uint64_t> decoys;
};

struct GameImageOptions {
    std::size_t blocks = 100;
    std::size_t littleEndian = 40;       // of them with a little-endian header
    std::size_t withoutSizeHeader = 10;  // of them without size header
    std::size_t sectorRows = 8;          // rows of the second table
    std::size_t decoys = 60;             // block offsets planted in the other data
    std::size_t mostFillerSectors = 2;   // other files between two blocks: 0 to this many sectors
    std::uint64_t trailingZeros = 0;     // bytes of zeros after the last block, as a disc's end
    std::uint32_t seed = 1;
};

GameImage MakeGameImage(const GameImageOptions& options = {});

// Where the blocks of an evenly laid out game image lie. Block b holds 200 + 101 b bytes of the
// shape Samples::AllShapes[b % 9] and seed firstSeed + b, packed greedily with size header,
// big-endian, at OffsetOf(b); the file table holds its offset at PointerAt(b), 4 bytes
// little-endian, without size fields.
struct EvenGameLayout {
    static constexpr std::uint64_t TableOffset = 0x40;
    static constexpr std::uint64_t FirstOffset = 0x1000;

    std::uint64_t size = 0;
    std::uint64_t step = 0;       // from one block's offset to the next
    std::uint64_t freeStart = 0;  // zeros from here to the end, which nothing uses
    std::size_t blocks = 40;
    std::uint32_t firstSeed = 0;

    constexpr std::uint64_t OffsetOf(std::size_t block) const { return FirstOffset + block * step; }
    static constexpr std::uint64_t PointerAt(std::size_t block) { return TableOffset + 4 * block; }
};

// The blocks and their table written over background (of layout.size bytes), zeros from
// layout.freeStart on. The image has no sector table and no decoys.
GameImage MakeEvenGameImage(const EvenGameLayout& layout, std::vector<std::uint8_t> background);

// The edits of a new release of a game's texts, made to the blocks' files: 20 grown by 12 to 40 %
// (more text appended), the first at block 3 and every growStep-th block after it, and 10 cut to
// two thirds, the first at block 5 and every (2 growStep)-th after it. Returns the blocks edited.
std::vector<std::size_t> EditTexts(std::vector<std::vector<std::uint8_t>>& files,
                                   std::size_t growStep);

// The blocks with size header of a game image, as a block list to extract (offset and byte order,
// lengths not given), in the order a scan of both byte orders lists them.
inline Commands::Manifest HeaderBlocks(const GameImage& game) {
    Commands::Manifest list;
    for (const GameBlock& block : game.blocks) {
        if (block.sizeHeader) {
            Commands::ManifestBlock listed;
            listed.offset = block.offset;
            listed.bigEndian = block.bigEndian;
            listed.size = Commands::NotGiven;
            listed.packed = Commands::NotGiven;
            list.blocks.push_back(listed);
        }
    }
    return list;
}

// Every block of a game image as a block list to extract, with the rows of both tables that point
// at it and the file table's size and packed length fields: what extract --pointers records of
// it, and the blocks without size header it has to be told of.
Commands::Manifest TableBlocks(const GameImage& game);

}  // namespace TestSupport
