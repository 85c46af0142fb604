// Each shape is one small generator appending to an output until it holds the size asked for.
// std::mt19937 produces the same sequence everywhere; the standard distributions do not, so the
// generators draw from it through Picker only.
#include "tests/support/SampleData.h"

#include <algorithm>
#include <random>

namespace Samples {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every random choice of the generators goes through one Picker, and each draw advances its
// engine. Adding, dropping or reordering a draw in a generator therefore changes the bytes that
// follow for the same seed.
class Picker {
public:
    explicit Picker(std::uint32_t seed) : engine_(seed) {}

    // Uniform in [0, bound), bound >= 1 (the slight modulo bias does not matter here).
    std::uint32_t Below(std::uint32_t bound) {
        // The engine's result type may be wider than 32 bits, but its values are not, so the cast
        // loses nothing.
        return static_cast<std::uint32_t>(engine_() % bound);
    }
    // Uniform in [low, high].
    std::uint32_t Between(std::uint32_t low, std::uint32_t high) {
        // Needs low <= high. The full 32-bit range would wrap the bound to 0, which Below cannot
        // divide by.
        return low + Below(high - low + 1);
    }
    // True with probability percent / 100.
    bool Chance(std::uint32_t percent) { return Below(100) < percent; }
    // Favours small values: the smaller of two uniform draws below bound.
    std::uint32_t Skewed(std::uint32_t bound) { return std::min(Below(bound), Below(bound)); }
    // Takes the top 8 of the 32 bits, one draw for each byte.
    std::uint8_t Byte() { return static_cast<std::uint8_t>(engine_() >> 24); }

private:
    std::mt19937 engine_;
};

// Appends count bytes from Bytes[from..], one at a time, so that a source overlapping the end
// repeats itself as a packer's match would.
void AppendCopy(Bytes& out, std::size_t from, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // The source is indexed afresh on each pass, so bytes just appended can be read again and
        // growth of the vector does no harm. With out ending in "ab", from at the a and count 5,
        // this appends "ababa".
        out.push_back(out[from + i]);
    }
}

// Appends whole words, so the text may run past size; Make cuts the excess. Skewed makes words
// early in the list common and late ones rare: the first comes up with chance 95/2304, the last
// with 1/2304.
void MakeText(Bytes& out, std::size_t size, Picker& pick) {
    static constexpr std::array<std::string_view, 48> words{
        "the",    "of",     "and",   "to",    "in",     "a",      "is",     "that",
        "block",  "packed", "data",  "match", "offset", "length", "run",    "literal",
        "stream", "bits",   "byte",  "file",  "window", "tile",   "sprite", "level",
        "player", "enemy",  "score", "door",  "key",    "castle", "forest", "river",
        "north",  "south",  "light", "dark",  "gold",   "sword",  "magic",  "ancient",
        "was",    "with",   "for",   "from",  "into",   "beyond", "under",  "every"};
    static constexpr std::string_view punctuation = ".,;!?";
    bool startOfSentence = true;
    while (out.size() < size) {
        std::string_view word = words[pick.Skewed(words.size())];
        for (std::size_t i = 0; i < word.size(); ++i) {
            const auto c = static_cast<std::uint8_t>(word[i]);
            // The list holds lower-case ASCII words only, which is what lets plain arithmetic make
            // the capital: 't' (116) becomes 84, 'T'.
            out.push_back(startOfSentence && i == 0 ? static_cast<std::uint8_t>(c - 'a' + 'A') : c);
        }
        startOfSentence = false;
        if (pick.Chance(12)) {
            const char mark = punctuation[pick.Below(punctuation.size())];
            out.push_back(static_cast<std::uint8_t>(mark));
            // A full stop, exclamation or question mark capitalises the next word; a comma or
            // semicolon does not.
            startOfSentence = mark != ',' && mark != ';';
        }
        out.push_back(pick.Chance(6) ? '\n' : ' ');
    }
}

// A routine is a few instructions: an opcode byte, then zero to two operand bytes.
Bytes MakeRoutine(Picker& pick) {
    static constexpr std::array<std::uint8_t, 16> opcodes{0xA9, 0x8D, 0xAD, 0x20, 0x60, 0x4C,
                                                          0xE8, 0xC8, 0xD0, 0xF0, 0xA2, 0xBD,
                                                          0x9D, 0x18, 0x69, 0xC9};
    Bytes routine;
    // At least three instructions mean a routine is never empty, which MakeCode relies on when it
    // picks a byte to change.
    const std::uint32_t instructions = pick.Between(3, 14);
    for (std::uint32_t i = 0; i < instructions; ++i) {
        const std::uint8_t opcode = opcodes[pick.Skewed(opcodes.size())];
        routine.push_back(opcode);
        // The count follows from the opcode's value alone, so an opcode has the same number of
        // operands wherever it appears: 0xA9 (169) gets 1, 0x8D (141) gets 0, 0x20 (32) gets 2.
        const std::uint32_t operands = opcode % 3;
        for (std::uint32_t j = 0; j < operands; ++j) {
            // Operands cluster on a few addresses, as they do in real code.
            routine.push_back(pick.Chance(60) ? static_cast<std::uint8_t>(0x20 + pick.Below(8))
                                              : pick.Byte());
        }
    }
    return routine;
}

// Builds a growing pool of routines and emits either a new one (35%) or an earlier one again, so
// repeats get more varied as the output grows.
void MakeCode(Bytes& out, std::size_t size, Picker& pick) {
    std::vector<Bytes> routines;
    while (out.size() < size) {
        // The first pass must make a routine, since the pick below needs a pool that is not empty.
        if (routines.empty() || pick.Chance(35)) {
            routines.push_back(MakeRoutine(pick));
            out.insert(out.end(), routines.back().begin(), routines.back().end());
            continue;
        }
        // A copy, so that the changed byte does not reach the pool and later repeats start from
        // the routine as first made.
        Bytes again = routines[pick.Below(static_cast<std::uint32_t>(routines.size()))];
        if (pick.Chance(40)) {  // the same routine on another operand
            again[pick.Below(static_cast<std::uint32_t>(again.size()))] = pick.Byte();
        }
        out.insert(out.end(), again.begin(), again.end());
    }
}

// Each pass appends exactly 32 bytes, a repeated tile or eight rows. Starting from an empty
// output, its size is thus a multiple of tileBytes at the top of the loop, and the tile count and
// copy offsets rely on that.
void MakeTiles(Bytes& out, std::size_t size, Picker& pick) {
    constexpr std::size_t rowBytes = 4;  // 8 pixels of 4 bits
    constexpr std::size_t tileBytes = 8 * rowBytes;
    std::vector<std::array<std::uint8_t, rowBytes>> rows;
    // A row mixes two colours, about 70% of its pixels in the first; the two may turn out equal,
    // which gives a plain row.
    const auto newRow = [&] {
        std::array<std::uint8_t, rowBytes> row{};
        const auto colourA = static_cast<std::uint8_t>(pick.Below(16));
        const auto colourB = static_cast<std::uint8_t>(pick.Below(16));
        for (auto& pixelPair : row) {
            const std::uint8_t high = pick.Chance(70) ? colourA : colourB;
            const std::uint8_t low = pick.Chance(70) ? colourA : colourB;
            pixelPair = static_cast<std::uint8_t>(high << 4 | low);
        }
        rows.push_back(row);
    };
    while (out.size() < size) {
        const std::size_t tiles = out.size() / tileBytes;
        if (tiles > 0 && pick.Chance(15)) {  // a whole tile again
            AppendCopy(out, pick.Below(static_cast<std::uint32_t>(tiles)) * tileBytes, tileBytes);
            continue;
        }
        for (int r = 0; r < 8; ++r) {
            if (rows.empty() || pick.Chance(20)) {
                newRow();
            }
            // Picks among the 24 newest rows, favouring the latest. With 30 rows the index runs
            // from 29 down to 6; with fewer than 24 the bound is the row count, so the subtraction
            // cannot go below 0.
            const auto& row = rows[rows.size() - 1 -
                                   pick.Skewed(static_cast<std::uint32_t>(
                                       std::min<std::size_t>(rows.size(), 24)))];
            out.insert(out.end(), row.begin(), row.end());
        }
    }
}

void MakeRuns(Bytes& out, std::size_t size, Picker& pick) {
    while (out.size() < size) {
        // Half of the runs use a value from 0 to 3, so small values dominate. Neighbouring runs
        // may draw the same value and join into a longer one.
        const std::uint8_t value =
            pick.Chance(50) ? static_cast<std::uint8_t>(pick.Below(4)) : pick.Byte();
        const std::uint32_t length = pick.Chance(70) ? pick.Between(1, 12) : pick.Between(13, 400);
        out.insert(out.end(), length, value);
    }
}

void MakeShortPeriods(Bytes& out, std::size_t size, Picker& pick) {
    while (out.size() < size) {
        const std::uint32_t period = pick.Between(1, 8);
        const std::size_t start = out.size();
        for (std::uint32_t i = 0; i < period; ++i) {
            out.push_back(pick.Byte());
        }
        // The count may exceed the pattern, so the copy reads its own output: a period of 3 with
        // count 7 gives 10 bytes, abcabcabca. A count of at least period ensures the pattern
        // appears twice in full.
        AppendCopy(out, start, pick.Between(period, 600));
        if (pick.Chance(50)) {
            // Only the last byte of the stretch is replaced, after the copy, so the change is not
            // repeated within it.
            out.back() = pick.Byte();
        }
    }
}

void MakeSmallAlphabet(Bytes& out, std::size_t size, Picker& pick) {
    while (out.size() < size) {
        out.push_back(static_cast<std::uint8_t>('a' + pick.Below(4)));
    }
}

void MakeRandom(Bytes& out, std::size_t size, Picker& pick) {
    while (out.size() < size) {
        out.push_back(pick.Byte());
    }
}

// Fresh random bytes for the first quarter, then stretches of 200 to 3000 bytes copied from at
// least a quarter of the data back, separated by short random gaps.
void MakeFarRepeats(Bytes& out, std::size_t size, Picker& pick) {
    // For a size of 64 or less the random head fills the whole output and no repeats follow.
    const std::size_t head = std::max<std::size_t>(size / 4, 64);
    while (out.size() < size && out.size() < head) {
        out.push_back(pick.Byte());
    }
    while (out.size() < size) {
        const std::uint32_t gap = pick.Between(1, 40);
        for (std::uint32_t i = 0; i < gap; ++i) {
            out.push_back(pick.Byte());
        }
        const std::size_t far = std::max(head, out.size() / 4);
        // Cannot go below 0: the output holds at least head bytes here, plus the gap. For size
        // 4000 and a first gap of 10, far is 1000 and latest is 10, so the copy starts at 0 to 10,
        // at least 1000 bytes back.
        const std::size_t latest = out.size() - far;
        const std::uint32_t length = pick.Between(200, 3000);
        const std::size_t from = pick.Below(static_cast<std::uint32_t>(latest + 1));
        AppendCopy(out, from, length);  // the distance back stays at least far throughout
    }
}

// Glyphs are built from a handful of strokes, as a font's are: many rows are empty or shared.
void MakeFont(Bytes& out, std::size_t size, Picker& pick) {
    static constexpr std::array<std::uint8_t, 12> strokes{0x00, 0x18, 0x3C, 0x66, 0x7E, 0x60,
                                                          0x06, 0xC3, 0x7C, 0x3E, 0x0C, 0x30};
    constexpr std::size_t glyphCount = 96;
    Bytes plain;
    for (std::size_t g = 0; g < glyphCount; ++g) {
        // The first and last row of each glyph stay blank, and Skewed favours the blank stroke at
        // the head of the list for the rows between.
        plain.push_back(0x00);
        for (int r = 1; r < 7; ++r) {
            plain.push_back(strokes[pick.Skewed(strokes.size())]);
        }
        plain.push_back(0x00);
    }
    // Each variant is derived from plain, not from the variant before it, so shifts and thickening
    // do not add up.
    const auto append = [&](auto transform) {
        for (const std::uint8_t row : plain) {
            out.push_back(transform(row));
        }
    };
    append([](std::uint8_t row) { return row; });
    while (out.size() < size) {
        switch (pick.Below(3)) {
            case 0:
                // Bold: each set bit also sets the one below it, so 0x18 becomes 0x1C.
                append([](std::uint8_t row) { return static_cast<std::uint8_t>(row | row >> 1); });
                break;
            case 1:
                // Shifted by one pixel, dropping the lowest bit: 0x18 becomes 0x0C, 0xC3 becomes
                // 0x61.
                append([](std::uint8_t row) { return static_cast<std::uint8_t>(row >> 1); });
                break;
            default:
                append([](std::uint8_t row) { return row; });
                break;
        }
    }
}

}  // namespace

std::string_view Name(Shape shape) {
    switch (shape) {
        case Shape::Text:
            return "text";
        case Shape::Code:
            return "code";
        case Shape::Tiles:
            return "tiles";
        case Shape::Runs:
            return "runs";
        case Shape::ShortPeriods:
            return "short_periods";
        case Shape::SmallAlphabet:
            return "small_alphabet";
        case Shape::Random:
            return "random";
        case Shape::FarRepeats:
            return "far_repeats";
        case Shape::Font:
            return "font";
    }
    // Reached only by a value that is no enumerator. The switch has no default, so compilers can
    // warn when a new shape lacks its case.
    return "unknown";
}

// Seeds a Picker, runs the shape's generator and trims the result. The enumerator's number is part
// of the seed, so reordering Shape changes the data.
std::vector<std::uint8_t> Make(Shape shape, std::size_t size, std::uint32_t seed) {
    // Each shape draws from its own stream, so that text of seed 1 and code of seed 1 differ in
    // their randomness too.
    Picker pick(seed * 0x9E3779B9u + static_cast<std::uint32_t>(shape));
    Bytes out;
    // Generators overshoot size by whole units, at most 3039 bytes (a gap of 40 and a copy of 3000
    // in MakeFarRepeats), so this room spares any reallocation.
    out.reserve(size + 4096);
    switch (shape) {
        case Shape::Text:
            MakeText(out, size, pick);
            break;
        case Shape::Code:
            MakeCode(out, size, pick);
            break;
        case Shape::Tiles:
            MakeTiles(out, size, pick);
            break;
        case Shape::Runs:
            MakeRuns(out, size, pick);
            break;
        case Shape::ShortPeriods:
            MakeShortPeriods(out, size, pick);
            break;
        case Shape::SmallAlphabet:
            MakeSmallAlphabet(out, size, pick);
            break;
        case Shape::Random:
            MakeRandom(out, size, pick);
            break;
        case Shape::FarRepeats:
            MakeFarRepeats(out, size, pick);
            break;
        case Shape::Font:
            MakeFont(out, size, pick);
            break;
    }
    // Cuts the last unit to the exact size; a font of 100 bytes is the start of the 768 always
    // made.
    out.resize(size);
    return out;
}

std::vector<std::uint8_t> ImageBackground(std::size_t size, std::uint32_t noiseSeed,
                                          std::uint32_t textSeed) {
    const Bytes noise = Make(Shape::Random, size, noiseSeed);
    const Bytes text = Make(Shape::Text, size, textSeed);
    Bytes bytes(size);
    for (std::size_t at = 0; at < size; ++at) {
        // Offsets from 0 give noise, from 65536 zeros, from 131072 text, and from 196608 noise
        // again. Noise and text are read at the image's own offset, so a text stretch may begin
        // inside a word.
        const std::size_t stretch = at / 65536 % 3;
        bytes[at] = stretch == 0 ? noise[at] : stretch == 1 ? 0 : text[at];
    }
    return bytes;
}

std::vector<std::uint8_t> WithoutRepeats(std::size_t length) {
    std::vector<std::uint8_t> sequence;
    // Positions count from 1, so there is one entry more than order; word[0] is never written and
    // stays 0 as the start value for the first position.
    std::vector<std::uint32_t> word(3, 0);
    const std::uint32_t order = 2;
    // Lyndon words of length dividing the order, in lexicographic order (Fredricksen-Maiorana).
    const auto generate = [&](auto& self, std::uint32_t t, std::uint32_t p) -> void {
        if (t > order) {
            // p is the period of the word built so far. With order 2 it is 1 or 2, and both
            // divide.
            if (order % p == 0) {
                for (std::uint32_t j = 1; j <= p; ++j) {
                    sequence.push_back(static_cast<std::uint8_t>(word[j]));
                }
            }
            return;
        }
        // Repeating the period comes before the larger values, which keeps the order
        // lexicographic. The output begins 0, 0 1, 0 2 up to 0 255, then 1, 1 2, and ends with
        // 255.
        word[t] = word[t - p];
        self(self, t + 1, p);
        for (std::uint32_t j = word[t - p] + 1; j < 256; ++j) {
            word[t] = j;
            self(self, t + 1, t);
        }
    };
    generate(generate, 1, 1);
    // The full sequence has 256 single values and 32640 pairs, 65536 bytes. A greater length would
    // be filled with zeros and repeat the pair 0 0.
    sequence.resize(length);
    return sequence;
}

}  // namespace Samples
