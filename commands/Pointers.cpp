#include "commands/Pointers.h"

#include "codec/NoHeaderSizes.h"
#include "commands/BlockAt.h"
#include "commands/Digest.h"
#include "commands/Sentences.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <numeric>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace Commands {

namespace {

// ---- Reading the image

class MemorySource final : public ImageSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> image) : image_(image) {}
    explicit MemorySource(LZSS::ByteArray owned) : owned_(std::move(owned)), image_(owned_) {}

    std::uint64_t Size() const override { return image_.size(); }

    void ReadRounds(const Round& round) override { round(image_, 0, image_.size()); }

    LZSS::ByteArray ReadAt(std::uint64_t offset, std::size_t length) override {
        if (offset >= image_.size()) {
            return {};
        }
        const auto from = image_.subspan(static_cast<std::size_t>(offset));
        const auto taken = from.first(std::min(length, from.size()));
        return {taken.begin(), taken.end()};
    }

private:
    LZSS::ByteArray owned_;
    std::span<const std::uint8_t> image_;
};

// The widest value looked at.
constexpr std::size_t WidestValue = 4;
// Table entries may be spaced this far apart: rows of a pointer and a few fields.
constexpr std::uint64_t WidestStride = 64;
// The bytes after a round's own positions that begin the next round: a value at its last
// position, and the entry one stride further that the base's clues compare it with.
constexpr std::size_t RoundLookahead = WidestStride + WidestValue - 1;
constexpr std::size_t FileRoundLength = std::size_t{8} << 20;

class FileSource final : public ImageSource {
public:
    explicit FileSource(Platform::InputStream& input)
        : input_(input), size_(static_cast<std::uint64_t>(*input.Size())) {}

    std::uint64_t Size() const override { return size_; }

    void ReadRounds(const Round& round) override {
        LZSS::ByteArray window(FileRoundLength + RoundLookahead);
        input_.Seek(0);
        std::size_t held = input_.ReadUpTo(window);
        std::uint64_t at = 0;
        for (;;) {
            const bool last = held < window.size();
            const std::size_t positions = last ? held : FileRoundLength;
            round(std::span(window).first(held), at, positions);
            if (last) {
                at += held;
                break;
            }
            std::copy(window.begin() + static_cast<std::ptrdiff_t>(positions), window.end(),
                      window.begin());
            const std::size_t kept = window.size() - positions;
            held = kept + input_.ReadUpTo(std::span(window).subspan(kept));
            at += positions;
        }
        if (at != size_) {
            throw CommandError(ChangedWhileReadText(input_.Name(), size_, at));
        }
    }

    LZSS::ByteArray ReadAt(std::uint64_t offset, std::size_t length) override {
        LZSS::ByteArray bytes(length);
        input_.Seek(static_cast<std::int64_t>(offset));
        bytes.resize(input_.ReadUpTo(bytes));
        return bytes;
    }

private:
    Platform::InputStream& input_;
    std::uint64_t size_;
};

// ---- Values

std::uint64_t ValueAt(std::span<const std::uint8_t> bytes, std::size_t at, unsigned width,
                      bool bigEndian) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        const std::size_t byte = bigEndian ? at + i : at + width - 1 - i;
        value = value << 8 | bytes[byte];
    }
    return value;
}

// The offset a value points at, for a base and a unit, when it lies inside the image.
std::optional<std::uint64_t> Target(std::uint64_t value, std::int64_t base, std::uint64_t unit,
                                    std::uint64_t imageSize) {
    const auto scaled = static_cast<std::int64_t>(value * unit);
    const std::int64_t target = scaled + base;
    if (target < 0 || static_cast<std::uint64_t>(target) >= imageSize) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(target);
}

// ---- What is looked for

// A base and a unit that values are tried with.
struct Reading {
    std::int64_t base = 0;
    std::uint64_t unit = 1;
};

// One kind of value: a reading, a width and a byte order. Hits are grouped by kind.
struct Kind {
    std::size_t reading = 0;
    unsigned width = 4;
    bool bigEndian = false;
};

constexpr unsigned Widths = 3;  // 2, 3 and 4 bytes
std::size_t KindIndex(std::size_t reading, unsigned width, bool bigEndian) {
    return (reading * Widths + (width - 2)) * 2 + (bigEndian ? 1 : 0);
}

// A block a value may point at, for one reading.
struct Candidate {
    std::uint32_t reading = 0;
    std::uint32_t block = 0;
};

// Every value that points at a block for some reading, with two filters in front: one bit for
// each pattern of a value's high 16 bits (of its 16 bits for a 2-byte value), 8 KB a width that
// stay in the processor's nearest cache and answer nearly every position of noise, then one bit
// a hashed value; only the values that pass both are looked up in the map. A value of 0 is left
// out: zeros fill images, and a table of zeros points at nothing.
class Targets {
public:
    Targets(const Manifest& manifest, const std::vector<Reading>& readings)
        : high_(Widths * HighWords, 0), filter_(FilterWords, 0) {
        for (std::size_t r = 0; r < readings.size(); ++r) {
            for (std::size_t b = 0; b < manifest.blocks.size(); ++b) {
                const auto offset = static_cast<std::int64_t>(manifest.blocks[b].offset);
                const std::int64_t counted = offset - readings[r].base;
                if (counted <= 0 || static_cast<std::uint64_t>(counted) % readings[r].unit != 0) {
                    continue;
                }
                const std::uint64_t value = static_cast<std::uint64_t>(counted) / readings[r].unit;
                if (value > 0xFFFFFFFFu) {
                    continue;
                }
                const auto key = static_cast<std::uint32_t>(value);
                candidates_[key].push_back(
                    {static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(b)});
                filter_[Hash(key) / 64] |= std::uint64_t{1} << (Hash(key) % 64);
                for (unsigned width = 2; width <= 4; ++width) {
                    if (width == 4 || key >> (8 * width) == 0) {
                        const std::size_t bit = HighBit(key, width);
                        high_[bit / 64] |= std::uint64_t{1} << (bit % 64);
                    }
                }
            }
        }
    }

    // The candidates of a value read in width bytes.
    const std::vector<Candidate>* Find(std::uint32_t value, unsigned width) const {
        const std::size_t bit = HighBit(value, width);
        if ((high_[bit / 64] >> (bit % 64) & 1) == 0 ||
            (filter_[Hash(value) / 64] >> (Hash(value) % 64) & 1) == 0) {
            return nullptr;
        }
        const auto found = candidates_.find(value);
        return found == candidates_.end() ? nullptr : &found->second;
    }

private:
    static constexpr std::size_t HighWords = (std::size_t{1} << 16) / 64;
    // The bit of a width-byte value's top 16 bits, among those of its width.
    static std::size_t HighBit(std::uint32_t value, unsigned width) {
        return (width - 2) * (std::size_t{1} << 16) + (value >> (8 * (width - 2)));
    }
    static constexpr unsigned FilterBits = 22;  // 512 KB
    static constexpr std::size_t FilterWords = (std::size_t{1} << FilterBits) / 64;
    static std::size_t Hash(std::uint32_t value) {
        return static_cast<std::size_t>((value * 0x9E3779B97F4A7C15ull) >> (64 - FilterBits));
    }

    std::vector<std::uint64_t> high_;
    std::vector<std::uint64_t> filter_;
    std::unordered_map<std::uint32_t, std::vector<Candidate>> candidates_;
};

// The differences between the blocks' offsets, for finding tables whose base nobody gave: the
// difference between two entries of a table does not depend on its base. Only aligned 4-byte
// entries counted in bytes are looked at this way (addresses of a program loaded elsewhere).
// Nearly every pair is answered by two tests on the difference alone: the low bits that every
// offset difference has zero (blocks at sector starts) and the span of the offsets; then by a
// filter of one bit a hashed difference, and the few that pass are looked up exactly.
class OffsetDifferences {
public:
    explicit OffsetDifferences(const Manifest& manifest) : filter_(FilterWords, 0) {
        if (manifest.blocks.empty()) {
            return;
        }
        const std::uint64_t first = manifest.blocks.front().offset;
        std::uint64_t lowest = first;
        std::uint64_t highest = first;
        std::uint64_t common = 0;  // the gcd of the differences
        for (const ManifestBlock& block : manifest.blocks) {
            lowest = std::min(lowest, block.offset);
            highest = std::max(highest, block.offset);
            common =
                std::gcd(common, std::max(block.offset, first) - std::min(block.offset, first));
        }
        // The power of two dividing every difference, as a mask of the bits that must be zero.
        lowBits_ = common == 0
                       ? 0u
                       : static_cast<std::uint32_t>((common & (~common + 1)) - 1) & 0x7FFFFFFFu;
        span_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(highest - lowest, 0x7FFFFFFFu));
        for (const ManifestBlock& a : manifest.blocks) {
            for (const ManifestBlock& b : manifest.blocks) {
                const std::int64_t difference =
                    static_cast<std::int64_t>(b.offset) - static_cast<std::int64_t>(a.offset);
                if (difference != 0 && difference > -0x100000000ll && difference < 0x100000000ll) {
                    const auto key = static_cast<std::uint32_t>(difference);
                    differences_.insert(key);
                    filter_[Hash(key) / 64] |= std::uint64_t{1} << (Hash(key) % 64);
                }
            }
        }
    }

    // The low bits every difference has zero: the entries of one table agree in them.
    std::uint32_t LowBits() const { return lowBits_; }

    // Whether a difference passes the two cheap tests: nearly none in noise does.
    bool Near(std::uint32_t difference) const {
        return ((difference & lowBits_) == 0) & (difference + span_ <= 2 * span_);
    }

    // Whether two 4-byte values differ, modulo 2^32, as the offsets of two blocks do.
    bool Holds(std::uint32_t difference) const {
        return Near(difference) &&
               (filter_[Hash(difference) / 64] >> (Hash(difference) % 64) & 1) != 0 &&
               differences_.contains(difference);
    }

private:
    static constexpr unsigned FilterBits = 20;  // 128 KB
    static constexpr std::size_t FilterWords = (std::size_t{1} << FilterBits) / 64;
    static std::size_t Hash(std::uint32_t value) {
        return static_cast<std::size_t>((value * 0x9E3779B97F4A7C15ull) >> (64 - FilterBits));
    }

    std::uint32_t lowBits_ = 0;
    std::uint32_t span_ = 0;  // the largest difference, below 2^31
    std::vector<std::uint64_t> filter_;
    std::unordered_set<std::uint32_t> differences_;
};

// Two aligned 4-byte values one stride apart that differ as two blocks' offsets do: a clue to a
// table with a base of its own.
struct BaseClue {
    std::uint64_t offset = 0;
    std::uint32_t stride = 0;
    bool bigEndian = false;
};

struct RawHit {
    std::uint64_t offset = 0;
    std::uint32_t block = 0;
};

// A kind of value hit more often than this is noise in the image (zeros, small counts): none of
// its hits is kept, so that memory stays bounded whatever the image holds.
constexpr std::size_t MostHitsOfAKind = std::size_t{1} << 18;

// The hits of every kind, gathered in the one pass over the image.
class HitCollector {
public:
    HitCollector(const Targets& targets, const OffsetDifferences& differences, std::size_t readings)
        : targets_(targets),
          differences_(differences),
          hits_(readings * Widths * 2),
          counts_(hits_.size(), 0) {}

    void Round(std::span<const std::uint8_t> bytes, std::uint64_t at, std::size_t positions) {
        std::size_t p = 0;
        // Positions with all four bytes: the six values come from one load.
        for (; p < positions && p + 4 <= bytes.size(); ++p) {
            const std::uint32_t little = static_cast<std::uint32_t>(bytes[p]) |
                                         static_cast<std::uint32_t>(bytes[p + 1]) << 8 |
                                         static_cast<std::uint32_t>(bytes[p + 2]) << 16 |
                                         static_cast<std::uint32_t>(bytes[p + 3]) << 24;
            const std::uint32_t big = __builtin_bswap32(little);
            Look(at + p, 4, false, little);
            Look(at + p, 3, false, little & 0xFFFFFFu);
            Look(at + p, 2, false, little & 0xFFFFu);
            Look(at + p, 4, true, big);
            Look(at + p, 3, true, big >> 8);
            Look(at + p, 2, true, big >> 16);
        }
        // The image's last positions, with fewer bytes after them.
        for (; p < positions; ++p) {
            for (unsigned width = 2; width <= 3 && p + width <= bytes.size(); ++width) {
                for (const bool bigEndian : {false, true}) {
                    Look(at + p, width, bigEndian,
                         static_cast<std::uint32_t>(ValueAt(bytes, p, width, bigEndian)));
                }
            }
        }
        if (differences_.LowBits() >= SharedBitsMask) {
            LookForCluesBySharedBits(bytes, at, positions);
        } else {
            LookForClues(bytes, at, positions);
        }
    }

    // The clues to tables with a base of their own, in offset order; none when they are so
    // many that they are noise.
    const std::vector<BaseClue>& Clues() const { return clues_; }

    // The hits of a kind in offset order, or nothing for a kind too common to mean anything.
    const std::vector<RawHit>* Hits(std::size_t kind) const {
        return counts_[kind] > MostHitsOfAKind ? nullptr : &hits_[kind];
    }
    std::size_t Count(std::size_t kind) const { return counts_[kind]; }

    // Takes the hits of a collector that looked at the positions after this one's.
    void Append(HitCollector& later) {
        for (std::size_t kind = 0; kind < hits_.size(); ++kind) {
            counts_[kind] += later.counts_[kind];
            if (counts_[kind] > MostHitsOfAKind) {
                hits_[kind] = {};
            } else {
                hits_[kind].insert(hits_[kind].end(), later.hits_[kind].begin(),
                                   later.hits_[kind].end());
            }
            later.hits_[kind].clear();
            later.counts_[kind] = 0;
        }
        clueCount_ += later.clueCount_;
        if (clueCount_ > MostHitsOfAKind) {
            clues_ = {};
        } else {
            clues_.insert(clues_.end(), later.clues_.begin(), later.clues_.end());
        }
        later.clues_.clear();
        later.clueCount_ = 0;
    }

private:
    void Look(std::uint64_t offset, unsigned width, bool bigEndian, std::uint32_t value) {
        if (value == 0) {
            return;
        }
        const std::vector<Candidate>* candidates = targets_.Find(value, width);
        if (candidates == nullptr) {
            return;
        }
        for (const Candidate& candidate : *candidates) {
            const std::size_t kind = KindIndex(candidate.reading, width, bigEndian);
            if (++counts_[kind] <= MostHitsOfAKind) {
                hits_[kind].push_back({offset, candidate.block});
            } else if (!hits_[kind].empty()) {
                hits_[kind] = {};
            }
        }
    }

    // Every aligned 4-byte value against those one aligned stride further, in both byte orders.
    // Zeros and equal values are left out: they fill images, and a table's entries differ.
    void LookForClues(std::span<const std::uint8_t> bytes, std::uint64_t at,
                      std::size_t positions) {
        const auto load = [&](std::size_t p) {
            return static_cast<std::uint32_t>(bytes[p]) |
                   static_cast<std::uint32_t>(bytes[p + 1]) << 8 |
                   static_cast<std::uint32_t>(bytes[p + 2]) << 16 |
                   static_cast<std::uint32_t>(bytes[p + 3]) << 24;
        };
        constexpr std::size_t Strides = WidestStride / 4;
        static_assert(Strides <= 32, "one bit a stride");
        for (std::size_t p = (4 - at % 4) % 4; p < positions && p + 4 <= bytes.size(); p += 4) {
            const std::uint32_t little = load(p);
            if (little == 0) {
                continue;
            }
            const std::uint32_t big = __builtin_bswap32(little);
            // First the cheap tests for every stride at once, without branches; the few pairs
            // that pass them are looked up.
            const std::size_t strides = std::min(Strides, (bytes.size() - p - 4) / 4);
            std::uint32_t littlePass = 0;
            std::uint32_t bigPass = 0;
            for (std::size_t k = 0; k < strides; ++k) {
                const std::uint32_t next = load(p + 4 + 4 * k);
                const bool other = next != 0 && next != little;
                littlePass |= static_cast<std::uint32_t>(other & differences_.Near(next - little))
                              << k;
                bigPass |= static_cast<std::uint32_t>(
                               other & differences_.Near(__builtin_bswap32(next) - big))
                           << k;
            }
            for (const bool bigEndian : {false, true}) {
                for (std::uint32_t pass = bigEndian ? bigPass : littlePass; pass != 0;
                     pass &= pass - 1) {
                    const auto k = static_cast<std::size_t>(__builtin_ctz(pass));
                    const std::uint32_t next = load(p + 4 + 4 * k);
                    const std::uint32_t difference =
                        bigEndian ? __builtin_bswap32(next) - big : next - little;
                    if (differences_.Holds(difference)) {
                        AddClue({at + p, static_cast<std::uint32_t>(4 + 4 * k), bigEndian});
                    }
                }
            }
        }
    }

    // When every offset difference has its low bits zero (blocks at sector starts), so do the
    // differences between a table's entries: its entries agree in their low bits. Each aligned
    // value is paired only with the nearest earlier one within a stride that agrees with it in
    // those bits, found in a small table of the last place each low-bit pattern was seen; a pair
    // is taken when its earlier value is one of the round's own positions.
    void LookForCluesBySharedBits(std::span<const std::uint8_t> bytes, std::uint64_t at,
                                  std::size_t positions) {
        if (lastSeen_.empty()) {
            lastSeen_.assign(2 * (std::size_t{SharedBitsMask} + 1), NotSeen);
        }
        for (std::size_t p = (4 - at % 4) % 4; p + 4 <= bytes.size(); p += 4) {
            const std::uint32_t little = static_cast<std::uint32_t>(bytes[p]) |
                                         static_cast<std::uint32_t>(bytes[p + 1]) << 8 |
                                         static_cast<std::uint32_t>(bytes[p + 2]) << 16 |
                                         static_cast<std::uint32_t>(bytes[p + 3]) << 24;
            if (little == 0) {
                continue;
            }
            for (const bool bigEndian : {false, true}) {
                const std::uint32_t value = bigEndian ? __builtin_bswap32(little) : little;
                std::uint64_t& last =
                    lastSeen_[(bigEndian ? SharedBitsMask + 1 : 0) + (value & SharedBitsMask)];
                const std::uint64_t here = at + p;
                if (last != NotSeen && here - last <= WidestStride && last < at + positions) {
                    const std::uint32_t earlier = lastValue_[bigEndian ? 1 : 0][last % 64 / 4];
                    if (earlier != value && differences_.Holds(value - earlier)) {
                        AddClue({last, static_cast<std::uint32_t>(here - last), bigEndian});
                    }
                }
                last = here;
                lastValue_[bigEndian ? 1 : 0][here % 64 / 4] = value;
            }
        }
    }

    void AddClue(const BaseClue& clue) {
        if (++clueCount_ <= MostHitsOfAKind) {
            clues_.push_back(clue);
        } else if (!clues_.empty()) {
            clues_ = {};
        }
    }

    const Targets& targets_;
    const OffsetDifferences& differences_;
    std::vector<std::vector<RawHit>> hits_;
    std::vector<std::size_t> counts_;
    std::vector<BaseClue> clues_;
    std::size_t clueCount_ = 0;
    // For LookForCluesBySharedBits: where each low-bit pattern was last seen, in either byte
    // order, and the values of the last 64 bytes' aligned places.
    static constexpr std::uint32_t SharedBitsMask = 0x7FF;
    static constexpr std::uint64_t NotSeen = ~std::uint64_t{0};
    std::vector<std::uint64_t> lastSeen_;
    std::uint32_t lastValue_[2][WidestStride / 4] = {};
};

// ---- The image's blocks

// The bytes of the manifest's blocks, to tell whether a stretch lies inside one.
class Rooms {
public:
    explicit Rooms(const Manifest& manifest) {
        for (std::size_t b = 0; b < manifest.blocks.size(); ++b) {
            rooms_.push_back({manifest.blocks[b].offset,
                              manifest.blocks[b].offset + manifest.blocks[b].packed, b});
        }
        std::sort(rooms_.begin(), rooms_.end(),
                  [](const Room& a, const Room& c) { return a.begin < c.begin; });
        for (const Room& room : rooms_) {
            reach_.push_back(std::max(reach_.empty() ? 0 : reach_.back(), room.end));
        }
    }

    // The block whose bytes overlap [begin, end), if any.
    std::optional<std::size_t> Overlapping(std::uint64_t begin, std::uint64_t end) const {
        auto after =
            std::lower_bound(rooms_.begin(), rooms_.end(), end,
                             [](const Room& room, std::uint64_t e) { return room.begin < e; });
        const auto count = static_cast<std::size_t>(after - rooms_.begin());
        if (count == 0 || reach_[count - 1] <= begin) {
            return std::nullopt;
        }
        for (std::size_t i = count; i-- > 0;) {
            if (rooms_[i].end > begin && rooms_[i].begin < end) {
                return rooms_[i].block;
            }
        }
        return std::nullopt;
    }

private:
    struct Room {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        std::size_t block = 0;
    };
    std::vector<Room> rooms_;
    std::vector<std::uint64_t> reach_;  // the furthest end of the rooms up to each
};

// The largest number dividing every block's offset: the unit of pointers counted in sectors.
std::uint64_t CommonAlignment(const Manifest& manifest) {
    std::uint64_t alignment = 0;
    for (const ManifestBlock& block : manifest.blocks) {
        alignment = std::gcd(alignment, block.offset);
    }
    return alignment;
}

std::vector<Reading> Readings(const Manifest& manifest, const PointerOptions& options) {
    std::vector<std::int64_t> bases{0};
    bases.insert(bases.end(), options.bases.begin(), options.bases.end());
    std::vector<std::uint64_t> units{1};
    if (manifest.blocks.size() > 1 && CommonAlignment(manifest) > 1) {
        units.push_back(CommonAlignment(manifest));
    }
    units.insert(units.end(), options.units.begin(), options.units.end());
    std::vector<Reading> readings;
    for (const std::int64_t base : bases) {
        for (const std::uint64_t unit : units) {
            const bool known = std::any_of(readings.begin(), readings.end(), [&](const Reading& r) {
                return r.base == base && r.unit == unit;
            });
            if (!known) {
                readings.push_back({base, unit});
            }
        }
    }
    return readings;
}

// ---- Tables

// A table may miss this many entries in a row: entries pointing at blocks the manifest does not
// list, such as blocks without size header.
constexpr std::uint64_t MostMissedInARow = 4;
// How far from one entry of a run the next is looked for.
constexpr std::uint64_t RunReach = (MostMissedInARow + 1) * WidestStride;
// The fewest distinct blocks a table points at, however rare its kind of value.
constexpr std::size_t FewestTableBlocks = 3;
// The least share of a run's rows that point at distinct listed blocks: 3 in 4.
constexpr struct {
    std::uint64_t numerator = 3;
    std::uint64_t denominator = 4;
} DistinctShare;
// The chance allowed that noise anywhere in the image forms one table of a kind.
constexpr double ChanceAllowed = 0.01;
// Rows past either end of a run of hits that are still read as the table's, when each points at
// a well-formed block without size header at the size its row records.
constexpr std::uint64_t MostRowsBeyond = 16;

// How many distinct blocks a run of hits of a kind must point at before chance cannot explain
// it. The hit rate q of the run's kind of value is taken around the run: the kind's other hits
// within NeighbourhoodLength bytes on either side, over the positions there. It says how often
// the image's own values (small counts in binaries, glyph rows in a font) fall on a block where
// the run lies, so that dense values need longer tables, whatever their width; it is never
// taken below the kind's rate over the whole image. A run starts at one of N positions and S
// strides; each next hit falls within the next MostMissedInARow + 1 entries with chance about
// (MostMissedInARow + 1) q. Noise forms a run of L somewhere with chance about
// N S ((MostMissedInARow + 1) q)^L, which must stay below ChanceAllowed. (With 150 blocks among
// the 65536 values of a 2-byte field counted in sectors, q is about 0.0023 in noise; in 100 MiB
// that asks for 7 blocks, where 3 turn up dozens of times.)
constexpr std::uint64_t NeighbourhoodLength = 4096;

std::size_t NeededBlocks(double q, std::uint64_t positions, unsigned width) {
    q = std::min(1.0, static_cast<double>(MostMissedInARow + 1) * q);
    if (q >= 1.0) {
        return std::numeric_limits<std::size_t>::max();
    }
    if (q <= 0.0) {
        return FewestTableBlocks;
    }
    const double trials =
        static_cast<double>(positions) * static_cast<double>(WidestStride - width + 1);
    const double needed = std::ceil(std::log(ChanceAllowed / trials) / std::log(q));
    return std::max(FewestTableBlocks, static_cast<std::size_t>(std::max(0.0, needed)));
}

// A run of hits of one kind at one stride, from its first hit to its last.
struct Run {
    std::size_t kind = 0;
    std::uint64_t first = 0;
    std::uint64_t stride = 0;
    std::uint64_t rows = 0;  // entries from the first hit to the last
    std::size_t blocks = 0;  // distinct blocks its hits point at
    std::size_t needed = 0;  // the distinct blocks it needed
};

std::size_t HitsIn(const std::vector<RawHit>& hits, std::uint64_t begin, std::uint64_t end) {
    const auto byOffset = [](const RawHit& hit, std::uint64_t at) {
        return hit.offset < at;
    };
    return static_cast<std::size_t>(std::lower_bound(hits.begin(), hits.end(), end, byOffset) -
                                    std::lower_bound(hits.begin(), hits.end(), begin, byOffset));
}

// The run's kind's hit rate around it, its own hits left out, never below the kind's rate over
// the whole image.
double RateAround(const std::vector<RawHit>& hits, std::uint64_t first, std::uint64_t end,
                  std::size_t ownHits, std::uint64_t imageSize) {
    const std::uint64_t begin = first > NeighbourhoodLength ? first - NeighbourhoodLength : 0;
    const std::uint64_t stop = std::min(imageSize, end + NeighbourhoodLength);
    const double others = static_cast<double>(HitsIn(hits, begin, stop) - ownHits);
    const double positions = static_cast<double>(stop - begin - ownHits);
    const double whole = static_cast<double>(hits.size()) / static_cast<double>(imageSize);
    return std::max(whole, positions > 0 ? others / positions : 1.0);
}

// The strides at which a run from hits[i] may go on, into strides (sorted, each once): each
// distance to a later hit within reach, divided by 1 up to MostMissedInARow + 1 (the entries
// between may point at unlisted blocks).
void StridesFrom(const std::vector<RawHit>& hits, std::size_t i, unsigned width,
                 std::vector<std::uint64_t>& strides) {
    strides.clear();
    for (std::size_t j = i + 1; j < hits.size() && hits[j].offset - hits[i].offset <= RunReach;
         ++j) {
        const std::uint64_t distance = hits[j].offset - hits[i].offset;
        for (std::uint64_t k = 1; k <= MostMissedInARow + 1; ++k) {
            const std::uint64_t stride = distance / k;
            if (distance % k == 0 && stride >= width && stride <= WidestStride) {
                strides.push_back(stride);
            }
        }
    }
    std::sort(strides.begin(), strides.end());
    strides.erase(std::unique(strides.begin(), strides.end()), strides.end());
}

// The hit at offset among hits[from, end) (sorted by offset), or none: a walk from from, for
// offsets a few hits away.
const RawHit* HitNear(const std::vector<RawHit>& hits, std::size_t from, std::size_t end,
                      std::uint64_t offset) {
    for (std::size_t j = from; j < end && hits[j].offset <= offset; ++j) {
        if (hits[j].offset == offset) {
            return &hits[j];
        }
    }
    return nullptr;
}

// Every run of a kind's hits that chance cannot explain (NeededBlocks). A run starts at a hit
// with no hit of the stride within MostMissedInARow + 1 entries before it.
std::vector<Run> RunsOfKind(const std::vector<RawHit>& hits, std::size_t kind, unsigned width,
                            std::uint64_t imageSize) {
    std::vector<Run> runs;
    std::vector<std::uint32_t> blocks;
    std::vector<std::uint64_t> strides;
    // Every offset a run's entries are looked for at lies within RunReach of a hit already met,
    // so that each is found by a short walk from a nearby index instead of a search of them all:
    // reachBack is the first hit within RunReach before hits[i].
    std::size_t reachBack = 0;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        while (hits[i].offset - hits[reachBack].offset > RunReach) {
            ++reachBack;
        }
        StridesFrom(hits, i, width, strides);
        for (const std::uint64_t stride : strides) {
            bool continues = false;
            for (std::uint64_t back = 1; back <= MostMissedInARow + 1 && !continues; ++back) {
                continues = hits[i].offset >= back * stride &&
                            HitNear(hits, reachBack, i, hits[i].offset - back * stride) != nullptr;
            }
            if (continues) {
                continue;
            }
            blocks.assign(1, hits[i].block);
            std::uint64_t last = 0;
            std::size_t cursor = i + 1;  // the first hit not before the row looked for
            for (std::uint64_t row = 1; row - last <= MostMissedInARow + 1; ++row) {
                const std::uint64_t at = hits[i].offset + row * stride;
                while (cursor < hits.size() && hits[cursor].offset < at) {
                    ++cursor;
                }
                if (cursor < hits.size() && hits[cursor].offset == at) {
                    blocks.push_back(hits[cursor].block);
                    last = row;
                }
            }
            const std::size_t ownHits = blocks.size();
            std::sort(blocks.begin(), blocks.end());
            const auto distinct = static_cast<std::size_t>(
                std::unique(blocks.begin(), blocks.end()) - blocks.begin());
            // A table points at one block a row, nearly always another; runs through tiles or
            // glyph rows hit the same small values again and again, and miss between.
            if (distinct < FewestTableBlocks ||
                distinct * DistinctShare.denominator < (last + 1) * DistinctShare.numerator) {
                continue;
            }
            const std::uint64_t end = hits[i].offset + last * stride + width;
            const std::size_t needed = NeededBlocks(
                RateAround(hits, hits[i].offset, end, ownHits, imageSize), imageSize, width);
            if (distinct >= needed) {
                runs.push_back({kind, hits[i].offset, stride, last + 1, distinct, needed});
            }
        }
    }
    return runs;
}

bool SpansOverlap(std::uint64_t a, std::uint64_t aEnd, std::uint64_t b, std::uint64_t bEnd) {
    return a < bEnd && b < aEnd;
}

// Whether two runs share a byte of an entry.
bool RunsOverlap(const Run& a, unsigned aWidth, const Run& b, unsigned bWidth) {
    if (!SpansOverlap(a.first, a.first + (a.rows - 1) * a.stride + aWidth, b.first,
                      b.first + (b.rows - 1) * b.stride + bWidth)) {
        return false;
    }
    for (std::uint64_t r = 0; r < a.rows; ++r) {
        const std::uint64_t at = a.first + r * a.stride;
        for (std::uint64_t s = 0; s < b.rows; ++s) {
            const std::uint64_t other = b.first + s * b.stride;
            if (SpansOverlap(at, at + aWidth, other, other + bWidth)) {
                return true;
            }
        }
    }
    return false;
}

// ---- Rows of a table

// The bytes around a table's entries, read again once the table is known.
struct RowBytes {
    std::uint64_t at = 0;
    LZSS::ByteArray bytes;

    std::optional<std::uint64_t> Value(std::int64_t offset, unsigned width, bool bigEndian) const {
        if (offset < static_cast<std::int64_t>(at) ||
            static_cast<std::uint64_t>(offset) + width > at + bytes.size()) {
            return std::nullopt;
        }
        return ValueAt(bytes, static_cast<std::size_t>(static_cast<std::uint64_t>(offset) - at),
                       width, bigEndian);
    }
};

std::uint32_t Held(const ManifestBlock& block, FieldHolds holds) {
    return holds == FieldHolds::Size ? block.size : block.packed;
}

// The field of one width at one distance from the pointer that holds each pointing row's
// block's size or packed length, in either byte order, if there is one.
std::optional<FieldColumn> ColumnAt(const std::vector<const TableEntry*>& pointing,
                                    const RowBytes& rows, const Manifest& manifest,
                                    std::int64_t distance, unsigned width) {
    for (const bool bigEndian : {false, true}) {
        for (const FieldHolds holds : {FieldHolds::Size, FieldHolds::Packed}) {
            const bool everyRow =
                std::all_of(pointing.begin(), pointing.end(), [&](const TableEntry* entry) {
                    return rows.Value(static_cast<std::int64_t>(entry->offset) + distance, width,
                                      bigEndian) == Held(manifest.blocks[*entry->block], holds);
                });
            if (everyRow) {
                return FieldColumn{distance, width, bigEndian, holds};
            }
        }
    }
    return std::nullopt;
}

// The fields at one distance from the pointer that hold each row's block's size or packed
// length in every row that points at a block; the widest first, none overlapping the pointer,
// another field or the next row.
std::vector<FieldColumn> FieldColumns(const PointerTable& table, const RowBytes& rows,
                                      const Manifest& manifest) {
    std::vector<const TableEntry*> pointing;
    for (const TableEntry& entry : table.entries) {
        if (entry.block) {
            pointing.push_back(&entry);
        }
    }
    std::vector<FieldColumn> columns;
    if (pointing.size() < 2) {
        return columns;
    }
    const auto stride = static_cast<std::int64_t>(table.stride);
    const auto pointerWidth = static_cast<std::int64_t>(table.width);
    for (unsigned width = 4; width >= 2; --width) {
        for (std::int64_t distance = 1 - stride; distance < stride; ++distance) {
            const std::int64_t end = distance + static_cast<std::int64_t>(width);
            const bool clear = end <= 0 || distance >= pointerWidth;
            if (!clear ||
                std::max(end, pointerWidth) - std::min<std::int64_t>(distance, 0) > stride) {
                continue;
            }
            const bool taken = std::any_of(columns.begin(), columns.end(), [&](const auto& c) {
                return distance < c.distance + static_cast<std::int64_t>(c.width) &&
                       c.distance < end;
            });
            if (taken) {
                continue;
            }
            if (auto column = ColumnAt(pointing, rows, manifest, distance, width)) {
                columns.push_back(*column);
            }
        }
    }
    std::sort(columns.begin(), columns.end(),
              [](const FieldColumn& a, const FieldColumn& b) { return a.distance < b.distance; });
    return columns;
}

std::optional<std::uint64_t> ColumnValue(const PointerTable& table, const RowBytes& rows,
                                         std::uint64_t entry, FieldHolds holds) {
    for (const FieldColumn& column : table.fields) {
        if (column.holds == holds) {
            return rows.Value(static_cast<std::int64_t>(entry) + column.distance, column.width,
                              column.bigEndian);
        }
    }
    return std::nullopt;
}

// The block without size header at an offset, read with a size in both byte orders.
struct UnlistedReading {
    std::vector<bool> orders;  // those in which it is well formed
    std::optional<std::uint32_t> packedLength;
};

UnlistedReading ReadUnlisted(ImageSource& image, std::uint64_t offset, std::uint64_t size) {
    UnlistedReading reading;
    if (size > LZSS::MaxUnpackedSize) {
        return reading;
    }
    const LZSS::ByteArray bytes = image.ReadAt(offset, BlockReach);
    for (const bool bigEndian : {true, false}) {
        const LZSS::BlockReport report =
            LZSS::InspectBlock(bytes, {true, bigEndian, static_cast<std::uint32_t>(size)});
        if (report.WellFormed()) {
            reading.orders.push_back(bigEndian);
            reading.packedLength = report.packedLength;
        }
    }
    if (reading.orders.size() != 1) {
        reading.packedLength.reset();
    }
    return reading;
}

class TableFinder {
public:
    TableFinder(const Manifest& manifest, ImageSource& image, const Rooms& rooms)
        : manifest_(manifest), image_(image), rooms_(rooms) {
        for (std::size_t b = 0; b < manifest.blocks.size(); ++b) {
            blockAt_.emplace(manifest.blocks[b].offset, b);
        }
    }

    // The table a run is, with its rows read again: the entries from its first hit to its last,
    // and past either end while the rows point at well-formed blocks without size header.
    PointerTable Table(const Run& run, const Kind& kind, const Reading& reading,
                       std::size_t needed) {
        PointerTable table;
        table.stride = run.stride;
        table.width = kind.width;
        table.bigEndian = kind.bigEndian;
        table.base = reading.base;
        table.unit = reading.unit;
        table.needed = needed;
        const std::uint64_t margin = (MostRowsBeyond + 1) * run.stride;
        rows_.at = run.first >= margin ? run.first - margin : 0;
        const std::uint64_t end = run.first + (run.rows - 1) * run.stride + margin + run.stride;
        rows_.bytes = image_.ReadAt(rows_.at, static_cast<std::size_t>(end - rows_.at));
        std::uint64_t first = run.first;
        Narrow(table, first, run.rows);
        for (std::uint64_t r = 0; r < run.rows; ++r) {
            table.entries.push_back(
                Entry(table, first + r * run.stride)
                    .value_or(TableEntry{first + r * run.stride, 0, std::nullopt}));
        }
        table.fields = FieldColumns(table, rows_, manifest_);
        Extend(table);
        table.insideBlock = std::any_of(table.entries.begin(), table.entries.end(), [&](auto& e) {
            return rooms_.Overlapping(e.offset, e.offset + table.width).has_value();
        });
        return table;
    }

    const RowBytes& Rows() const { return rows_; }

private:
    // Entries that are not aligned to their width, but whose high bytes are zero in every row,
    // are narrower entries that are: a 2-byte entry after two zero bytes is read as one.
    void Narrow(PointerTable& table, std::uint64_t& first, std::uint64_t rows) const {
        if (first % table.width == 0) {
            return;
        }
        for (unsigned narrower = table.width - 1; narrower >= 2; --narrower) {
            const unsigned dropped = table.width - narrower;
            const std::uint64_t start = table.bigEndian ? first + dropped : first;
            if (start % narrower != 0 || table.stride % narrower != 0) {
                continue;
            }
            bool zero = true;
            for (std::uint64_t r = 0; r < rows && zero; ++r) {
                const std::uint64_t high = table.bigEndian ? first : first + narrower;
                zero = rows_.Value(static_cast<std::int64_t>(high + r * table.stride), dropped,
                                   false) == 0u;
            }
            if (zero) {
                table.width = narrower;
                first = start;
                return;
            }
        }
    }

    std::optional<TableEntry> Entry(const PointerTable& table, std::uint64_t offset) const {
        const auto value =
            rows_.Value(static_cast<std::int64_t>(offset), table.width, table.bigEndian);
        if (!value) {
            return std::nullopt;
        }
        const auto target = Target(*value, table.base, table.unit, image_.Size());
        if (!target) {
            return std::nullopt;
        }
        const auto block = blockAt_.find(*target);
        return TableEntry{
            offset, *target,
            block == blockAt_.end() ? std::nullopt : std::optional<std::size_t>(block->second)};
    }

    // Whether the row at offset continues the table past its hits: it points at no listed
    // block, but at a block without size header well formed at the size the row records.
    std::optional<TableEntry> Beyond(const PointerTable& table, std::uint64_t offset) {
        const std::optional<TableEntry> entry = Entry(table, offset);
        if (!entry || entry->block || rooms_.Overlapping(entry->target, entry->target + 1)) {
            return std::nullopt;
        }
        const auto size = ColumnValue(table, rows_, offset, FieldHolds::Size);
        if (!size || ReadUnlisted(image_, entry->target, *size).orders.empty()) {
            return std::nullopt;
        }
        return entry;
    }

    void Extend(PointerTable& table) {
        for (std::uint64_t r = 1; r <= MostRowsBeyond; ++r) {
            const std::uint64_t offset = table.entries.back().offset + table.stride;
            const auto entry = Beyond(table, offset);
            if (!entry) {
                break;
            }
            table.entries.push_back(*entry);
        }
        for (std::uint64_t r = 1; r <= MostRowsBeyond && table.Start() >= table.stride; ++r) {
            const auto entry = Beyond(table, table.Start() - table.stride);
            if (!entry) {
                break;
            }
            table.entries.insert(table.entries.begin(), *entry);
        }
    }

    const Manifest& manifest_;
    ImageSource& image_;
    const Rooms& rooms_;
    std::map<std::uint64_t, std::size_t> blockAt_;
    RowBytes rows_;
};

// An unlisted entry whose row records no size: the sizes at which a block without size header
// is well formed there, in either byte order (and of the packed length the row records, if it
// records one). Taken when there is one only.
void ReadAtEverySize(ImageSource& image, UnlistedTarget& target) {
    const LZSS::ByteArray bytes = image.ReadAt(target.offset, BlockReach);
    std::vector<std::pair<bool, LZSS::NoHeaderSize>> found;
    for (const bool bigEndian : {true, false}) {
        for (const LZSS::NoHeaderSize& size : LZSS::NoHeaderSizes(bytes, bigEndian)) {
            if (!target.recordedPacked || *target.recordedPacked == size.packedLength) {
                found.emplace_back(bigEndian, size);
            }
        }
    }
    for (const auto& [bigEndian, size] : found) {
        target.wellFormedSizes.push_back(size.unpackedSize);
    }
    if (found.size() == 1) {
        target.size = found.front().second.unpackedSize;
        target.packedLength = found.front().second.packedLength;
        target.wellFormedOrders = {found.front().first};
        return;
    }
    if (found.empty()) {
        target.verdict =
            "its row records no size, and no block without size header there is "
            "well formed at any size";
        return;
    }
    std::string sizes;
    for (std::size_t i = 0; i < found.size() && i < 8; ++i) {
        sizes += (i == 0 ? "" : ", ") + std::to_string(found[i].second.unpackedSize) +
                 (found[i].first ? " (big-endian)" : " (little-endian)");
    }
    target.verdict =
        "its row records no size, and a block without size header there is well "
        "formed at " +
        std::to_string(found.size()) + " sizes: " + sizes + (found.size() > 8 ? ", ..." : "");
}

// The unlisted entries of a table: each read as a block without size header at its row's size.
void CheckUnlisted(const PointerTable& table, std::size_t index, const RowBytes& rows,
                   const Rooms& rooms, const Manifest& manifest, ImageSource& image,
                   std::vector<UnlistedTarget>& unlisted) {
    for (std::size_t e = 0; e < table.entries.size(); ++e) {
        const TableEntry& entry = table.entries[e];
        if (entry.block) {
            continue;
        }
        UnlistedTarget target;
        target.table = index;
        target.entry = e;
        target.offset = entry.target;
        const auto size = ColumnValue(table, rows, entry.offset, FieldHolds::Size);
        const auto packed = ColumnValue(table, rows, entry.offset, FieldHolds::Packed);
        if (size && *size <= LZSS::MaxUnpackedSize) {
            target.recordedSize = static_cast<std::uint32_t>(*size);
        }
        if (packed && *packed <= LZSS::MaxPackedLength) {
            target.recordedPacked = static_cast<std::uint32_t>(*packed);
        }
        const auto inside = rooms.Overlapping(entry.target, entry.target + 1);
        if (entry.offset + table.width > image.Size() || entry.target == 0) {
            target.verdict = "it points at no place inside the image";
        } else if (inside) {
            target.verdict = "it points inside the bytes of " +
                             BlockName(*inside, manifest.blocks[*inside].offset);
        } else if (!target.recordedSize) {
            ReadAtEverySize(image, target);
        } else {
            target.size = target.recordedSize;
            const UnlistedReading reading = ReadUnlisted(image, entry.target, *target.recordedSize);
            target.wellFormedOrders = reading.orders;
            target.packedLength = reading.packedLength;
            if (reading.orders.empty()) {
                target.verdict = "no block without size header there is well formed at the size " +
                                 std::to_string(*target.recordedSize) + " its row records";
            } else if (reading.orders.size() > 1) {
                target.verdict = "a block without size header there is well formed at the size " +
                                 std::to_string(*target.recordedSize) +
                                 " in both byte orders, which cannot be told apart";
            } else if (target.recordedPacked && *target.recordedPacked != *reading.packedLength) {
                target.verdict = "the block there is " + ByteCount(*reading.packedLength) +
                                 " long, but its row records " +
                                 std::to_string(*target.recordedPacked);
            }
        }
        unlisted.push_back(std::move(target));
    }
}

// A table whose rows record no size cannot tell a block without size header at its ends from
// noise; once another table's row has found that block, an end entry pointing at it belongs to
// the table too. Such entries are added, read at the size the other row records.
void ExtendToResolvedBlocks(PointerFindings& findings, ImageSource& image) {
    std::map<std::uint64_t, const UnlistedTarget*> resolved;
    for (const UnlistedTarget& target : findings.unlisted) {
        if (target.verdict.empty()) {
            resolved.emplace(target.offset, &target);
        }
    }
    std::vector<UnlistedTarget> added;
    for (std::size_t t = 0; t < findings.tables.size(); ++t) {
        PointerTable& table = findings.tables[t];
        const auto pointsAtResolved = [&](std::uint64_t offset) -> std::optional<std::uint64_t> {
            const LZSS::ByteArray bytes = image.ReadAt(offset, table.width);
            if (bytes.size() < table.width) {
                return std::nullopt;
            }
            const auto target = Target(ValueAt(bytes, 0, table.width, table.bigEndian), table.base,
                                       table.unit, image.Size());
            if (!target || !resolved.contains(*target)) {
                return std::nullopt;
            }
            return target;
        };
        for (bool atEnd : {true, false}) {
            for (std::uint64_t r = 0; r < MostRowsBeyond; ++r) {
                if (!atEnd && table.Start() < table.stride) {
                    break;
                }
                const std::uint64_t offset = atEnd ? table.entries.back().offset + table.stride
                                                   : table.Start() - table.stride;
                const auto target = pointsAtResolved(offset);
                if (!target) {
                    break;
                }
                const TableEntry entry{offset, *target, std::nullopt};
                if (atEnd) {
                    table.entries.push_back(entry);
                } else {
                    // An entry before the first: the indexes of the table's others move on.
                    table.entries.insert(table.entries.begin(), entry);
                    for (auto* list : {&added, &findings.unlisted}) {
                        for (UnlistedTarget& earlier : *list) {
                            earlier.entry += earlier.table == t ? 1 : 0;
                        }
                    }
                }
                UnlistedTarget extended = *resolved.at(*target);
                extended.table = t;
                extended.entry = atEnd ? table.entries.size() - 1 : 0;
                extended.verdict =
                    "another table's row records its size " + std::to_string(*extended.size);
                extended.recordedPacked.reset();
                added.push_back(std::move(extended));
            }
        }
    }
    findings.unlisted.insert(findings.unlisted.end(), added.begin(), added.end());
}

// ---- Bases nobody gave

// A base that the entries of a run of clues share, and the stretch of the image they lie in.
struct InferredBase {
    std::int64_t base = 0;
    bool bigEndian = false;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::size_t clues = 0;
};

// The most runs of clues read again, the longest first, and the most bases taken from them:
// enough for the few tables of an image, bounded whatever noise it holds.
constexpr std::size_t MostClueRuns = 64;
constexpr std::size_t MostInferredBases = 8;
// The most bytes read again around the clues of one base.
constexpr std::uint64_t MostInferredSpan = std::uint64_t{1} << 22;

// Runs of clues at one stride, each pair of entries one stride apart: a table's entries with a
// base of their own. Each run's entries are read again and the base is the one that makes the
// most of them point at blocks; bases already tried are left out.
std::vector<InferredBase> InferBases(std::vector<BaseClue> clues, const Manifest& manifest,
                                     ImageSource& image, const std::vector<Reading>& readings) {
    std::sort(clues.begin(), clues.end(), [](const BaseClue& a, const BaseClue& b) {
        return std::tuple(a.bigEndian, a.stride, a.offset) <
               std::tuple(b.bigEndian, b.stride, b.offset);
    });
    struct ClueRun {
        std::size_t first = 0;
        std::size_t count = 0;
    };
    std::vector<ClueRun> runs;
    for (std::size_t i = 0; i < clues.size();) {
        std::size_t j = i + 1;
        while (j < clues.size() && clues[j].bigEndian == clues[i].bigEndian &&
               clues[j].stride == clues[i].stride &&
               clues[j].offset == clues[j - 1].offset + clues[i].stride) {
            ++j;
        }
        if (j - i + 1 >= FewestTableBlocks) {
            runs.push_back({i, j - i});
        }
        i = j;
    }
    std::stable_sort(runs.begin(), runs.end(),
                     [](const ClueRun& a, const ClueRun& b) { return a.count > b.count; });
    runs.resize(std::min(runs.size(), MostClueRuns));

    std::unordered_set<std::uint64_t> offsets;
    for (const ManifestBlock& block : manifest.blocks) {
        offsets.insert(block.offset);
    }
    std::vector<InferredBase> bases;
    for (const ClueRun& run : runs) {
        const BaseClue& first = clues[run.first];
        const std::uint64_t end = first.offset + run.count * first.stride + WidestValue;
        const LZSS::ByteArray bytes =
            image.ReadAt(first.offset, static_cast<std::size_t>(end - first.offset));
        std::vector<std::uint64_t> values;
        for (std::size_t at = 0; at + WidestValue <= bytes.size(); at += first.stride) {
            values.push_back(ValueAt(bytes, at, WidestValue, first.bigEndian));
        }
        std::optional<std::int64_t> best;
        std::size_t bestCount = FewestTableBlocks - 1;
        for (const ManifestBlock& block : manifest.blocks) {
            const std::int64_t base =
                static_cast<std::int64_t>(block.offset) - static_cast<std::int64_t>(values.at(0));
            const auto count = static_cast<std::size_t>(
                std::count_if(values.begin(), values.end(), [&](std::uint64_t value) {
                    const auto target = Target(value, base, 1, image.Size());
                    return target && offsets.contains(*target);
                }));
            if (count > bestCount) {
                best = base;
                bestCount = count;
            }
        }
        const bool tried = best && std::any_of(readings.begin(), readings.end(), [&](auto& r) {
                               return r.base == *best && r.unit == 1;
                           });
        if (!best || tried) {
            continue;
        }
        const auto known = std::find_if(bases.begin(), bases.end(), [&](const InferredBase& b) {
            return b.base == *best && b.bigEndian == first.bigEndian;
        });
        if (known != bases.end()) {
            known->begin = std::min(known->begin, first.offset);
            known->end = std::max(known->end, end);
            known->clues += run.count;
        } else if (bases.size() < MostInferredBases) {
            bases.push_back({*best, first.bigEndian, first.offset, end, run.count});
        }
    }
    return bases;
}

// The hits of an inferred base's 4-byte values around its clues, in offset order: what the pass
// over the image would have gathered there had the base been given.
std::vector<RawHit> HitsAround(const InferredBase& inferred, const Manifest& manifest,
                               ImageSource& image) {
    std::unordered_map<std::uint64_t, std::uint32_t> blockAt;
    for (std::size_t b = 0; b < manifest.blocks.size(); ++b) {
        blockAt.emplace(manifest.blocks[b].offset, static_cast<std::uint32_t>(b));
    }
    const std::uint64_t begin =
        inferred.begin > NeighbourhoodLength ? inferred.begin - NeighbourhoodLength : 0;
    const std::uint64_t end =
        std::min(inferred.end + NeighbourhoodLength, begin + MostInferredSpan);
    const LZSS::ByteArray bytes = image.ReadAt(begin, static_cast<std::size_t>(end - begin));
    std::vector<RawHit> hits;
    for (std::size_t at = 0; at + WidestValue <= bytes.size(); ++at) {
        const std::uint64_t value = ValueAt(bytes, at, WidestValue, inferred.bigEndian);
        const auto target = Target(value, inferred.base, 1, image.Size());
        if (value == 0 || !target) {
            continue;
        }
        if (const auto block = blockAt.find(*target); block != blockAt.end()) {
            hits.push_back({begin + at, block->second});
        }
    }
    return hits;
}

// The surest first: in a table outside every block, in a table inside one, alone outside, alone
// inside.
int Rank(const PointerHit& hit) { return (hit.table ? 0 : 2) + (hit.insideBlock ? 1 : 0); }

// A value whose high bytes are zero is a hit at every width that holds it: only the widest
// reading at an offset is kept, or the one that is a table's entry.
void RemoveNarrowerReadings(std::vector<PointerHit>& hits) {
    const auto same = [](const PointerHit& a, const PointerHit& b) {
        return a.block == b.block && a.pointer.offset == b.pointer.offset &&
               a.pointer.bigEndian == b.pointer.bigEndian && a.pointer.base == b.pointer.base &&
               a.pointer.unit == b.pointer.unit;
    };
    const auto key = [](const PointerHit& hit) {
        // Among the readings of one value, one in a table first, then the widest.
        return std::tuple(hit.pointer.offset, hit.block, hit.pointer.bigEndian, hit.pointer.base,
                          hit.pointer.unit, !hit.table.has_value(), 4 - hit.pointer.width);
    };
    std::sort(hits.begin(), hits.end(),
              [&](const PointerHit& a, const PointerHit& b) { return key(a) < key(b); });
    hits.erase(std::unique(hits.begin(), hits.end(), same), hits.end());
}

}  // namespace

std::unique_ptr<ImageSource> MemoryImage(std::span<const std::uint8_t> image) {
    return std::make_unique<MemorySource>(image);
}

std::unique_ptr<ImageSource> FileImage(Platform::InputStream& input) {
    // A stream cannot be read again, and holding a disc image of many GB whole is no option.
    if (!input.Size()) {
        throw CommandError(PointersNeedFileText(input.Name()));
    }
    return std::make_unique<FileSource>(input);
}

PointerFindings FindPointers(const Manifest& manifest, ImageSource& image,
                             const PointerOptions& options) {
    std::vector<Reading> readings = Readings(manifest, options);
    const Targets targets(manifest, readings);
    const OffsetDifferences differences(manifest);
    // Each round is cut into one piece a core, looked at side by side while the digest is
    // taken; the pieces' hits are joined in offset order.
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    HitCollector collector(targets, differences, readings.size());
    std::vector<HitCollector> pieces(workers, HitCollector(targets, differences, readings.size()));
    Sha256 digest;
    std::uint64_t read = 0;
    image.ReadRounds([&](std::span<const std::uint8_t> bytes, std::uint64_t at,
                         std::size_t positions) {
        auto digesting =
            std::async(std::launch::async, [&] { digest.Add(bytes.first(positions)); });
        std::vector<std::future<void>> looking;
        const std::size_t piece = positions / workers + 1;
        for (std::size_t start = 0, w = 0; start < positions; start += piece, ++w) {
            const std::size_t length = std::min(piece, positions - start);
            const auto span =
                bytes.subspan(start, std::min(length + RoundLookahead, bytes.size() - start));
            looking.push_back(std::async(std::launch::async, [&pieces, w, span, at, start, length] {
                pieces[w].Round(span, at + start, length);
            }));
        }
        for (std::future<void>& done : looking) {
            done.get();
        }
        for (HitCollector& done : pieces) {
            collector.Append(done);
        }
        digesting.get();
        read += positions;
    });
    const std::string sha256 = digest.Hex();
    CheckSameImage(manifest.image, read, sha256);

    // The bases inferred from the clues are tried like given ones, with the hits around their
    // clues; their other widths and byte orders have none.
    const std::size_t collectedKinds = readings.size() * Widths * 2;
    std::vector<std::vector<RawHit>> inferredHits;
    for (const InferredBase& inferred : InferBases(collector.Clues(), manifest, image, readings)) {
        for (unsigned width = 2; width <= 4; ++width) {
            for (const bool bigEndian : {false, true}) {
                inferredHits.push_back(width == WidestValue && bigEndian == inferred.bigEndian
                                           ? HitsAround(inferred, manifest, image)
                                           : std::vector<RawHit>{});
            }
        }
        readings.push_back({inferred.base, 1});
    }
    const auto hitsOf = [&](std::size_t k) {
        return k < collectedKinds ? collector.Hits(k) : &inferredHits[k - collectedKinds];
    };

    PointerFindings findings;
    const Rooms rooms(manifest);
    std::vector<Kind> kinds(readings.size() * Widths * 2);
    std::vector<Run> runs;
    for (std::size_t r = 0; r < readings.size(); ++r) {
        for (unsigned width = 2; width <= 4; ++width) {
            for (const bool bigEndian : {false, true}) {
                const std::size_t k = KindIndex(r, width, bigEndian);
                kinds[k] = {r, width, bigEndian};
                const std::vector<RawHit>* hits = hitsOf(k);
                if (hits == nullptr) {
                    findings.tooCommon.push_back(
                        ValueKindText(width, bigEndian, readings[r].base, readings[r].unit) + ": " +
                        std::to_string(collector.Count(k)) + " hits");
                    continue;
                }
                const std::vector<Run> found = RunsOfKind(*hits, k, width, read);
                runs.insert(runs.end(), found.begin(), found.end());
            }
        }
    }
    // The longest runs first; a run sharing a byte with one taken is
    // the same entries read another way.
    std::sort(runs.begin(), runs.end(), [&](const Run& a, const Run& b) {
        const auto rank = [&](const Run& run) {
            const unsigned width = kinds[run.kind].width;
            // More blocks, then entries aligned to their width, then wider: a 2-byte entry after
            // two zero bytes is not a 4-byte one.
            return std::tuple(run.blocks, run.first % width == 0 && run.stride % width == 0, width);
        };
        return rank(a) > rank(b);
    });
    std::vector<Run> taken;
    TableFinder finder(manifest, image, rooms);
    for (const Run& run : runs) {
        const unsigned width = kinds[run.kind].width;
        const bool overlaps = std::any_of(taken.begin(), taken.end(), [&](const Run& other) {
            return RunsOverlap(run, width, other, kinds[other.kind].width);
        });
        if (overlaps) {
            continue;
        }
        taken.push_back(run);
        const Kind& kind = kinds[run.kind];
        findings.tables.push_back(finder.Table(run, kind, readings[kind.reading], run.needed));
        CheckUnlisted(findings.tables.back(), findings.tables.size() - 1, finder.Rows(), rooms,
                      manifest, image, findings.unlisted);
    }
    ExtendToResolvedBlocks(findings, image);

    // Each hit, with its table; one that is the bytes of a table's entry read another way is
    // that entry, and not listed again.
    std::map<std::pair<std::size_t, std::uint64_t>, std::size_t> entryTable;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> entrySpans;
    for (std::size_t t = 0; t < findings.tables.size(); ++t) {
        const PointerTable& table = findings.tables[t];
        const std::size_t kind =
            KindIndex(kinds[taken[t].kind].reading, table.width, table.bigEndian);
        for (const TableEntry& entry : table.entries) {
            entryTable[{kind, entry.offset}] = t;
            entrySpans.emplace_back(entry.offset, entry.offset + table.width);
        }
    }
    std::sort(entrySpans.begin(), entrySpans.end());
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        const std::vector<RawHit>* hits = hitsOf(k);
        if (hits == nullptr) {
            continue;
        }
        const Reading& reading = readings[kinds[k].reading];
        for (const RawHit& raw : *hits) {
            PointerHit hit;
            hit.block = raw.block;
            hit.pointer = {raw.offset, kinds[k].width, kinds[k].bigEndian, reading.base,
                           reading.unit};
            const auto table = entryTable.find({k, raw.offset});
            if (table != entryTable.end()) {
                hit.table = table->second;
            } else if (k >= collectedKinds) {
                // An inferred base's values were read only around its clues: outside a table,
                // its hits are noise and not all of it.
                continue;
            } else {
                const std::uint64_t end = raw.offset + kinds[k].width;
                auto next = std::lower_bound(entrySpans.begin(), entrySpans.end(),
                                             std::pair<std::uint64_t, std::uint64_t>(end, 0));
                bool partOfEntry = false;
                while (next != entrySpans.begin() && !partOfEntry) {
                    --next;
                    partOfEntry = next->second > raw.offset;
                    if (next->first + WidestValue <= raw.offset) {
                        break;
                    }
                }
                if (partOfEntry) {
                    continue;
                }
            }
            hit.insideBlock =
                rooms.Overlapping(raw.offset, raw.offset + kinds[k].width).has_value();
            hit.aligned = raw.offset % kinds[k].width == 0;
            findings.hits.push_back(hit);
        }
    }
    RemoveNarrowerReadings(findings.hits);
    std::sort(findings.hits.begin(), findings.hits.end(),
              [](const PointerHit& a, const PointerHit& b) {
                  if (a.block != b.block) {
                      return a.block < b.block;
                  }
                  if (Rank(a) != Rank(b)) {
                      return Rank(a) < Rank(b);
                  }
                  return a.pointer.offset < b.pointer.offset;
              });
    return findings;
}

}  // namespace Commands
