// The one unit that builds the CLI11 app: every subcommand's options, bound to the structs of
// Arguments.h, with the numbers checked here so that a wrong one is a usage error.
#include "cli/Parser.h"

#include "commands/rebuild/Rebuild.h"
#include "commands/scan/Scan.h"
#include "korvane/LZSS.h"
#include "platform/Failures.h"
#include "platform/Number.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <iostream>
#include <limits>
#include <numeric>
#include <string_view>
#include <vector>

namespace Korvane {

namespace {

constexpr std::array<std::string_view, 8> SubcommandNames = {
    "pack", "unpack", "info", "scan", "insert", "extract", "pointers", "rebuild"};

// A number in the syntax of the window's fields ($10, 0x10, 16, -5), as convert reads it, in
// low..high; anything else is refused with the window's message or the range.
template <class Convert>
CLI::Validator Number(Convert convert, std::int64_t low, std::int64_t high) {
    return CLI::Validator(
        [=](std::string& text) {
            try {
                const std::int64_t value = convert(text);
                if (value < low || value > high) {
                    return text + " is not in the range " + std::to_string(low) + " to " +
                           std::to_string(high);
                }
                return std::string();
            } catch (const Platform::ConvertError& failure) {
                return std::string(failure.what());
            }
        },
        "NUMBER");
}

// A 32-bit number, as the window's fields take it.
CLI::Validator WindowNumber(std::int64_t low, std::int64_t high) {
    return Number([](const std::string& text) { return Platform::StrToInt(text); }, low, high);
}

// An offset in a file: the same syntax over 64 bits, so that images past 4 GiB are reached.
CLI::Validator OffsetNumber(std::int64_t low = 0) {
    return Number([](const std::string& text) { return Platform::StrToInt64(text); }, low,
                  std::numeric_limits<std::int64_t>::max());
}

// "START:END", two offsets in the syntax of --offset, split at the colon; nothing when the text
// has no colon.
std::optional<std::pair<std::string, std::string>> RangeParts(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    return std::pair(text.substr(0, colon), text.substr(colon + 1));
}

// START:END, each an offset as OffsetNumber takes it.
CLI::Validator RangeNumbers() {
    return CLI::Validator(
        [](std::string& text) {
            const auto parts = RangeParts(text);
            if (!parts) {
                return text + " is not START:END";
            }
            CLI::Validator offset = OffsetNumber();
            for (std::string part : {parts->first, parts->second}) {
                if (std::string failure = offset(part); !failure.empty()) {
                    return failure;
                }
            }
            return std::string();
        },
        "START:END");
}

// The number of edits (insert, delete, replace a letter) that make one word the other.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "'unpak' is not a subcommand; did you mean 'unpack'?" for a word that is not a subcommand,
// or nothing when it is one.
std::optional<std::string> UnknownSubcommand(std::string_view word) {
    if (std::ranges::find(SubcommandNames, word) != SubcommandNames.end()) {
        return std::nullopt;
    }
    const auto nearest = std::ranges::min_element(
        SubcommandNames, {}, [&](std::string_view name) { return EditDistance(word, name); });
    std::string text = "'" + std::string(word) + "' is not a subcommand; ";
    if (EditDistance(word, *nearest) <= 2) {
        return text + "did you mean '" + std::string(*nearest) + "'?";
    }
    text += "the subcommands are";
    for (std::size_t i = 0; i < SubcommandNames.size(); ++i) {
        text += i == 0 ? " " : i + 1 == SubcommandNames.size() ? " and " : ", ";
        text += SubcommandNames[i];
    }
    return text;
}

void AddFileArguments(CLI::App& subcommand, FileArguments& files) {
    subcommand.add_option("INPUT", files.input, "The file to read, or - for standard input")
        ->required();
    subcommand
        .add_option("-o,--output", files.output, "The file to write, or - for standard output")
        ->required();
    subcommand.add_flag("--little", files.little,
                        "Little-endian header fields (default: big-endian)");
    subcommand.add_flag("-f,--force", files.force, "Replace OUTPUT when it exists");
}

void AddOffset(CLI::App& subcommand, std::string& text, const std::string& what) {
    subcommand.add_option("--offset", text, what + " ($10, 0x10 or 16; 64-bit)")
        ->check(OffsetNumber())
        ->default_str("0");
}

// The number options are taken as texts, checked while parsing, and converted after it.
struct Texts {
    std::string offset = "0";
    std::optional<std::string> size;
    std::string minSize = std::to_string(Commands::DefaultScanMinSize);
    std::optional<std::string> fill;
    std::vector<std::string> free;
    std::string order = "big";
    bool little = false;  // the short form of --order little
    std::string align = "1";
    std::vector<std::string> bases;
    std::vector<std::string> units;
    std::string freeMin = std::to_string(Commands::DefaultFreeMin);
};

// The word rebuild's --free takes for the free space it is to find.
constexpr std::string_view AutoFree = "auto";

// The word info's --size takes for a block whose size is to be found.
constexpr std::string_view AutoSize = "auto";

// An unpacked size as --size takes it, or the word auto.
CLI::Validator SizeOrAuto() {
    return CLI::Validator(
        [](std::string& text) {
            return text == AutoSize ? std::string() : WindowNumber(0, LZSS::MaxUnpackedSize)(text);
        },
        "NUMBER|auto");
}

// The byte orders a scan looks for, as --order or --little gave them.
Commands::ScanOrders OrdersValue(const Texts& texts) {
    if (texts.little || texts.order == "little") {
        return Commands::ScanOrders::Little;
    }
    return texts.order == "both" ? Commands::ScanOrders::Both : Commands::ScanOrders::Big;
}

std::uint64_t AlignValue(const Texts& texts) {
    return static_cast<std::uint64_t>(Platform::StrToInt64(texts.align));
}

// The scan's --order, --little and --align, as scan and extract take them; what says they are
// no options of scanning (extract's --from) excludes them all.
void AddScanChoices(CLI::App& subcommand, Texts& texts, CLI::Option* excluding = nullptr) {
    CLI::Option* const order =
        subcommand
            .add_option("--order", texts.order,
                        "The byte order of the header fields: big, little or both (one reading "
                        "of the image for both)")
            ->check(CLI::IsMember({"big", "little", "both"}))
            ->default_str("big");
    CLI::Option* const little =
        subcommand.add_flag("--little", texts.little, "The same as --order little")
            ->excludes(order);
    CLI::Option* const align =
        subcommand
            .add_option(
                "--align", texts.align,
                "Only blocks starting at multiples of this number, counted from the image's start "
                "($800, 0x800 or 2048; 64-bit)")
            ->check(OffsetNumber(1))
            ->default_str("1");
    if (excluding != nullptr) {
        for (CLI::Option* const option : {order, little, align}) {
            option->excludes(excluding);
        }
    }
}

std::optional<std::uint8_t> FillValue(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(Platform::StrToInt(*text));
}

std::optional<std::uint32_t> SizeValue(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(Platform::StrToInt(*text));
}

class Grammar {
public:
    Grammar() : app_("Packs and unpacks blocks of the Korvane LZSS format.", "korvane") {
        app_.set_version_flag("--version", std::string("korvane " KORVANE_VERSION));
        app_.require_subcommand(1);
        app_.failure_message([](const CLI::App* app, const CLI::Error& error) {
            std::string text = "korvane: " + std::string(error.what()) + "\n";
            if (app->get_help_ptr() != nullptr) {
                text += "Run with " + app->get_help_ptr()->get_name() + " for more information.\n";
            }
            return text;
        });
        AddPack();
        AddUnpack();
        AddInfo();
        AddScan();
        AddInsert();
        AddExtract();
        AddPointers();
        AddRebuild();
    }

    Parsed Parse(int argc, char** argv) {
        if (argc > 1 && argv[1][0] != '-') {
            if (const auto unknown = UnknownSubcommand(argv[1])) {
                std::cerr << "korvane: " << *unknown << "\nRun with --help for more information.\n";
                return {std::nullopt, UsageExit};
            }
        }
        try {
            app_.parse(argc, argv);
            CheckRebuild();
        } catch (const CLI::ParseError& error) {
            const int code = app_.exit(error);
            return {std::nullopt, code == 0 ? 0 : UsageExit};
        }
        return {Result(), 0};
    }

private:
    // The arguments of the subcommand that was parsed.
    Chosen Result() const {
        if (pack_->parsed()) {
            return packArguments_;
        }
        if (unpack_->parsed()) {
            UnpackArguments arguments = unpackArguments_;
            arguments.offset = Platform::StrToInt64(unpackTexts_.offset);
            arguments.size = SizeValue(unpackTexts_.size);
            return arguments;
        }
        if (info_->parsed()) {
            InfoArguments arguments = infoArguments_;
            arguments.offset = Platform::StrToInt64(infoTexts_.offset);
            arguments.autoSize = infoTexts_.size == AutoSize;
            arguments.size = arguments.autoSize ? std::nullopt : SizeValue(infoTexts_.size);
            return arguments;
        }
        if (scan_->parsed()) {
            ScanArguments arguments = scanArguments_;
            arguments.minSize = static_cast<std::uint32_t>(Platform::StrToInt(scanTexts_.minSize));
            arguments.orders = OrdersValue(scanTexts_);
            arguments.align = AlignValue(scanTexts_);
            return arguments;
        }
        if (extract_->parsed()) {
            ExtractArguments arguments = extractArguments_;
            arguments.minSize =
                static_cast<std::uint32_t>(Platform::StrToInt(extractTexts_.minSize));
            arguments.orders = OrdersValue(extractTexts_);
            arguments.align = AlignValue(extractTexts_);
            return arguments;
        }
        if (pointers_->parsed()) {
            PointersArguments arguments = pointersArguments_;
            for (const std::string& text : pointersTexts_.bases) {
                arguments.bases.push_back(Platform::StrToInt64(text));
            }
            for (const std::string& text : pointersTexts_.units) {
                arguments.units.push_back(static_cast<std::uint64_t>(Platform::StrToInt64(text)));
            }
            return arguments;
        }
        if (rebuild_->parsed()) {
            RebuildArguments arguments = rebuildArguments_;
            arguments.fill = FillValue(rebuildTexts_.fill);
            arguments.align = AlignValue(rebuildTexts_);
            arguments.freeMin =
                static_cast<std::uint64_t>(Platform::StrToInt64(rebuildTexts_.freeMin));
            for (const std::string& text : rebuildTexts_.free) {
                if (text == AutoFree) {
                    arguments.freeAuto = true;
                    continue;
                }
                const auto parts = RangeParts(text);
                arguments.free.push_back(
                    {static_cast<std::uint64_t>(Platform::StrToInt64(parts->first)),
                     static_cast<std::uint64_t>(Platform::StrToInt64(parts->second))});
            }
            return arguments;
        }
        InsertArguments arguments = insertArguments_;
        arguments.offset = Platform::StrToInt64(insertTexts_.offset);
        arguments.size = SizeValue(insertTexts_.size);
        arguments.fill = FillValue(insertTexts_.fill);
        return arguments;
    }

    // What the options alone cannot say: rebuild writes an image unless --dry-run, and its image
    // and its JSON cannot share standard output.
    void CheckRebuild() const {
        if (!rebuild_->parsed()) {
            return;
        }
        const std::string& output = rebuildArguments_.output;
        if (output.empty() && !rebuildArguments_.dryRun) {
            throw CLI::ValidationError("--output", "OUTPUT is required unless --dry-run is given");
        }
        if (output == Platform::StandardStreamName && rebuildArguments_.json &&
            !rebuildArguments_.dryRun) {
            throw CLI::ValidationError("--json",
                                       "the image and the JSON report cannot both go "
                                       "to standard output");
        }
    }

    void AddPack() {
        pack_ = app_.add_subcommand("pack", "Pack a whole file into one block");
        AddFileArguments(*pack_, packArguments_.files);
        pack_->add_flag("--no-size", packArguments_.noSizeHeader,
                        "Write the block without its size header");
        pack_->add_flag("--best", packArguments_.best, "Find the smallest block (slower)");
        pack_->add_flag("--verify", packArguments_.verify,
                        "Unpack the new block and compare it before writing it");
    }

    void AddUnpack() {
        unpack_ = app_.add_subcommand("unpack", "Unpack the block at an offset of a file");
        AddFileArguments(*unpack_, unpackArguments_.files);
        AddOffset(*unpack_, unpackTexts_.offset, "Where the block starts");
        unpack_
            ->add_option("--size", unpackTexts_.size,
                         "The unpacked size of a block without size header ($10, 0x10 or 16)")
            ->check(WindowNumber(0, LZSS::MaxUnpackedSize));
        unpack_->add_flag("--lenient", unpackArguments_.lenient,
                          "Unpack a block that is not well formed, as far as its bytes go");
    }

    void AddInfo() {
        info_ = app_.add_subcommand("info", "Inspect the block at an offset of a file");
        info_
            ->add_option("INPUT", infoArguments_.input,
                         "The file holding the block, or - for standard input")
            ->required();
        AddOffset(*info_, infoTexts_.offset, "Where the block starts");
        info_->add_flag("--little", infoArguments_.little,
                        "Little-endian header fields (default: big-endian)");
        info_
            ->add_option("--size", infoTexts_.size,
                         "The block has no size header and unpacks to this many bytes; auto "
                         "lists every size at which it is well formed")
            ->check(SizeOrAuto());
        info_->add_flag("--json", infoArguments_.json, "Write the report as one JSON object");
    }

    void AddScan() {
        scan_ = app_.add_subcommand("scan", "List the blocks with a size header found in an image");
        scan_
            ->add_option("IMAGE", scanArguments_.image, "The file to scan, or - for standard input")
            ->required();
        AddScanChoices(*scan_, scanTexts_);
        scan_
            ->add_option("--min-size", scanTexts_.minSize,
                         "Report only blocks unpacking to at least this many bytes")
            ->check(WindowNumber(1, LZSS::MaxUnpackedSize))
            ->default_str(scanTexts_.minSize);
        scan_->add_flag("--json", scanArguments_.json, "Write JSON Lines, one object a block");
    }

    void AddInsert() {
        insert_ = app_.add_subcommand(
            "insert",
            "Put a newly packed block in the place of the block at an offset of an image");
        insert_->add_option("IMAGE", insertArguments_.image, "The image holding the old block")
            ->required();
        AddFileArguments(*insert_, insertArguments_.files);
        AddOffset(*insert_, insertTexts_.offset, "Where the old block starts");
        CLI::Option* const noSize =
            insert_->add_flag("--no-size", insertArguments_.noSizeHeader,
                              "The old and the new block have no size header");
        insert_
            ->add_option("--size", insertTexts_.size,
                         "The old block's unpacked size (blocks without size header)")
            ->check(WindowNumber(0, LZSS::MaxUnpackedSize))
            ->needs(noSize);
        insert_->add_flag("--best", insertArguments_.best,
                          "Pack the smallest block (slower), so that more fits");
        insert_
            ->add_option("--fill", insertTexts_.fill,
                         "Fill the rest of the old block's bytes with this byte")
            ->check(WindowNumber(0, 255));
    }

    void AddExtract() {
        extract_ = app_.add_subcommand(
            "extract", "Unpack every block of an image into a folder, with a manifest");
        extract_->add_option("IMAGE", extractArguments_.image, "The image, or - for standard input")
            ->required();
        extract_
            ->add_option("-d,--folder", extractArguments_.folder,
                         "The folder to write the blocks' files and manifest.json into")
            ->required();
        CLI::Option* const from = extract_->add_option(
            "--from", extractArguments_.from,
            "Extract the blocks this manifest lists (with or without size header) instead of "
            "scanning");
        AddScanChoices(*extract_, extractTexts_, from);
        extract_
            ->add_option("--min-size", extractTexts_.minSize,
                         "Extract only blocks unpacking to at least this many bytes")
            ->check(WindowNumber(1, LZSS::MaxUnpackedSize))
            ->default_str(extractTexts_.minSize)
            ->excludes(from);
        extract_->add_flag("--pointers", extractArguments_.pointers,
                           "Find the blocks' pointers and size fields, and the blocks without "
                           "size header that tables point at, and record them (as pointers "
                           "--write does)");
        extract_->add_flag("-f,--force", extractArguments_.force,
                           "Write into a folder that is not empty, replacing files of the "
                           "same names");
    }

    void AddPointers() {
        pointers_ = app_.add_subcommand(
            "pointers",
            "Find where an image refers to the blocks of a folder's manifest, and their size "
            "fields");
        pointers_
            ->add_option("IMAGE", pointersArguments_.image,
                         "The image the folder was extracted from (a file, not a stream: it is "
                         "read again where tables lie)")
            ->required();
        pointers_->add_option("DIR", pointersArguments_.folder, "The folder holding manifest.json")
            ->required();
        pointers_
            ->add_option("--base", pointersTexts_.bases,
                         "Also try pointers counting from this offset (may be negative: "
                         "$10, 0x10 or 16; 64-bit); may be given again")
            ->check(Number([](const std::string& text) { return Platform::StrToInt64(text); },
                           std::numeric_limits<std::int64_t>::min(),
                           std::numeric_limits<std::int64_t>::max()))
            ->allow_extra_args(false);
        pointers_
            ->add_option("--unit", pointersTexts_.units,
                         "Also try pointers counting in units of this many bytes (1 and the "
                         "blocks' common alignment are always tried); may be given again")
            ->check(Number([](const std::string& text) { return Platform::StrToInt64(text); }, 1,
                           std::numeric_limits<std::uint32_t>::max()))
            ->allow_extra_args(false);
        pointers_->add_flag("--write", pointersArguments_.write,
                            "Record in manifest.json the pointers and fields found in tables "
                            "outside every block, and the blocks without size header they "
                            "point at");
        pointers_->add_flag("--json", pointersArguments_.json,
                            "Write the findings as one JSON object");
    }

    void AddRebuild() {
        rebuild_ = app_.add_subcommand(
            "rebuild", "Write a copy of an image with the edited blocks of a folder packed again");
        rebuild_
            ->add_option("IMAGE", rebuildArguments_.image,
                         "The image the folder was extracted from, or - for standard input")
            ->required();
        rebuild_
            ->add_option("DIR", rebuildArguments_.folder,
                         "The folder holding manifest.json and the blocks' files")
            ->required();
        rebuild_->add_option("-o,--output", rebuildArguments_.output,
                             "The rebuilt image, or - for standard output");
        rebuild_->add_flag("--best", rebuildArguments_.best,
                           "Pack edited blocks the smallest way (slower), so that more fit");
        rebuild_
            ->add_option("--free", rebuildTexts_.free,
                         "Bytes START (included) to END (not) that grown blocks may move "
                         "into ($10, 0x10 or 16; 64-bit), or auto: every run of 00 or FF "
                         "bytes of at least --free-min that no block, pointer or field "
                         "overlaps; may be given again")
            ->check(CLI::Validator(
                [](std::string& text) {
                    return text == AutoFree ? std::string() : RangeNumbers()(text);
                },
                "START:END|auto"))
            ->allow_extra_args(false);
        rebuild_
            ->add_option("--free-min", rebuildTexts_.freeMin,
                         "The least run of padding that --free auto takes for free space "
                         "(64-bit)")
            ->check(OffsetNumber(1))
            ->default_str(rebuildTexts_.freeMin);
        rebuild_
            ->add_option("--align", rebuildTexts_.align,
                         "Moved blocks start at multiples of this number; a block's room takes "
                         "the padding after it up to the next multiple ($800, 0x800 or 2048; "
                         "64-bit)")
            ->check(OffsetNumber(1))
            ->default_str("1");
        rebuild_->add_flag("--grow", rebuildArguments_.grow,
                           "Put blocks that fit in no free space after the image's end");
        rebuild_->add_option("--manifest", rebuildArguments_.manifest,
                             "Read the manifest from this file instead of DIR/manifest.json");
        rebuild_->add_option("--manifest-out", rebuildArguments_.manifestOut,
                             "Write the rebuilt image's manifest to this file, for the next "
                             "round of edits");
        rebuild_
            ->add_option("--fill", rebuildTexts_.fill,
                         "Fill the bytes a block no longer uses with this byte")
            ->check(WindowNumber(0, 255));
        rebuild_->add_flag("--dry-run", rebuildArguments_.dryRun,
                           "Plan and report, but write nothing");
        rebuild_->add_flag("--json", rebuildArguments_.json,
                           "Write the report as JSON to standard output too");
        rebuild_->add_flag("-f,--force", rebuildArguments_.force, "Replace OUTPUT when it exists");
    }

    CLI::App app_;
    CLI::App* pack_ = nullptr;
    CLI::App* unpack_ = nullptr;
    CLI::App* info_ = nullptr;
    CLI::App* scan_ = nullptr;
    CLI::App* insert_ = nullptr;
    CLI::App* extract_ = nullptr;
    CLI::App* rebuild_ = nullptr;
    CLI::App* pointers_ = nullptr;
    PackArguments packArguments_;
    UnpackArguments unpackArguments_;
    Texts unpackTexts_;
    InfoArguments infoArguments_;
    Texts infoTexts_;
    ScanArguments scanArguments_;
    Texts scanTexts_;
    InsertArguments insertArguments_;
    Texts insertTexts_;
    ExtractArguments extractArguments_;
    Texts extractTexts_;
    RebuildArguments rebuildArguments_;
    Texts rebuildTexts_;
    PointersArguments pointersArguments_;
    Texts pointersTexts_;
};

}  // namespace

Parsed ParseCommandLine(int argc, char** argv) {
    Grammar grammar;
    return grammar.Parse(argc, argv);
}

}  // namespace Korvane
