// The pointer finder's recall on random layouts: extract --order both --pointers over the image of
// each seed, what the manifest records scored against what was laid, summed per kind.
//
//   korvane_finder_recall [SEEDS [FIRST]] [--generated] [--align-auto]
//
// SEEDS layouts (300 by default) from seed FIRST (1) on, their fill cut from the machine's
// libraries, programs, fonts and pictures, or generated with --generated (as on a machine that
// has none). The scan judges the offsets the layout's alignment divides, or with --align-auto
// those of the alignment extract --align auto chooses. For each kind (of the table a pointer or
// field lies in, or of the whole image) a row gives the pointers and fields laid and found, the
// recall, and the false records: places recorded that are no laid pointer or field, and how many
// of them lie inside the fill (inside files of the machine). False records are counted by the
// kind of the image, and by the record's own width and byte order; a table's other kinds cannot
// own them.
#include "tests/support/LayoutScore.h"
#include "tests/support/RandomLayout.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace TestSupport;

struct Tally {
    std::size_t images = 0;
    std::size_t pointersLaid = 0;
    std::size_t pointersFound = 0;
    std::size_t fieldsLaid = 0;
    std::size_t fieldsFound = 0;
    std::size_t falseRecords = 0;
    std::size_t falseInFill = 0;
    std::size_t falseInFiles = 0;
};

// One table of the report: its rows by the kind's value, in the order first seen.
struct KindTable {
    std::string title;
    std::vector<std::string> order;
    std::map<std::string, Tally> rows;

    bool ownsFalse = true;  // false records can be told to this kind

    Tally& Row(const std::string& value) {
        auto [row, added] = rows.try_emplace(value);
        if (added) {
            order.push_back(value);
        }
        return row->second;
    }
};

std::string Percent(std::size_t part, std::size_t whole) {
    if (whole == 0) {
        return "-";
    }
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%",
                  100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

void Print(const KindTable& table) {
    std::printf("\n%s\n", table.title.c_str());
    std::printf("  %-22s %6s %9s %9s %7s %8s %8s %7s %6s %8s %8s\n", "kind", "images", "pointers",
                "found", "recall", "fields", "found", "recall", "false", "in fill", "in files");
    for (const std::string& value : table.order) {
        const Tally& row = table.rows.at(value);
        if (table.ownsFalse) {
            std::printf("  %-22s %6zu %9zu %9zu %7s %8zu %8zu %7s %6zu %8zu %8zu\n", value.c_str(),
                        row.images, row.pointersLaid, row.pointersFound,
                        Percent(row.pointersFound, row.pointersLaid).c_str(), row.fieldsLaid,
                        row.fieldsFound, Percent(row.fieldsFound, row.fieldsLaid).c_str(),
                        row.falseRecords, row.falseInFill, row.falseInFiles);
        } else {
            std::printf("  %-22s %6zu %9zu %9zu %7s %8zu %8zu %7s %6s %8s %8s\n", value.c_str(),
                        row.images, row.pointersLaid, row.pointersFound,
                        Percent(row.pointersFound, row.pointersLaid).c_str(), row.fieldsLaid,
                        row.fieldsFound, Percent(row.fieldsFound, row.fieldsLaid).c_str(), "-", "-",
                        "-");
        }
    }
}

std::string RowKind(const LaidTable& table) {
    if (!table.PointerOnly()) {
        return "rows of fields";
    }
    return table.stride == table.width ? "entries packed" : "entries padded";
}

std::string BlockCount(std::size_t blocks) {
    return blocks < 32    ? "8-31 blocks"
           : blocks < 128 ? "32-127 blocks"
           : blocks < 512 ? "128-511 blocks"
                          : "512-2000 blocks";
}

std::string Width(unsigned width) { return std::to_string(width) + " bytes"; }
std::string Order(bool bigEndian) { return bigEndian ? "big-endian" : "little-endian"; }

// The kinds of a table, each as (report table, value).
using TableKinds = std::vector<std::pair<std::size_t, std::string>>;

enum Report : std::size_t {
    All,
    EntryWidth,
    ByteOrder,
    Base,
    Unit,
    Rows,
    RowOrderKind,
    Place,
    Header,
    FieldKind,
    Alignment,
    Blocks,
    Fill,
    Reports
};

TableKinds KindsOf(const LaidTable& table) {
    return {{EntryWidth, Width(table.width)},
            {ByteOrder, Order(table.bigEndian)},
            {Base, std::string(Name(table.baseKind))},
            {Unit, std::string(Name(table.unitKind))},
            {Rows, RowKind(table)},
            {RowOrderKind, std::string(Name(table.order))},
            {Place, table.inHeader ? "in the header" : "at the end"}};
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t seeds = 300;
    std::uint32_t first = 1;
    bool generated = false;
    bool alignAuto = false;
    std::vector<std::string_view> numbers;
    for (int a = 1; a < argc; ++a) {
        const std::string_view arg = argv[a];
        if (arg == "--generated") {
            generated = true;
        } else if (arg == "--align-auto") {
            alignAuto = true;
        } else {
            numbers.push_back(arg);
        }
    }
    if (!numbers.empty()) {
        seeds = std::strtoul(std::string(numbers[0]).c_str(), nullptr, 10);
    }
    if (numbers.size() > 1) {
        first =
            static_cast<std::uint32_t>(std::strtoul(std::string(numbers[1]).c_str(), nullptr, 10));
    }

    const std::vector<std::string> files =
        generated ? std::vector<std::string>{} : MachineFillFiles();
    std::vector<KindTable> report(Reports);
    const char* titles[Reports] = {"all",   "entry width", "byte order", "base",
                                   "unit",  "rows",        "row order",  "table's place",
                                   "block", "field holds", "alignment",  "block count",
                                   "fill"};
    for (std::size_t r = 0; r < Reports; ++r) {
        report[r].title = titles[r];
        report[r].ownsFalse = r == All || r == EntryWidth || r == ByteOrder || r >= Alignment;
    }
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t imageBytes = 0;
    std::size_t wrongValues = 0;
    for (std::uint32_t seed = first; seed < first + seeds; ++seed) {
        const RandomLayout layout = MakeRandomLayout({seed, files, 2000});
        imageBytes += layout.bytes.size();
        const Commands::Manifest manifest = ExtractWithPointers(layout, alignAuto);
        const LayoutScore score = Score(layout, manifest);
        wrongValues += score.wrongValues;

        std::size_t fromFiles = 0;
        for (const FillRange& range : layout.fills) {
            fromFiles += range.fromFile ? range.end - range.start : 0;
        }
        const TableKinds imageKinds = {{All, "all"},
                                       {Alignment, std::to_string(layout.alignment)},
                                       {Blocks, BlockCount(layout.blocks.size())},
                                       {Fill, fromFiles > 0 ? "machine's files" : "generated"}};
        std::map<std::size_t, std::vector<std::string>> seen;  // images counted once per row
        const auto tally = [&](std::size_t table, const std::string& value) -> Tally& {
            Tally& row = report[table].Row(value);
            auto& counted = seen[table];
            if (std::find(counted.begin(), counted.end(), value) == counted.end()) {
                counted.push_back(value);
                ++row.images;
            }
            return row;
        };
        for (const auto& [table, value] : imageKinds) {
            tally(table, value);
        }
        for (std::size_t p = 0; p < layout.pointers.size(); ++p) {
            const LaidPointer& laid = layout.pointers[p];
            TableKinds kinds = KindsOf(layout.tables[laid.table]);
            kinds.insert(kinds.end(), imageKinds.begin(), imageKinds.end());
            kinds.emplace_back(Header, layout.blocks[laid.block].sizeHeader
                                           ? "with size header"
                                           : "without size header");
            for (const auto& [table, value] : kinds) {
                Tally& row = tally(table, value);
                ++row.pointersLaid;
                row.pointersFound += score.pointerFound[p] ? 1 : 0;
            }
        }
        for (std::size_t f = 0; f < layout.fields.size(); ++f) {
            const LaidField& laid = layout.fields[f];
            TableKinds kinds = KindsOf(layout.tables[laid.table]);
            kinds.insert(kinds.end(), imageKinds.begin(), imageKinds.end());
            kinds.emplace_back(FieldKind, std::string(Name(laid.holds)));
            for (const auto& [table, value] : kinds) {
                Tally& row = tally(table, value);
                ++row.fieldsLaid;
                row.fieldsFound += score.fieldFound[f] ? 1 : 0;
            }
        }
        for (const FalseRecord& record : score.falseRecords) {
            TableKinds kinds = imageKinds;
            kinds.emplace_back(EntryWidth, Width(record.width));
            kinds.emplace_back(ByteOrder, Order(record.bigEndian));
            for (const auto& [table, value] : kinds) {
                Tally& row = tally(table, value);
                ++row.falseRecords;
                row.falseInFill += record.fill ? 1 : 0;
                row.falseInFiles += record.FromFile(layout) ? 1 : 0;
            }
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu layouts from seed %u, %zu fill files, %.1f MiB of images, %.1f s", seeds,
                first, files.size(), static_cast<double>(imageBytes) / (1 << 20), seconds);
    std::printf("; recorded pointers not holding their block's value: %zu\n", wrongValues);
    for (const KindTable& table : report) {
        Print(table);
    }
    return 0;
}
