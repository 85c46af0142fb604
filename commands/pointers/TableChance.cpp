// Whether chance can explain a table read again, judged on the bytes where it lies: what is
// recorded in a manifest must be a table that the image's own values around it cannot give.
//
// A run of hits is found against the rate of hits around it, as if the values there fell
// anywhere. They do not: binaries are full of small integers, sector-sized multiples and
// addresses, in arrays (counters, sector numbers, offsets), and where blocks lie close together
// (counted in sectors, most small integers are a block) an array of such values meets blocks
// row after row. So a table is judged as if it were such an array. The values of its kind are
// those pointing among the blocks at the step every entry lies at from the lowest (whole
// sectors, in any unit). Such an array may start wherever the image holds one, as often as the
// values around the table (of its width and byte order, at the places an entry could be) do;
// its second row follows its first, and each later row goes on, as often as values there follow
// one another one stride apart (going on at least half the time: a file of the fill holds
// structures of its own once each); and each row points at a block with the share of the values
// of the stretch its entries point into that are a block's offset. Each field column of its rows
// is a further coincidence in every row, counted by how often the values around hold what the
// column holds. A table is sure when its distinct blocks at that chance, over every place and
// stride such an array could start at, stay below ChanceAllowed.
#include "commands/pointers/FinderSteps.h"

#include "commands/common/Sentences.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>
#include <string>

namespace Commands::PointerFinding {

namespace {

// The step between the places where a value of width bytes is counted around a table of a
// stride: its width where the stride is a multiple of it, else the alignment (up to 4) the
// stride keeps, as the table's entries keep it.
std::uint64_t PlaceStep(std::uint64_t stride, unsigned width) {
    return stride % width == 0 ? width : std::gcd(stride, std::uint64_t{4});
}

// The least chance taken that an array of values of a table's kind goes on from one row to the
// next, however few arrays the bytes around it hold: a file of the fill holds structures of its
// own (a program's headers, a font's tables) once each, which its neighbourhood shows no more.
constexpr double LeastGoingOn = 0.5;

// The bytes on either side of a table in which values of its kind are counted: wide enough to
// hold many of a binary's arrays.
constexpr std::uint64_t CountedAround = 64 * 1024;

// The columns a table's rows are searched for fields in: every distance within a row, three
// widths, two byte orders, two kinds of value.
constexpr double ColumnsTriedPerByte = 3.0 * 2.0 * 2.0 * 2.0;

// The bytes on either side of a table, its own rows left out: where values of its kind are
// counted.
class ValuesAround {
public:
    ValuesAround(const PointerTable& table, ImageSource& image)
        : start_(table.Start()), stride_(table.stride) {
        const std::uint64_t end = table.entries.back().offset + table.stride;
        const std::uint64_t from = start_ > CountedAround ? start_ - CountedAround : 0;
        parts_[0] = {from, image.ReadAt(from, static_cast<std::size_t>(start_ - from))};
        parts_[1] = {end,
                     end < image.Size() ? image.ReadAt(end, CountedAround) : LZSS::ByteArray{}};
    }

    // The share of the places around whose value of width bytes passes test, the places lying
    // at distance from an entry's and aligned as the table's columns are (PlaceStep). A value the place before holds too (padding, a fill) passes at most
    // once: a run of one value points at one place. At least one place counts as passing: a
    // share is never 0 where too few places were looked at to tell.
    template <typename Test>
    double Share(unsigned width, bool bigEndian, std::int64_t distance, const Test& test) const {
        return Count(width, bigEndian, distance, test).Share();
    }

    // How values passing a test lie around: their share, the share of them that another value
    // passing it follows one stride on, and the share of those that a third follows (arrays of
    // such values go on once they have begun, where values alone do not).
    struct Counted {
        std::uint64_t places = 0;
        std::uint64_t passing = 0;
        std::uint64_t followed = 0;
        std::uint64_t followedTwice = 0;

        double Share() const {
            return places == 0 ? 1.0
                               : static_cast<double>(std::max<std::uint64_t>(passing, 1)) /
                                     static_cast<double>(places);
        }
        // Never below the share: values that follow one another by chance alone.
        double Following() const { return Ratio(followed, passing, Share()); }
        double GoingOn() const {
            return std::max(LeastGoingOn, Ratio(followedTwice, followed, Following()));
        }

    private:
        static double Ratio(std::uint64_t part, std::uint64_t whole, double least) {
            return whole == 0
                       ? least
                       : std::max(least, static_cast<double>(part) / static_cast<double>(whole));
        }
    };

    template <typename Test>
    Counted Count(unsigned width, bool bigEndian, std::int64_t distance, const Test& test) const {
        const std::uint64_t step = PlaceStep(stride_, width);
        const auto signedStep = static_cast<std::int64_t>(step);
        const auto phase = static_cast<std::uint64_t>(
            ((static_cast<std::int64_t>(start_ % step) + distance) % signedStep + signedStep) %
            signedStep);
        Counted counted;
        for (const Part& part : parts_) {
            std::optional<std::uint64_t> before;
            for (std::uint64_t p = (phase + step - part.at % step) % step;
                 p + width <= part.bytes.size(); p += step) {
                const std::uint64_t value =
                    ValueInImage(part.bytes, static_cast<std::size_t>(p), width, bigEndian);
                ++counted.places;
                if (value != before && test(value)) {
                    ++counted.passing;
                    const auto at = [&](std::uint64_t rows) -> std::optional<std::uint64_t> {
                        const std::uint64_t q = p + rows * stride_;
                        if (q + width > part.bytes.size()) {
                            return std::nullopt;
                        }
                        const std::uint64_t later =
                            ValueInImage(part.bytes, static_cast<std::size_t>(q), width, bigEndian);
                        return later != value && test(later) ? std::optional(later) : std::nullopt;
                    };
                    if (const auto second = at(1)) {
                        ++counted.followed;
                        const auto third = at(2);
                        counted.followedTwice += third && third != second ? 1 : 0;
                    }
                }
                before = value;
            }
        }
        return counted;
    }

private:
    struct Part {
        std::uint64_t at = 0;
        LZSS::ByteArray bytes;
    };
    std::uint64_t start_ = 0;
    std::uint64_t stride_ = 1;
    Part parts_[2];
};

double LogChoose(double n, double k) {
    return std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0);
}

// What a table's entries point at: its distinct listed blocks, the stretch their offsets lie
// in, and the largest step every offset there lies at from the lowest (sector multiples among
// blocks at sector starts).
struct Pointed {
    std::set<std::size_t> blocks;
    std::uint64_t lowest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t highest = 0;
    std::uint64_t step = 0;
};

Pointed PointedAt(const PointerTable& table) {
    Pointed pointed;
    for (const TableEntry& entry : table.entries) {
        if (entry.block) {
            pointed.blocks.insert(*entry.block);
            pointed.lowest = std::min(pointed.lowest, entry.target);
            pointed.highest = std::max(pointed.highest, entry.target);
        }
    }
    for (const TableEntry& entry : table.entries) {
        if (entry.block) {
            pointed.step = std::gcd(pointed.step, entry.target - pointed.lowest);
        }
    }
    pointed.step = std::max(pointed.step, table.unit);
    return pointed;
}

// The share of the values of a table's kind pointing into [lowest, highest] at its step that
// point at a block: values that step as the table's do (whole sectors, in any unit) meet blocks
// that often.
double BlockShare(const Pointed& pointed, const std::vector<std::uint64_t>& blockOffsets) {
    const auto first = std::lower_bound(blockOffsets.begin(), blockOffsets.end(), pointed.lowest);
    const auto last = std::upper_bound(blockOffsets.begin(), blockOffsets.end(), pointed.highest);
    const auto reachable = std::count_if(first, last, [&](std::uint64_t offset) {
        return (offset - pointed.lowest) % pointed.step == 0;
    });
    const double values =
        static_cast<double>((pointed.highest - pointed.lowest) / pointed.step + 1);
    return std::min(1.0, static_cast<double>(reachable) / values);
}

// The chance of a table where it lies, as logarithms: that one row of an array of values
// pointing into its stretch points at a block and holds its fields, and the places such an array
// may start at.
struct TableChance {
    double logRow = 0;
    double logTrials = 0;
    // That a row's value is of the table's kind one stride after another's, and after two.
    double logFollowing = 0;
    double logGoingOn = 0;
};

TableChance ChanceOf(const PointerTable& table, const Manifest& manifest, ImageSource& image,
                     const Pointed& pointed, const std::vector<std::uint64_t>& blockOffsets) {
    const ValuesAround around(table, image);
    // Values among the blocks at the table's step: an array of them anywhere among the blocks
    // could as well have been found where the blocks are as close as the table's.
    const std::uint64_t first = blockOffsets.front();
    const std::uint64_t last = blockOffsets.back();
    const std::uint64_t phase = pointed.lowest % pointed.step;
    const ValuesAround::Counted intoStretch =
        around.Count(table.width, table.bigEndian, 0, [&](std::uint64_t value) {
            const std::optional<std::uint64_t> target =
                Target(value, table.base, table.unit, image.Size());
            return target && *target >= first && *target <= last && *target % pointed.step == phase;
        });
    const double places = static_cast<double>(image.Size()) /
                          static_cast<double>(PlaceStep(table.stride, table.width));
    TableChance chance;
    chance.logTrials = std::log(std::max(1.0, intoStretch.Share() * places)) +
                       std::log(static_cast<double>(WidestStride - table.width + 1)) +
                       static_cast<double>(table.fields.size()) *
                           std::log(ColumnsTriedPerByte * static_cast<double>(table.stride));
    chance.logFollowing = std::log(intoStretch.Following());
    chance.logGoingOn = std::log(intoStretch.GoingOn());
    double logChance = std::log(BlockShare(pointed, blockOffsets));
    for (const FieldColumn& column : table.fields) {
        std::set<std::uint64_t> held;
        for (const std::size_t b : pointed.blocks) {
            // What a field holds does not depend on where it lies.
            held.insert(manifest.blocks[b].Held(column.At(0)).value_or(0));
        }
        const double holding = around.Share(column.width, column.bigEndian, column.distance,
                                            [&](std::uint64_t v) { return held.contains(v); });
        logChance += std::log(holding / static_cast<double>(held.size()));
    }
    chance.logRow = std::min(0.0, logChance);
    return chance;
}

}  // namespace

std::string TableDoubt(const PointerTable& table, const Manifest& manifest, ImageSource& image,
                       const std::vector<std::uint64_t>& blockOffsets) {
    const Pointed pointed = PointedAt(table);
    const std::size_t blocks = pointed.blocks.size();
    if (blocks < FewestTableBlocks) {
        return "it points at " + Counted(blocks, "listed block") + ", fewer than " +
               std::to_string(FewestTableBlocks);
    }
    const TableChance chance = ChanceOf(table, manifest, image, pointed, blockOffsets);
    // Every row points at a block; the second follows the first, and every later one goes on.
    const double logRow = chance.logRow + chance.logGoingOn;
    const double logTrials = chance.logTrials + chance.logFollowing - 2 * chance.logGoingOn;
    const double logAllowed = std::log(ChanceAllowed);
    const auto rows = static_cast<double>(table.entries.size());
    const auto hit = static_cast<double>(blocks);
    if (LogChoose(rows, hit) + hit * logRow + logTrials <= logAllowed) {
        return "";
    }
    const double needed = logRow < 0 ? std::ceil((logAllowed - logTrials) / logRow) : 0;
    const double oneIn = std::exp(-logRow);
    const double arrays = std::exp(chance.logTrials);
    return "chance can explain it where it lies: about 1 in " +
           std::to_string(static_cast<std::uint64_t>(std::max(1.0, std::round(oneIn)))) +
           " rows of values pointing where its entries do" +
           (table.fields.empty() ? "" : ", with its fields,") +
           " point at a block, and the image "
           "holds about " +
           std::to_string(static_cast<std::uint64_t>(std::round(arrays))) +
           " places such values could start at, so " +
           (needed > 0 && needed < 1e9 ? std::to_string(static_cast<std::uint64_t>(needed))
                                       : std::string("more")) +
           " distinct blocks are needed, not " + std::to_string(blocks);
}

}  // namespace Commands::PointerFinding
