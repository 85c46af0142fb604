// make_corpus: writes the seed corpus of the fuzz targets, fuzz/corpus/<target>/seed-<what>.
// Usage: make_corpus <corpus directory>   (the build's fuzz_corpus target runs it on fuzz/corpus)
// The blocks come from the project's own packers, in all four variants, next to a few broken ones;
// the other seeds are the same sample data laid out for each target, and number texts on both sides
// of every rule. Seeds are written in the layouts of FuzzInput.h. Files named regression-* (kept
// findings) are never touched. Everything is made in memory and written to temporary files first;
// the seeds replace the old ones only when all of them could be written.
#include "fuzz/FuzzInput.h"
#include "korvane/LZSS.h"
#include "korvane/TLZ.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using LZSS::ByteArray;

// One named piece of test data. The name is more than a label: SampleNamed looks samples up by it,
// several Add functions compare against it, and it becomes part of seed file names, so it has to
// be unique.
struct Sample {
    std::string name;
    ByteArray data;
};

ByteArray FromText(std::string_view text) { return ByteArray(text.begin(), text.end()); }

// Bytes from a fixed xorshift sequence: the same incompressible data on every run.
ByteArray Noise(std::size_t length) {
    ByteArray bytes(length);
    // The start value must not be zero: the three shift steps below turn zero into zero again, and
    // every byte would come out as 0. From any other start the state never reaches zero.
    std::uint32_t state = 0x2545F491;
    for (std::uint8_t& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Takes the top eight bits of the 32-bit state, one full step of the sequence per byte.
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// Fixed-size binary records whose fields repeat at short and long distances.
ByteArray Records() {
    ByteArray bytes;
    // Makes 48 records of 9 bytes, 432 bytes in all. The constant bytes recur at distance 9, the
    // id % 3 byte has a period of 27, and the id and its XOR with 0x5A differ in every record. For
    // id 4 the varying bytes are 0x04, 1 and 0x5E.
    for (std::uint32_t id = 0; id < 48; ++id) {
        const auto low = static_cast<std::uint8_t>(id);
        bytes.insert(bytes.end(), {'R', low, 0x00, 0x00, static_cast<std::uint8_t>(id % 3), 0xFF,
                                   0xFF, static_cast<std::uint8_t>(low ^ 0x5A), '\n'});
    }
    return bytes;
}

// About 3 KB of lines that differ in a few places, so that matches come from far back and their
// offsets take up to 12 bits.
ByteArray Log() {
    std::string text;
    for (int line = 0; line < 96; ++line) {
        text += "block " + std::to_string(line * 37 % 1000) + " at $" +
                std::to_string(4096 + line * 256) + ": packed, " +
                (line % 5 == 0 ? "checked" : "kept") + "\n";
    }
    return FromText(text);
}

// The order matters. A sample's index picks its variant through VariantAt and its extra byte in
// AddRoundTripSeeds, so a sample inserted in the middle renames the seeds of those after it.
// Nothing here deletes seeds left under the former names. Append new samples at the end to keep
// the names stable.
std::vector<Sample> Samples() {
    // Every byte value exactly once, so no byte has an earlier occurrence and the packer finds
    // nothing to match.
    ByteArray ramp(256);
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = static_cast<std::uint8_t>(i);
    }
    return {
        {"empty", {}},
        {"abcabc", FromText("abcabc")},
        {"ten-a", FromText("aaaaaaaaaa")},
        {"abc-x-abc", FromText("abcabcabcabcXabc")},
        {"abcab", FromText("abcab")},
        {"prose", FromText("Korvane packs every literal byte into one literal area and keeps the "
                           "control codes apart, in a bit stream of gamma codes and absolute "
                           "offsets. A block packs at most 65535 bytes; the packer looks for the "
                           "longest earlier occurrence of the bytes at each position and takes it "
                           "at once, the lowest start winning among equally long ones.")},
        {"zeros", ByteArray(1000, 0)},
        {"ramp", ramp},
        {"noise", Noise(300)},
        {"records", Records()},
        {"log", Log()},
    };
}

// The four shapes of a block: with or without size header, big- or little-endian.
struct Variant {
    // Ends up in seed names. A plain pointer to a literal also lets the table below be constexpr.
    const char* name;
    bool noSizeHeader;
    bool bigEndian;
};
// clang-format off
constexpr Variant Variants[] = {
    {"be", false, true}, {"le", false, false}, {"be-nosize", true, true}, {"le-nosize", true, false}};

// Deals the variants out in turn: index 5 gives Variants[1], "le", and index 6 gives "be-nosize".
// Other code indexes the table directly and relies on its order: entries 0 and 1 have a size
// header, 2 and 3 have none.
const Variant& VariantAt(std::size_t i) { return Variants[i % std::size(Variants)]; }

// Takes data by value, so the shared samples stay as they are whatever the packer does with its
// argument. Each call uses a codec of its own, so no state passes from one block to the next.
ByteArray Pack(ByteArray data, const Variant& variant, bool best) {
    ByteArray block;
    LZSS::TLZ lz;
    const auto size = static_cast<std::uint32_t>(data.size());
    if (best) {
        lz.CompressBest(data, block, size, variant.noSizeHeader, variant.bigEndian);
    } else {
        lz.Compress(data, block, size, variant.noSizeHeader, variant.bigEndian);
    }
    return block;
}

// Returns a reference into samples, valid only as long as that vector lives unchanged. An unknown
// name throws, which main reports before any file is written, since all seeds are built first. The
// direct name comparisons in the Add functions have no such check: after a rename they just stop
// matching.
const Sample& SampleNamed(const std::vector<Sample>& samples, std::string_view name) {
    const auto found = std::find_if(samples.begin(), samples.end(),
                                    [&](const Sample& sample) { return sample.name == name; });
    if (found == samples.end()) {
        throw std::logic_error("no sample named " + std::string(name));
    }
    return *found;
}

// The target is the subdirectory and the name follows "seed-" in the file name, so the pair must
// be unique. Two equal pairs would share one temporary file, and the second Commit would throw
// because the first had already renamed it.
struct Seed {
    std::string target;
    std::string name;
    ByteArray bytes;
};
// clang-format on

ByteArray UnpackSeed(const ByteArray& block, const Variant& variant, std::size_t targetLength,
                     bool givenTargetLength = false) {
    // With a size header the unpacked length is in the block itself; without one, targetLength is
    // the only place that holds it. givenTargetLength stays false except for the seed whose Target
    // is meant to disagree with the header.
    Fuzz::UnpackInput input;
    input.noSizeHeader = variant.noSizeHeader;
    input.bigEndian = variant.bigEndian;
    input.givenTargetLength = givenTargetLength;
    input.targetLength = static_cast<std::uint32_t>(targetLength);
    input.block = block;
    return Fuzz::WriteUnpackInput(input);
}

void AddUnpackSeeds(const std::vector<Sample>& samples, std::vector<Seed>& seeds) {
    // fuzz_inspect reads its input in the same layout: it gets the same blocks.
    const auto add = [&](const std::string& name, const ByteArray& bytes) {
        seeds.push_back({"fuzz_unpack", name, bytes});
        seeds.push_back({"fuzz_inspect", name, bytes});
    };
    // abcabc comes in all four variants below.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Sample& sample = samples[i];
        const Variant& variant = VariantAt(i);
        // Index 1 would produce "abcabc-le" here, the same name that the loop over all variants
        // makes further down, and seed names must not repeat within a target.
        if (sample.name == "abcabc") {
            continue;
        }
        add(sample.name + "-" + variant.name,
            UnpackSeed(Pack(sample.data, variant, false), variant, sample.data.size()));
        // The three samples with plenty of repeats are packed a second time with CompressBest, in
        // the next variant, so that the two seeds differ in byte order or header as well. Prose,
        // at index 5, gives "prose-le" and "prose-best-be-nosize".
        if (sample.name == "prose" || sample.name == "records" || sample.name == "log") {
            const Variant& other = VariantAt(i + 1);
            add(sample.name + "-best-" + other.name,
                UnpackSeed(Pack(sample.data, other, true), other, sample.data.size()));
        }
    }
    const ByteArray& abcabc = SampleNamed(samples, "abcabc").data;
    for (std::size_t v = 0; v < std::size(Variants); ++v) {
        add(std::string("abcabc-") + Variants[v].name,
            UnpackSeed(Pack(abcabc, Variants[v], false), Variants[v], abcabc.size()));
    }
    // Broken on purpose: a Target shorter than the data, a size field over Target, a block cut short.
    const ByteArray& repeats = SampleNamed(samples, "abc-x-abc").data;
    // The sample has 16 bytes and the Target only 7. Without a size header nothing in the block
    // contradicts the 7, so the length runs out in the middle of the data.
    add("cut-by-target-be-nosize", UnpackSeed(Pack(repeats, Variants[2], false), Variants[2], 7));
    // Here the header says 6 bytes while the Target is given as 5, the one call that sets
    // givenTargetLength.
    add("size-over-target-be", UnpackSeed(Pack(abcabc, Variants[0], false), Variants[0], 5, true));
    // This is the packed block, not the text of the sample as in the functions below. The cut
    // takes the last three bytes off the block and leaves its header whole.
    const ByteArray prose = Pack(SampleNamed(samples, "prose").data, Variants[0], false);
    const ByteArray truncated(prose.begin(), prose.end() - 3);
    add("truncated-be", UnpackSeed(truncated, Variants[0], 0));
}

void AddRoundTripSeeds(const std::vector<Sample>& samples, std::vector<Seed>& seeds) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Variant& variant = VariantAt(i);
        Fuzz::RoundTripInput input;
        input.noSizeHeader = variant.noSizeHeader;
        input.bigEndian = variant.bigEndian;
        input.data = samples[i].data;
        // Each of the three special cases is switched on by one sample alone, so a seed never
        // combines two of them. All other samples make plain round trips.
        input.bytesAfterSize = samples[i].name == "log";
        input.bytesAfterBlock = samples[i].name == "prose";
        input.overTheLimit = samples[i].name == "abcab";
        // Runs from 3 for the first sample to 73 for the eleventh. The cast starts to drop bits
        // only at index 37, where the sum is 262.
        input.extra = static_cast<std::uint8_t>(i * 7 + 3);
        seeds.push_back({"fuzz_roundtrip", samples[i].name + "-" + variant.name,
                         Fuzz::WriteRoundTripInput(input)});
    }
}

void AddMatchFinderSeeds(const std::vector<Sample>& samples, std::vector<Seed>& seeds) {
    const auto add = [&](const Sample& sample, std::uint8_t alphabet, std::string name) {
        Fuzz::MatchFinderInput input;
        input.alphabet = alphabet;
        // Long samples are cut to the length the target accepts. The min is needed because first
        // must not be asked for more bytes than the sample has.
        input.data = Fuzz::Bytes(sample.data)
                         .first(std::min(sample.data.size(), Fuzz::MatchFinderMaxLength));
        seeds.push_back({"fuzz_matchfinder", std::move(name), Fuzz::WriteMatchFinderInput(input)});
    };
    for (const Sample& sample : samples) {
        // The empty sample is left out, so every seed of this target has at least one byte of
        // data.
        if (!sample.data.empty()) {
            add(sample, 0, sample.name);
        }
    }
    const Sample& noise = SampleNamed(samples, "noise");
    // The same noise again with small alphabets. Only the alphabet byte and the name differ from
    // the plain "noise" seed, which like the other samples uses 0.
    add(noise, 2, "noise-two-values");
    add(noise, 5, "noise-five-values");
}

void AddFilterSeeds(const std::vector<Sample>& samples, std::vector<Seed>& seeds) {
    // Blocks with a size header, repeated across the image with gaps of filler between them, for
    // least sizes the scan uses; one image of filler alone.
    struct Layout {
        // The name of a sample, resolved through SampleNamed, so a misspelt one stops the run.
        const char* sample;
        std::size_t variant;  // Variants[0] or [1]: with a size header
        bool best;
        std::uint8_t leastSize;
        std::uint8_t gap;
        std::uint16_t extra;
    };
    const Layout layouts[] = {
        {"prose", 0, false, 1, 0, 0},    {"records", 1, false, 8, 13, 0},
        {"log", 0, true, 32, 200, 0},    {"abcabc", 1, false, 1, 5, 1234},
        {"noise", 0, false, 1, 0, 4095}, {"ten-a", 1, false, 3, 64, 63},
    };
    for (const Layout& layout : layouts) {
        const Variant& variant = Variants[layout.variant];
        const ByteArray block =
            Pack(SampleNamed(samples, layout.sample).data, variant, layout.best);
        Fuzz::FilterInput input;
        input.bigEndian = variant.bigEndian;
        input.leastSize = layout.leastSize;
        input.gap = layout.gap;
        input.extra = layout.extra;
        input.payload = block;
        // The second layout becomes "records-le-least-8-gap-13", the third
        // "log-best-be-least-32-gap-200". The extra value is not part of the name, so two layouts
        // that differ in it alone would collide.
        seeds.push_back({"fuzz_filter",
                         std::string(layout.sample) + (layout.best ? "-best-" : "-") +
                             variant.name + "-least-" + std::to_string(layout.leastSize) + "-gap-" +
                             std::to_string(layout.gap),
                         Fuzz::WriteFilterInput(input)});
    }
    // The image without any block: no payload is set, only the byte order and the extra value.
    Fuzz::FilterInput filler;
    filler.bigEndian = false;
    filler.extra = 100;
    seeds.push_back({"fuzz_filter", "filler-le", Fuzz::WriteFilterInput(filler)});
}

void AddNumberSeeds(std::vector<Seed>& seeds) {
    // Many texts come in pairs around a limit: 2147483647 and -2147483648 are the ends of the
    // signed 32-bit range, and 2147483648 and -2147483649 lie one step outside. The string_view
    // ends at the literal's terminating zero, so a text with a zero byte inside could not be
    // listed this way.
    const std::pair<const char*, std::string_view> texts[] = {
        {"offset-default", "$0"},
        {"size-default", "$0100"},
        {"zero", "0"},
        {"minus-zero", "-0"},
        {"plus", "+17"},
        {"spaces", "  42"},
        {"highest", "2147483647"},
        {"lowest", "-2147483648"},
        {"one-over", "2147483648"},
        {"one-under", "-2147483649"},
        {"hex-highest", "$7FFFFFFF"},
        {"hex-negative", "$80000000"},
        {"minus-hex", "-$1"},
        {"zero-x", "0xffffffff"},
        {"zero-capital-x", "0X1a2B"},
        {"x", "x10"},
        {"capital-x", "X00000001"},
        {"nine-hex-digits", "$123456789"},
        {"prefix-alone", "$"},
        {"zero-x-alone", "0x"},
        {"empty", ""},
        {"space-alone", " "},
        {"letter-after", "12a"},
        {"space-after", "1 "},
        {"two-signs", "--1"},
        {"sign-after-prefix", "$-1"},
        {"leading-zeros", "00000000000000000000042"},
        {"tab", "\t1"},
    };
    for (const auto& [name, text] : texts) {
        seeds.push_back({"fuzz_number", name, FromText(text)});
    }
}

// ---- fuzz_rebuild and fuzz_pointers: small images laid out from choices (FuzzInput.h).

Fuzz::PlantedBlock Planted(std::uint32_t length, Fuzz::DataShape shape, std::uint8_t gap,
                           bool noSizeHeader = false, bool bigEndian = true) {
    // The defaults give a big-endian block with a size header; callers name the last two arguments
    // only for other variants.
    Fuzz::PlantedBlock block;
    block.noSizeHeader = noSizeHeader;
    block.bigEndian = bigEndian;
    block.length = length;
    block.shape = shape;
    block.gap = gap;
    return block;
}

// A block of the rebuild's image with a pointer of width bytes (little-endian, from 0 in bytes
// unless the indexes say otherwise), a packed field of 2 bytes, and an edit.
Fuzz::RebuildBlock RebuildBlock(Fuzz::PlantedBlock planted, Fuzz::EditKind edit,
                                std::uint8_t amount, unsigned width = 4) {
    Fuzz::RebuildBlock block;
    // Every block starts with a pointer and a packed field. A size field is not set here; the
    // seeds that want one assign sizeField afterwards.
    block.planted = planted;
    block.pointer = {true, width, false};
    block.packedField = {true, 2, false};
    block.edit = edit;
    block.amount = amount;
    return block;
}

Fuzz::RebuildInput RebuildInput(std::vector<Fuzz::RebuildBlock> blocks, const ByteArray& payload) {
    Fuzz::RebuildInput input;
    input.tail = 16;  // 256 bytes after the last block
    input.blocks = std::move(blocks);
    input.payload = payload;
    return input;
}

void AddRebuildSeeds(const std::vector<Sample>& samples, std::vector<Seed>& seeds) {
    using Fuzz::DataShape;
    using Fuzz::EditKind;
    const ByteArray& prose = SampleNamed(samples, "prose").data;
    const ByteArray& wholeLog = SampleNamed(samples, "log").data;
    // Only the first 640 bytes of the log serve as payload, which keeps these seeds small.
    const ByteArray log(wholeLog.begin(), wholeLog.begin() + 640);
    const auto add = [&](const char* name, const Fuzz::RebuildInput& input) {
        seeds.push_back({"fuzz_rebuild", name, Fuzz::WriteRebuildInput(input)});
    };
    // Returns a new vector on each call, so a seed can change its blocks without affecting the
    // others. The three blocks cover pointer widths 4, 2 and 3, and the middle one is
    // little-endian. Only the first receives the edit passed in; the others start with None, and
    // seeds that want more edits set them by index.
    const auto blocks = [](EditKind first, std::uint8_t amount) {
        return std::vector<Fuzz::RebuildBlock>{
            RebuildBlock(Planted(300, DataShape::Payload, 16), first, amount),
            RebuildBlock(Planted(200, DataShape::FourLetters, 0, false, false), EditKind::None, 0,
                         2),
            RebuildBlock(Planted(120, DataShape::Repeated, 40), EditKind::None, 0, 3)};
    };

    // The one seed with edits that asks for neither free space nor growth: its first block gets
    // shorter and its second keeps its length.
    Fuzz::RebuildInput inPlace = RebuildInput(blocks(EditKind::Shorter, 30), prose);
    inPlace.blocks[1].sizeField = {true, 2, true};
    inPlace.blocks[1].edit = EditKind::SameLength;
    inPlace.align = 4;  // 16: the padding after a block up to it is its room too
    add("in-place-shorter-and-same-length", inPlace);

    Fuzz::RebuildInput moved = RebuildInput(blocks(EditKind::Longer, 40), prose);
    // Raised from the 16 that RebuildInput sets, because the block that grows is to find its new
    // place in this tail.
    moved.tail = 96;
    moved.free = {{2, 16, 0}};  // the tail, from 16 bytes after the last block
    add("moved-into-the-tail", moved);

    Fuzz::RebuildInput grown = RebuildInput(blocks(EditKind::Longer, 20), log);
    grown.grow = true;
    grown.align = 4;  // 16
    // The fill byte counts as given through a flag of its own, so that 0x00 can be given too, as
    // the "listed" seed below does.
    grown.fillGiven = true;
    grown.fill = 0xEE;
    add("grown-align-16-fill", grown);

    Fuzz::RebuildInput found = RebuildInput(blocks(EditKind::Longer, 12), log);
    found.freeAuto = true;
    found.freeMin = 32;
    found.tail = 128;
    found.background = Fuzz::Background::Zeros;
    add("free-auto-zeros", found);

    Fuzz::RebuildInput sectors = RebuildInput(blocks(EditKind::Longer, 8), prose);
    // These are positions in lists of units and bases, not the values themselves, and the lists
    // differ between targets: 2048 is index 11 here but 10 in AddPointersSeeds. Block 1 keeps its
    // default unit and base.
    sectors.blocks[0].unitIndex = 11;  // 2048
    sectors.blocks[0].baseIndex = 13;  // -0x100
    sectors.blocks[2].unitIndex = 9;   // 4
    sectors.blocks[2].baseIndex = 8;   // 2
    sectors.grow = true;
    sectors.align = 4;  // 16, which the pointers' units and bases allow
    add("units-and-bases-align-16-grow", sectors);

    Fuzz::RebuildInput scanned = RebuildInput(blocks(EditKind::SameLength, 5), log);
    scanned.extraction = Fuzz::ExtractionKind::Scanned;
    scanned.findPointers = true;
    scanned.throughJson = true;
    scanned.background = Fuzz::Background::Noise;
    scanned.blocks[2].edit = EditKind::SameLength;
    scanned.tail = 64;
    scanned.free = {{2, 0, 0}};
    add("scanned-with-the-finder-through-json", scanned);

    Fuzz::RebuildInput listed = RebuildInput(
        {RebuildBlock(Planted(250, DataShape::Payload, 8, true, true), EditKind::Longer, 3),
         RebuildBlock(Planted(90, DataShape::Zeros, 8, true, false), EditKind::Shorter, 20)},
        prose);
    // Blocks without a size header do not state their unpacked length, so both get a 3-byte size
    // field in the image.
    for (Fuzz::RebuildBlock& block : listed.blocks) {
        block.sizeField = {true, 3, false};
    }
    listed.extraction = Fuzz::ExtractionKind::Listed;
    listed.best = true;
    listed.fillGiven = true;
    listed.fill = 0x00;
    listed.tail = 64;
    listed.free = {{2, 0, 0}, {1, 0, 0x0202}};  // the tail and the gap before the first block
    add("listed-without-size-header-best-fill", listed);

    Fuzz::RebuildInput unedited = RebuildInput(blocks(EditKind::None, 0), log);
    unedited.blocks[2].edit = EditKind::None;
    // The middle block stays in the image but is not listed, so it lies between two listed ones.
    unedited.blocks[1].listed = false;
    unedited.freeAuto = true;
    unedited.freeMin = 1;
    unedited.free = {{2, 8, 8}};
    add("no-edits-free-auto", unedited);
}

Fuzz::PlantedTable Table(unsigned width, bool bigEndian, std::uint8_t rows) {
    Fuzz::PlantedTable table;
    table.width = width;
    table.bigEndian = bigEndian;
    // Both extra fields are on by default; the "sectors-2-be" seed turns the packed field off
    // again.
    table.sizeField = true;
    table.packedField = true;
    table.rows = rows;
    return table;
}

Fuzz::PointersInput PointersInput(Fuzz::PlantedTable table, std::size_t blocks,
                                  const ByteArray& payload) {
    Fuzz::PointersInput input;
    input.tables[0] = table;
    // A table with no rows as a stand-by. Only the seed that sets secondTable replaces it.
    input.tables[1] = Table(4, false, 0);
    // Varies the blocks by index: lengths 60, 97, 134 and so on, shapes cycling through the
    // enumerator values 0 to 2, gaps growing by 8, and big-endian blocks at even indexes. Block 3
    // is 171 bytes long, has shape 0 and gap 24 and is little-endian. The gap fits its byte up to
    // index 31.
    for (std::size_t b = 0; b < blocks; ++b) {
        input.blocks.push_back(
            {Planted(static_cast<std::uint32_t>(60 + 37 * b), static_cast<Fuzz::DataShape>(b % 3),
                     static_cast<std::uint8_t>(8 * b), false, b % 2 == 0),
             true});
    }
    input.tail = 8;
    input.payload = payload;
    return input;
}

void AddPointersSeeds(const std::vector<Sample>& samples, std::vector<Seed>& seeds) {
    const ByteArray& prose = SampleNamed(samples, "prose").data;
    const ByteArray& records = SampleNamed(samples, "records").data;
    const auto add = [&](const char* name, const Fuzz::PointersInput& input) {
        seeds.push_back({"fuzz_pointers", name, Fuzz::WritePointersInput(input)});
    };
    add("table-4-le-size-and-packed", PointersInput(Table(4, false, 6), 6, prose));

    Fuzz::PointersInput sectors = PointersInput(Table(2, true, 5), 5, records);
    sectors.tables[0].unitIndex = 10;  // 2048
    sectors.tables[0].packedField = false;
    add("sectors-2-be", sectors);

    // The last rows point past the listed blocks, where the table goes on.
    Fuzz::PointersInput unlisted = PointersInput(Table(4, true, 8), 8, prose);
    // Blocks 5, 6 and 7 of the eight become unlisted and lose their size header; the five before
    // them stay listed.
    for (std::size_t b = 5; b < unlisted.blocks.size(); ++b) {
        unlisted.blocks[b].planted.noSizeHeader = true;
        unlisted.blocks[b].listed = false;
    }
    add("unlisted-without-size-header", unlisted);

    Fuzz::PointersInput given = PointersInput(Table(3, false, 7), 7, records);
    given.tables[0].baseIndex = 10;  // -0x8000
    // Hands the base over with the input. The "inferred-base" seed sets a base too but leaves this
    // flag alone.
    given.giveBase = true;
    given.tables[0].strideExtra = 3;
    given.tables[0].order = Fuzz::RowOrder::Reversed;
    add("negative-base-given-3-bytes-reversed", given);

    // The first table has 8 rows for 6 blocks, the second exactly 6, with another width and byte
    // order and its fields placed first.
    Fuzz::PointersInput two = PointersInput(Table(4, false, 8), 6, prose);
    two.secondTable = true;
    two.tables[1] = Table(2, true, 6);
    two.tables[1].fieldsFirst = true;
    two.tables[0].garbageRows = true;
    two.tablesAfter = true;
    add("two-tables-after-the-blocks", two);

    // Sixteen rows for eight blocks, twice as many rows as there are blocks to point at.
    Fuzz::PointersInput inferred = PointersInput(Table(4, true, 16), 8, records);
    inferred.tables[0].baseIndex = 5;  // 0x100, for the finder to infer
    add("inferred-base", inferred);

    Fuzz::PointersInput scanned = PointersInput(Table(4, false, 5), 5, prose);
    scanned.extraction = Fuzz::ExtractionKind::Scanned;
    scanned.background = Fuzz::Background::Noise;
    add("scanned-noise", scanned);

    Fuzz::PointersInput listed = PointersInput(Table(4, false, 7), 7, records);
    listed.extraction = Fuzz::ExtractionKind::Listed;
    listed.giveExtra = true;
    listed.extraUnit = 16;
    add("listed-extra-unit", listed);
}

// Builds everything in memory without touching the disk, so an exception in here leaves the corpus
// as it was. The seeds own their bytes and outlive the samples, which end with this function.
std::vector<Seed> AllSeeds() {
    const std::vector<Sample> samples = Samples();
    std::vector<Seed> seeds;
    AddUnpackSeeds(samples, seeds);
    AddRoundTripSeeds(samples, seeds);
    AddMatchFinderSeeds(samples, seeds);
    AddFilterSeeds(samples, seeds);
    AddNumberSeeds(seeds);
    AddRebuildSeeds(samples, seeds);
    AddPointersSeeds(samples, seeds);
    return seeds;
}

// A seed written beside its final name, moved there by Commit. Until then the old seed stays;
// the temporary file is removed when the writer ends without committing.
class PendingFile {
public:
    // The temporary name is built from the member path_, since the parameter has been moved from
    // by then. It lies in the same directory as the final name, "seed-plus.new" next to
    // "seed-plus", so Commit is a plain rename.
    PendingFile(fs::path path, const ByteArray& bytes)
        : path_(std::move(path)), temporary_(path_.string() + ".new") {
        std::ofstream stream(temporary_, std::ios::binary | std::ios::trunc);
        stream.write(reinterpret_cast<const char*>(bytes.data()),
                     static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so the check has to come after it to catch a full disk. A
        // failed open shows up here as well, because the stream keeps its error state.
        stream.close();
        if (!stream) {
            // The destructor does not run for an object whose constructor throws, so the partial
            // file must be removed here.
            std::error_code ignored;
            fs::remove(temporary_, ignored);
            throw std::runtime_error("cannot write \"" + temporary_.string() + "\"");
        }
    }
    PendingFile(PendingFile&& other) noexcept
        : path_(std::move(other.path_)), temporary_(std::move(other.temporary_)) {
        // A moved-from path has an unspecified value. Without the clear, the destructor of the old
        // object could delete the file that now belongs to the new one.
        other.temporary_.clear();
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    PendingFile& operator=(PendingFile&&) = delete;
    ~PendingFile() {
        // An empty temporary_ means there is nothing to remove: the file was committed or passed
        // to another object. The error_code overload keeps a failed removal from throwing out of
        // the destructor.
        if (!temporary_.empty()) {
            std::error_code ignored;
            fs::remove(temporary_, ignored);
        }
    }

    void Commit() {
        // Replaces an existing seed of that name. If the rename throws, temporary_ is still set
        // and the destructor removes the file.
        fs::rename(temporary_, path_);
        temporary_.clear();
    }

private:
    // Must stay declared before temporary_: members are initialized in declaration order, and
    // temporary_ is computed from this one.
    fs::path path_;
    fs::path temporary_;
};

void WriteSeeds(const fs::path& root, const std::vector<Seed>& seeds) {
    // Owns all temporary files. If writing any seed throws, the vector's destruction removes those
    // written so far and no old seed has changed.
    std::vector<PendingFile> pending;
    pending.reserve(seeds.size());
    for (const Seed& seed : seeds) {
        const fs::path directory = root / seed.target;
        // An ofstream does not create directories. For one that already exists this does nothing.
        fs::create_directories(directory);
        pending.emplace_back(directory / ("seed-" + seed.name), seed.bytes);
    }
    // Starts only after the last temporary file is complete. If a rename fails midway, the seeds
    // already renamed stay and the remaining temporaries are removed.
    for (PendingFile& file : pending) {
        file.Commit();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_corpus <corpus directory>\n";
        // Exit code 2 marks a wrong call, 1 a failure while making or writing seeds.
        return 2;
    }
    try {
        const std::vector<Seed> seeds = AllSeeds();
        WriteSeeds(argv[1], seeds);
        std::cout << "wrote " << seeds.size() << " seeds under " << argv[1] << '\n';
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "make_corpus: " << error.what() << '\n';
        return 1;
    }
}
