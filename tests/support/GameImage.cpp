/*
 * Builds game images in memory for tests, together with a record of where their blocks, pointer
 * tables and decoys lie. Sample data is packed with LZSS::Pack and laid into the image first,
 * because the tables hold offsets that are known only then; Put writes those into bytes that
 * already exist. One builder varies the layout from a seed, the other follows a fixed layout over
 * a given background. TableBlocks turns the record into a manifest, and EditTexts resizes a set of
 * unpacked files.
 */
#include "tests/support/GameImage.h"

#include "korvane/LZSS.h"
#include "tests/support/SampleData.h"

#include <algorithm>
#include <random>
#include <stdexcept>

namespace TestSupport {

namespace {

// Writes the low width bytes of value, least significant first, and drops higher ones silently.
// Big-endian only mirrors the index: 0x1234 in 2 bytes puts 0x34 at at + 1, then 0x12 at at. The
// vector must already reach at + width, and width may be at most 8.
void Put(std::vector<std::uint8_t>& bytes, std::uint64_t at, std::uint64_t value, unsigned width,
         bool bigEndian) {
    for (unsigned i = 0; i < width; ++i) {
        bytes[static_cast<std::size_t>(at) + (bigEndian ? width - 1 - i : i)] =
            static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// A multiple of GameSector, 0 included, stays as it is; one byte more goes up to the next
// multiple.
std::uint64_t RoundUp(std::uint64_t value) {
    return (value + GameSector - 1) / GameSector * GameSector;
}

void Append(std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
}

}  // namespace

// Each choice comes from one generator, so adding, removing or moving a draw changes the rest of
// the image for a given seed.
GameImage MakeGameImage(const GameImageOptions& options) {
    std::mt19937 random(options.seed);
    GameImage image;
    // Sector 0 holds the tables; a library follows, then the blocks among other files.
    image.bytes.assign(GameSector, 0);
    Append(image.bytes, Samples::Make(Samples::Shape::Code, 16 * GameSector, options.seed));
    const std::uint64_t library = GameSector;
    const std::uint64_t libraryEnd = image.bytes.size();

    // Which blocks are little-endian or without size header: spread over the image.
    std::vector<int> kinds(options.blocks, 0);
    // Kind 0 is big-endian with a size header, 1 little-endian with one, 2 without one. The two
    // counts together must not exceed options.blocks, since fill_n does not check the end.
    std::fill_n(kinds.begin(), options.littleEndian, 1);
    std::fill_n(kinds.begin() + static_cast<std::ptrdiff_t>(options.littleEndian),
                options.withoutSizeHeader, 2);
    std::shuffle(kinds.begin(), kinds.end(), random);

    const Samples::Shape fillers[] = {Samples::Shape::Font, Samples::Shape::Tiles,
                                      Samples::Shape::Random, Samples::Shape::Text};
    for (std::size_t b = 0; b < options.blocks; ++b) {
        const auto fillerSectors = random() % (options.mostFillerSectors + 1);
        if (fillerSectors > 0) {
            const Samples::Shape shape = fillers[random() % std::size(fillers)];
            Append(image.bytes, random() % 4 == 0
                                    ? std::vector<std::uint8_t>(fillerSectors * GameSector, 0)
                                    : Samples::Make(shape, fillerSectors * GameSector,
                                                    options.seed + static_cast<std::uint32_t>(b)));
        }
        GameBlock block;
        block.offset = image.bytes.size();
        block.sizeHeader = kinds[b] != 2;
        // The coin is tossed only for kind 2, so the other kinds use up no draw here.
        block.bigEndian = kinds[b] == 0 || (kinds[b] == 2 && random() % 2 == 0);
        // Between 400 and 4399 bytes are asked for, which the file table's 2-byte size field can
        // hold.
        block.data = Samples::Make(Samples::Shape::Text, 400 + random() % 4000,
                                   options.seed * 1000 + static_cast<std::uint32_t>(b));
        block.size = static_cast<std::uint32_t>(block.data.size());
        const LZSS::ByteArray packed =
            LZSS::Pack(block.data, {!block.sizeHeader, block.bigEndian, 0}, LZSS::Parse::Greedy);
        block.packed = static_cast<std::uint32_t>(packed.size());
        Append(image.bytes, packed);
        // Padding after the block lets the next one start on a sector boundary, so that dividing
        // its offset by GameSector loses nothing.
        image.bytes.resize(RoundUp(image.bytes.size()), 0);
        image.blocks.push_back(std::move(block));
    }
    image.bytes.resize(image.bytes.size() + options.trailingZeros, 0);

    // Both tables go into sector 0, with 16 bytes between them. The block and row counts must be
    // small enough for that, as further rows would overwrite the library.
    GameTable& files = image.files;
    files.start = 64;
    files.sizeFields = true;
    for (std::size_t b = 0; b < image.blocks.size(); ++b) {
        const GameBlock& block = image.blocks[b];
        const std::uint64_t row = files.start + b * files.stride;
        files.blocks.push_back(b);
        Put(image.bytes, row, block.offset, 4, false);
        Put(image.bytes, row + GameTable::SizeDistance, block.size, 2, false);
        Put(image.bytes, row + GameTable::PackedDistance, block.packed, 2, false);
    }
    GameTable& sectors = image.sectors;
    sectors.start = files.start + image.blocks.size() * files.stride + 16;
    sectors.width = 2;
    sectors.bigEndian = true;
    sectors.unit = GameSector;
    // Blocks whose sector number fits in the table's 2 bytes.
    std::vector<std::size_t> picked;
    for (std::size_t b = 0; b < image.blocks.size(); ++b) {
        if (image.blocks[b].offset / GameSector <= 0xFFFF) {
            picked.push_back(b);
        }
    }
    // Shuffling, cutting and sorting leaves a random subset in image order.
    std::shuffle(picked.begin(), picked.end(), random);
    picked.resize(std::min(picked.size(), options.sectorRows));
    std::sort(picked.begin(), picked.end());
    // The first row points at a block without size header: only the file table's row tells its
    // size, and this table has to be told where it ends by that.
    const auto withoutHeader =
        std::find_if(image.blocks.begin(), image.blocks.end(),
                     [](const GameBlock& block) { return !block.sizeHeader; });
    if (!picked.empty() && withoutHeader != image.blocks.end()) {
        const auto first = static_cast<std::size_t>(withoutHeader - image.blocks.begin());
        // Erasing first avoids a duplicate row, and the second cut is needed because the insertion
        // may add one. With 3 rows, {1, 4, 6} and block 2 become {2, 1, 4}; with block 4 they
        // become {4, 1, 6}.
        picked.erase(std::remove(picked.begin(), picked.end(), first), picked.end());
        picked.insert(picked.begin(), first);
        picked.resize(std::min(picked.size(), options.sectorRows));
    }
    for (std::size_t r = 0; r < picked.size(); ++r) {
        const std::uint64_t row = sectors.start + r * sectors.stride;
        sectors.blocks.push_back(picked[r]);
        Put(image.bytes, row, image.blocks[picked[r]].offset / GameSector, 2, true);
        // The rest of the row: an identifier and flags that point at nothing.
        Put(image.bytes, row + 2, 0xA5A50000u + r, 4, false);
    }

    // Block offsets as values inside the library: in code, constants happen to match them.
    for (std::size_t d = 0; d < options.decoys; ++d) {
        const GameBlock& block = image.blocks[random() % image.blocks.size()];
        // Keeping 4 bytes back holds even the widest decoy inside the library. Decoys may overlap,
        // in which case the later one overwrites bytes of the earlier.
        const std::uint64_t at = library + random() % (libraryEnd - library - 4);
        // The forms take turns: 4 bytes little-endian, 4 bytes big-endian, then a 2-byte
        // big-endian sector number. Any decoy needs at least one block to point at.
        if (d % 3 == 2) {
            Put(image.bytes, at, block.offset / GameSector, 2, true);
        } else {
            Put(image.bytes, at, block.offset, 4, d % 3 == 1);
        }
        image.decoys.push_back(at);
    }
    return image;
}

// Uses no generator: shapes come in rotation and the requested sizes grow by 101 bytes, so block 0
// asks for 200 and block 3 for 503. Throws when the background's size differs from the layout's.
GameImage MakeEvenGameImage(const EvenGameLayout& layout, std::vector<std::uint8_t> background) {
    if (background.size() != layout.size) {
        throw std::invalid_argument("the background is not of the layout's size");
    }
    GameImage image;
    image.bytes = std::move(background);
    // Cleared before the blocks are copied in, so this cannot wipe one of them.
    std::fill(image.bytes.begin() + static_cast<std::ptrdiff_t>(layout.freeStart),
              image.bytes.end(), 0);
    GameTable& files = image.files;
    files.start = EvenGameLayout::TableOffset;
    files.stride = 4;
    for (std::size_t b = 0; b < layout.blocks; ++b) {
        GameBlock block;
        block.offset = layout.OffsetOf(b);
        block.data = Samples::Make(Samples::AllShapes[b % Samples::AllShapes.size()], 200 + 101 * b,
                                   layout.firstSeed + static_cast<std::uint32_t>(b));
        block.size = static_cast<std::uint32_t>(block.data.size());
        const LZSS::ByteArray packed = LZSS::Pack(block.data, {}, LZSS::Parse::Greedy);
        block.packed = static_cast<std::uint32_t>(packed.size());
        // The copy does not grow the image, so each packed block has to fit between its offset and
        // whatever follows it in the layout.
        std::copy(packed.begin(), packed.end(),
                  image.bytes.begin() + static_cast<std::ptrdiff_t>(block.offset));
        // PointerAt(b) has to agree with start + b * stride, from which TableBlocks works out the
        // same address.
        Put(image.bytes, EvenGameLayout::PointerAt(b), block.offset, 4, false);
        files.blocks.push_back(b);
        image.blocks.push_back(std::move(block));
    }
    return image;
}

// Returns the edited indices, grown files first, so they are not sorted. With growStep 3 the grown
// files are 3, 6, ... 60 and the shrunk ones 5, 11, ... 59, which needs at least 61 files. A step
// of 1 or 2 would make the two series meet, editing some files twice and listing them twice.
std::vector<std::size_t> EditTexts(std::vector<std::vector<std::uint8_t>>& files,
                                   std::size_t growStep) {
    std::vector<std::size_t> edited;
    for (std::size_t k = 0; k < 20; ++k) {
        std::vector<std::uint8_t>& file = files[edited.emplace_back(3 + growStep * k)];
        // Growth rises from 12 percent at k = 0 through 26 at k = 10 to 40 at k = 19, in whole
        // percents.
        Append(file, Samples::Make(Samples::Shape::Text, file.size() * (12 + 28 * k / 19) / 100,
                                   900 + static_cast<std::uint32_t>(k)));
    }
    for (std::size_t k = 0; k < 10; ++k) {
        std::vector<std::uint8_t>& file = files[edited.emplace_back(5 + 2 * growStep * k)];
        file.resize(file.size() * 2 / 3);
    }
    return edited;
}

Commands::Manifest TableBlocks(const GameImage& game) {
    Commands::Manifest list;
    for (std::size_t b = 0; b < game.blocks.size(); ++b) {
        const GameBlock& gameBlock = game.blocks[b];
        Commands::ManifestBlock block;
        block.offset = gameBlock.offset;
        block.sizeHeader = gameBlock.sizeHeader;
        block.bigEndian = gameBlock.bigEndian;
        // A block without size header does not tell its unpacked size, so the manifest has to.
        block.size = gameBlock.sizeHeader ? Commands::NotGiven : gameBlock.size;
        block.packed = Commands::NotGiven;
        // A block may be listed in both tables and then gets a pointer for each row, the file
        // table's first. Decoys are left out.
        for (const GameTable* table : {&game.files, &game.sectors}) {
            for (std::size_t r = 0; r < table->blocks.size(); ++r) {
                if (table->blocks[r] == b) {
                    block.pointers.push_back({table->start + r * table->stride, table->width,
                                              table->bigEndian, 0, table->unit});
                }
            }
        }
        if (game.files.sizeFields) {
            // Indexing the row by block number relies on the file table holding block b in row b,
            // as MakeGameImage fills it.
            const std::uint64_t row = game.files.start + b * game.files.stride;
            block.fields = {
                {row + GameTable::SizeDistance, 2, false, Commands::FieldHolds::Size},
                {row + GameTable::PackedDistance, 2, false, Commands::FieldHolds::Packed}};
        }
        list.blocks.push_back(std::move(block));
    }
    return list;
}

}  // namespace TestSupport
