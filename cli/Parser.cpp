// The one unit that builds the CLI11 app: every subcommand's options, each stored as it is
// parsed into the commands' own options and requests of Arguments.h. The parser reads the syntax
// of a number and what its field can hold, so that text that is no such number is a usage error;
// the ranges the commands take are theirs to check.
#include "cli/Parser.h"

#include "commands/common/Sentences.h"
#include "korvane/LZSS.h"
#include "platform/Failures.h"
#include "platform/Number.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <functional>
#include <iostream>
#include <limits>
#include <numeric>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace Korvane {

namespace {

// Each name has to equal the one its Add method gives to add_subcommand: a subcommand missing here
// would be refused by Parse before CLI11 saw it. The order is that of the list in the error
// message, and the earlier name wins when two are equally near.
constexpr std::array<std::string_view, 8> SubcommandNames = {
    "pack", "unpack", "info", "scan", "insert", "extract", "pointers", "rebuild"};

// A number in the syntax of the window's fields ($10, 0x10, 16, -5), as convert reads it, in
// low..high; anything else is refused with the window's message or the range.
struct NumberSyntax {
    // Runs twice on a text that is accepted, first in the check and then when the value is stored,
    // so it must give the same result both times. Both limits below belong to the range.
    std::function<std::int64_t(const std::string&)> convert;
    std::int64_t low = 0;
    std::int64_t high = 0;

    // Why text is not such a number, or nothing when it is one.
    std::string Refusal(const std::string& text) const {
        // An empty string is how a CLI11 validator reports success. A ConvertError becomes the
        // refusal's text, while an exception of another type passes through to the caller.
        try {
            const std::int64_t value = convert(text);
            return value < low || value > high ? Commands::OutOfRangeText(text, low, high)
                                               : std::string();
        } catch (const Platform::ConvertError& failure) {
            return failure.what();
        }
    }

    // The lambda keeps a copy of the whole syntax, since the validator lives on in the app long
    // after the temporary NumberSyntax it was made from is gone.
    CLI::Validator Validator() const {
        return CLI::Validator([syntax = *this](std::string& text) { return syntax.Refusal(text); },
                              "NUMBER");
    }
};

// A 32-bit number, as the window's fields take it.
NumberSyntax WindowNumber(std::int64_t low, std::int64_t high) {
    // The limits narrow what the conversion accepts: with 0 and 255, as --fill has them, 256
    // converts but is then refused as out of range.
    return {[](const std::string& text) { return Platform::StrToInt(text); }, low, high};
}

// A count the window's syntax gives: any 32-bit number but a negative one.
NumberSyntax CountNumber() { return WindowNumber(0, std::numeric_limits<std::int32_t>::max()); }

// The same syntax over 64 bits, not negative: an offset in a file (images past 4 GiB are
// reached), a length, an alignment.
NumberSyntax OffsetNumber() {
    // The upper limit is the largest value of the type, so the range test refuses negative numbers
    // and nothing else. Callers rely on that when they cast the result to an unsigned 64-bit
    // field.
    return {[](const std::string& text) { return Platform::StrToInt64(text); }, 0,
            std::numeric_limits<std::int64_t>::max()};
}

// What a field of type T holds: T itself, or the value of an optional.
template <class T>
struct Held {
    using Type = T;
};
// AddNumber casts to the number inside the optional, and the assignment then fills it. An option
// given as 0 thus stays distinct from one that was left out, whose field remains empty.
template <class T>
struct Held<std::optional<T>> {
    using Type = T;
};

// Adds the option name, a number in syntax stored into field as it is parsed.
template <class Field>
CLI::Option* AddNumber(CLI::App& subcommand, const std::string& name, Field& field,
                       const NumberSyntax& syntax, const std::string& help) {
    // CLI11 runs the check before the callback, so the conversion here meets text that has already
    // passed and the cast gets a value within the syntax's limits. The field is held by reference
    // and has to outlive the parse; the convert function is copied, as syntax is often a
    // temporary.
    return subcommand
        .add_option_function<std::string>(
            name,
            [&field, convert = syntax.convert](const std::string& text) {
                field = static_cast<typename Held<Field>::Type>(convert(text));
            },
            help)
        ->check(syntax.Validator());
}

// "START:END", two offsets in the syntax of --offset, split at the colon; nothing when the text
// has no colon.
std::optional<std::pair<std::string, std::string>> RangeParts(const std::string& text) {
    // The first colon splits: 0x10:0x20 gives 0x10 and 0x20, while 1:2:3 gives 1 and 2:3, leaving
    // the second part to the number syntax to judge. A colon at either end gives an empty part,
    // not a missing one.
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    return std::pair(text.substr(0, colon), text.substr(colon + 1));
}

// The word rebuild's --free takes for the free space it is to find.
constexpr std::string_view AutoFree = "auto";

// START:END, each an offset as OffsetNumber takes it, or the word auto.
CLI::Validator FreeRangeSyntax() {
    // Judges the syntax alone, so 20:10 passes here although its start lies after its end. The
    // callback of --free depends on this check: it takes each text other than auto apart without
    // testing for the colon again.
    return CLI::Validator(
        [](std::string& text) {
            if (text == AutoFree) {
                return std::string();
            }
            const auto parts = RangeParts(text);
            if (!parts) {
                return text + " is not START:END";
            }
            // Both ends go through the same test as --offset, and the first one refused supplies
            // the message.
            for (const std::string& part : {parts->first, parts->second}) {
                if (std::string failure = OffsetNumber().Refusal(part); !failure.empty()) {
                    return failure;
                }
            }
            return std::string();
        },
        "START:END|auto");
}

// The number of edits (insert, delete, replace a letter) that make one word the other.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    // One row of the usual distance table is enough. After round i, row[j] is the distance between
    // the first i letters of a and the first j of b; before the first round it is j, the letters
    // to insert into an empty word.
    std::vector<std::size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Keeps the value up and to the left, which the next line overwrites. The new row[0] is i,
        // the cost of deleting all i letters read so far.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // At this point row[j] still belongs to the previous round (delete a letter of a),
            // row[j - 1] already to this one (insert a letter of b), and diagonal costs 1 more
            // only if the letters differ. For "scn" and "scan" the last cell ends at 1, the
            // inserted a.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "'unpak' is not a subcommand; did you mean 'unpack'?" for a word that is not a subcommand,
// or nothing when it is one.
std::optional<std::string> UnknownSubcommand(std::string_view word) {
    // The match is exact and sensitive to case, so "Pack" counts as unknown and gets "pack"
    // suggested at a distance of 1.
    if (std::ranges::find(SubcommandNames, word) != SubcommandNames.end()) {
        return std::nullopt;
    }
    // Ranks the names by their distance to the word. The list is not empty, so the iterator can be
    // dereferenced below.
    const auto nearest = std::ranges::min_element(
        SubcommandNames, {}, [&](std::string_view name) { return EditDistance(word, name); });
    std::string text = "'" + std::string(word) + "' is not a subcommand; ";
    // Two edits are the most that still pass for a slip: "unpak" is 1 away from "unpack", whereas
    // "compress" is more than 2 away from each name and gets the whole list instead.
    if (EditDistance(word, *nearest) <= 2) {
        return text + "did you mean '" + std::string(*nearest) + "'?";
    }
    text += "the subcommands are";
    // A space comes before the first name, " and " before the last and a comma between the others,
    // giving "are pack, unpack, ... pointers and rebuild".
    for (std::size_t i = 0; i < SubcommandNames.size(); ++i) {
        text += i == 0 ? " " : i + 1 == SubcommandNames.size() ? " and " : ", ";
        text += SubcommandNames[i];
    }
    return text;
}

// INPUT, -o OUTPUT, --little and -f; --little calls little, which by default notes it in files.
void AddFileArguments(CLI::App& subcommand, FileArguments& files,
                      std::function<void()> little = {}) {
    // Binds the options straight to files, which must therefore stay at its address until the
    // parse is over. Both paths are required, so a subcommand that can do without an output, as
    // rebuild can, does not use this function.
    subcommand.add_option("INPUT", files.input, "The file to read, or - for standard input")
        ->required();
    subcommand
        .add_option("-o,--output", files.output, "The file to write, or - for standard output")
        ->required();
    // An empty function means that the caller keeps the byte order in files. When insert passes
    // its own callback, files.little stays false and the order is found in its request.
    if (!little) {
        little = [&files] {
            files.little = true;
        };
    }
    subcommand.add_flag_callback("--little", little,
                                 "Little-endian header fields (default: big-endian)");
    subcommand.add_flag("-f,--force", files.force, "Replace OUTPUT when it exists");
}

void AddOffset(CLI::App& subcommand, std::int64_t& offset, const std::string& what) {
    // The default_str call sets what the help shows and stores nothing: without --offset the field
    // keeps the value it was initialised with, so the two have to agree.
    AddNumber(subcommand, "--offset", offset, OffsetNumber(), what + " ($10, 0x10 or 16; 64-bit)")
        ->default_str("0");
}

// The word info's --size takes for a block whose size is to be found.
constexpr std::string_view AutoSize = "auto";

// The word scan's and extract's --align take for the alignment the blocks found share.
constexpr std::string_view AutoAlign = "auto";

// A number as OffsetNumber takes it, or the word auto.
CLI::Validator AlignSyntax() {
    // The word is compared before any conversion, which would refuse it as no number. A 0 passes,
    // since this checks the syntax and not which alignments a command accepts.
    return CLI::Validator(
        [](std::string& text) {
            return text == AutoAlign ? std::string() : OffsetNumber().Refusal(text);
        },
        "NUMBER|auto");
}

// The pointer finder's --base and --unit, as pointers and extract take them, each number added to
// the options that options() gives.
void AddPointerHints(CLI::App& subcommand,
                     const std::function<Commands::PointerOptions&()>& options) {
    // These limits span the whole type, so a base is refused only when the conversion itself
    // fails. Negative values have to pass, unlike those of --unit.
    const NumberSyntax baseSyntax{
        [](const std::string& text) { return Platform::StrToInt64(text); },
        std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
    // An option that fills a vector would go on taking the words after it, so that --base 16 IMAGE
    // swallowed the image's name; allow_extra_args(false) holds each use to one value. The options
    // function is copied into the callback, as the caller's is a temporary.
    subcommand
        .add_option_function<std::vector<std::string>>(
            "--base",
            [options](const std::vector<std::string>& texts) {
                // The texts of all uses arrive together: --base 16 --base -4 appends 16 and then
                // -4. Asking options() here, at parse time, lets extract create its pointer
                // options only once a hint is given.
                for (const std::string& text : texts) {
                    options().bases.push_back(Platform::StrToInt64(text));
                }
            },
            "Also try pointers counting from this offset (may be negative: $10, 0x10 or "
            "16; 64-bit); may be given again")
        ->check(baseSyntax.Validator())
        ->allow_extra_args(false);
    subcommand
        .add_option_function<std::vector<std::string>>(
            "--unit",
            [options](const std::vector<std::string>& texts) {
                for (const std::string& text : texts) {
                    // The check has refused negative numbers, so the cast cannot turn one into a
                    // huge unit.
                    options().units.push_back(
                        static_cast<std::uint64_t>(Platform::StrToInt64(text)));
                }
            },
            "Also try pointers counting in units of this many bytes (1, the powers of two "
            "and sector sizes dividing every block's offset, and their common alignment are "
            "always tried); may be given again")
        ->check(OffsetNumber().Validator())
        ->allow_extra_args(false);
}

// The scan's --order, --little and --align, as scan and extract take them; what says they are
// no options of scanning (extract's --from) excludes them all.
void AddScanChoices(CLI::App& subcommand, Commands::ScanOptions& options,
                    CLI::Option* excluding = nullptr) {
    // Writes into options by reference as the words are parsed. The pointers are kept because the
    // exclusions below have to name the options themselves.
    CLI::Option* const order =
        subcommand
            .add_option_function<std::string>(
                "--order",
                [&options](const std::string& word) {
                    // Taking value() without a test relies on the IsMember check below. A word
                    // added to that list must also be known to ScanOrdersNamed, or this call
                    // throws in the middle of the parse.
                    options.orders = Commands::ScanOrdersNamed(word).value();
                },
                "The byte order of the header fields: big, little or both (one reading of the "
                "image for both)")
            ->check(CLI::IsMember({"big", "little", "both"}))
            ->default_str("big");
    // Both options set the same field, so giving them together is refused; otherwise one would
    // silently overwrite the other.
    CLI::Option* const little =
        subcommand
            .add_flag_callback(
                "--little", [&options] { options.orders = Commands::ScanOrders::Little; },
                "The same as --order little")
            ->excludes(order);
    CLI::Option* const align =
        subcommand
            .add_option_function<std::string>(
                "--align",
                [&options](const std::string& text) {
                    // With auto the number is set to 1, of which every offset is a multiple, and
                    // the flag alone carries the request. With 0x800 the flag is false and the
                    // number 2048.
                    options.alignAuto = text == AutoAlign;
                    options.align = options.alignAuto
                                        ? 1
                                        : static_cast<std::uint64_t>(Platform::StrToInt64(text));
                },
                "Only blocks starting at multiples of this number, counted from the image's "
                "start ($800, 0x800 or 2048; 64-bit), or auto: the alignment nearly all the "
                "blocks found share, where enough of them do")
            ->check(AlignSyntax())
            ->default_str("1");
    // For extract this is --from: a manifest already lists the blocks, so --from together with
    // --order, --little or --align is a usage error. For scan the pointer is null and nothing is
    // excluded.
    if (excluding != nullptr) {
        for (CLI::Option* const option : {order, little, align}) {
            option->excludes(excluding);
        }
    }
}

// The scan's --min-size, as scan and extract take it.
CLI::Option* AddMinSize(CLI::App& subcommand, std::uint32_t& minSize, const std::string& help) {
    // The help shows the commands' constant, not the field's present value. The option is returned
    // so that extract can exclude it with --from as well.
    return AddNumber(subcommand, "--min-size", minSize, CountNumber(), help)
        ->default_str(std::to_string(Commands::DefaultScanMinSize));
}

// -f as the commands take it: an existing target is replaced.
void AddReplace(CLI::App& subcommand, Platform::ExistingTarget& existing, const std::string& help) {
    // The callback runs only when the flag is given, so without it the target keeps the value its
    // struct starts with.
    subcommand.add_flag_callback(
        "-f,--force", [&existing] { existing = Platform::ExistingTarget::Replace; }, help);
}

// Owns the CLI11 app together with the structs its options write into. The constructor declares
// all the subcommands, Parse runs once and hands out a copy of the struct that was filled. The
// options refer to members of this object, so it must not be moved or copied in between. A new
// subcommand needs its name in SubcommandNames, an Add method called by the constructor, its two
// members and a branch in Result.
class Grammar {
public:
    // The Add methods run in the body, when the argument structs have been built with their
    // defaults and can be bound to options.
    Grammar() : app_("Packs and unpacks blocks of the Korvane LZSS format.", "korvane") {
        // The macro has to expand to a string literal, because it is joined to the text before it
        // at compile time.
        app_.set_version_flag("--version", std::string("korvane " KORVANE_VERSION));
        // Exactly one subcommand has to be given; Result depends on it.
        app_.require_subcommand(1);
        // Gives the errors CLI11 finds the same form as the one Parse writes itself for an unknown
        // subcommand.
        app_.failure_message(
            [](const CLI::App*, const CLI::Error& error) { return UsageErrorText(error.what()); });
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
        // A first word without a dash must be a subcommand, and it is tested before CLI11 runs so
        // that the message can suggest the nearest name. Options such as --version go on to the
        // app, as does an empty command line, which require_subcommand then refuses. An empty
        // first word is caught here and answered with the list.
        if (argc > 1 && argv[1][0] != '-') {
            if (const auto unknown = UnknownSubcommand(argv[1])) {
                std::cerr << UsageErrorText(*unknown);
                return {std::nullopt, UsageExit};
            }
        }
        try {
            app_.parse(argc, argv);
            // Runs inside the try block, after the fields are filled, so that its ValidationError
            // is printed and turned into an exit code like an error of the parser's own.
            CheckRebuild();
        } catch (const CLI::ParseError& error) {
            // CLI11 also reports --help and --version by throwing, with code 0. Its exit prints
            // the text that belongs to the error and returns the code; the various codes other
            // than 0 all become UsageExit. The empty optional tells the caller that there is
            // nothing to run.
            const int code = app_.exit(error);
            return {std::nullopt, code == 0 ? 0 : UsageExit};
        }
        return {Result(), 0};
    }

private:
    // The arguments of the subcommand that was parsed.
    Chosen Result() const {
        // The struct is copied into the variant, so the result does not depend on this object's
        // lifetime.
        if (pack_->parsed()) {
            return packArguments_;
        }
        if (unpack_->parsed()) {
            return unpackArguments_;
        }
        if (info_->parsed()) {
            return infoArguments_;
        }
        if (scan_->parsed()) {
            return scanArguments_;
        }
        if (extract_->parsed()) {
            return extractArguments_;
        }
        if (pointers_->parsed()) {
            return pointersArguments_;
        }
        if (rebuild_->parsed()) {
            return rebuildArguments_;
        }
        // Insert is what remains once the other seven have been ruled out. A subcommand without a
        // branch above would end up here and run as an insert with default arguments.
        return insertArguments_;
    }

    // What the options alone cannot say: rebuild writes an image unless --dry-run, and neither
    // its image nor its manifest can share standard output with its JSON.
    void CheckRebuild() const {
        if (!rebuild_->parsed()) {
            return;
        }
        const RebuildArguments& arguments = rebuildArguments_;
        // The option itself is not marked as required because --dry-run does without it, so its
        // absence shows as an empty string. An explicit empty name counts as absent too.
        if (arguments.output.empty() && !arguments.dryRun) {
            throw CLI::ValidationError("--output", "OUTPUT is required unless --dry-run is given");
        }
        // A dry run writes neither image nor manifest, so nothing competes with the JSON and "-"
        // may stand as a name.
        if (!arguments.json || arguments.dryRun) {
            return;
        }
        // Pairs each name with its wording for the message and refers to the strings without
        // copying them. A manifest name that was not given is empty and so does not match the
        // standard stream's name. With --json -o - the image is the one reported.
        const std::pair<const std::string&, const char*> written[] = {
            {arguments.output, "the image"}, {arguments.manifests.out, "the manifest"}};
        for (const auto& [name, what] : written) {
            if (name == Platform::StandardStreamName) {
                throw CLI::ValidationError(
                    "--json",
                    std::string(what) + " and the JSON report cannot both go to standard output");
            }
        }
    }

    void AddPack() {
        // The app owns the subcommand; the pointer is kept so that Result can ask whether it was
        // parsed.
        pack_ = app_.add_subcommand("pack", "Pack a whole file into one block");
        PackArguments& arguments = packArguments_;
        AddFileArguments(*pack_, arguments.files);
        pack_->add_flag("--no-size", arguments.noSizeHeader,
                        "Write the block without its size header");
        pack_->add_flag("--best", arguments.best, "Find the smallest block (slower)");
        pack_->add_flag("--verify", arguments.verify,
                        "Unpack the new block and compare it before writing it");
    }

    void AddUnpack() {
        unpack_ = app_.add_subcommand("unpack", "Unpack the block at an offset of a file");
        UnpackArguments& arguments = unpackArguments_;
        AddFileArguments(*unpack_, arguments.files);
        AddOffset(*unpack_, arguments.offset, "Where the block starts");
        // The field is an optional: left empty, it means that the block has its own size header,
        // while any number given, 0 included, means that it has none.
        AddNumber(*unpack_, "--size", arguments.size, WindowNumber(0, LZSS::MaxUnpackedSize),
                  "The unpacked size of a block without size header ($10, 0x10 or 16)");
        unpack_->add_flag("--lenient", arguments.lenient,
                          "Unpack a block that is not well formed, as far as its bytes go");
    }

    void AddInfo() {
        info_ = app_.add_subcommand("info", "Inspect the block at an offset of a file");
        InfoArguments& arguments = infoArguments_;
        info_
            ->add_option("INPUT", arguments.input,
                         "The file holding the block, or - for standard input")
            ->required();
        AddOffset(*info_, arguments.offset, "Where the block starts");
        info_->add_flag("--little", arguments.little,
                        "Little-endian header fields (default: big-endian)");
        // Kept in a variable because the callback and the validator both need it; each captures
        // its own copy, as this one ends with the method.
        const NumberSyntax size = WindowNumber(0, LZSS::MaxUnpackedSize);
        info_
            ->add_option_function<std::string>(
                "--size",
                [&arguments, size](const std::string& text) {
                    // With auto the size stays empty and the flag alone is set. Any other text has
                    // passed the validator below, so it converts and lies in the range that the
                    // cast expects.
                    arguments.autoSize = text == AutoSize;
                    if (!arguments.autoSize) {
                        arguments.size = static_cast<std::uint32_t>(size.convert(text));
                    }
                },
                "The block has no size header and unpacks to this many bytes; auto lists every "
                "size at which it is well formed")
            ->check(CLI::Validator(
                [size](std::string& text) {
                    return text == AutoSize ? std::string() : size.Refusal(text);
                },
                "NUMBER|auto"));
        info_->add_flag("--json", arguments.json, "Write the report as one JSON object");
    }

    void AddScan() {
        scan_ = app_.add_subcommand("scan", "List the blocks with a size header found in an image");
        ScanArguments& arguments = scanArguments_;
        scan_->add_option("IMAGE", arguments.image, "The file to scan, or - for standard input")
            ->required();
        AddScanChoices(*scan_, arguments.options);
        AddMinSize(*scan_, arguments.options.minSize,
                   "Report only blocks unpacking to at least this many bytes");
        scan_->add_flag("--json", arguments.json, "Write JSON Lines, one object a block");
    }

    void AddInsert() {
        insert_ = app_.add_subcommand(
            "insert",
            "Put a newly packed block in the place of the block at an offset of an image");
        InsertArguments& arguments = insertArguments_;
        Commands::InsertRequest& request = arguments.request;
        insert_->add_option("IMAGE", arguments.image, "The image holding the old block")
            ->required();
        // The request has a byte order field of its own, which starts out as big-endian unless
        // this callback clears it.
        AddFileArguments(*insert_, arguments.files, [&request] { request.bigEndian = false; });
        AddOffset(*insert_, request.offset, "Where the old block starts");
        // Held on to for the needs() below: --size without --no-size is refused, since the old
        // block's header would give its size.
        CLI::Option* const noSize = insert_->add_flag(
            "--no-size", request.noSizeHeader, "The old and the new block have no size header");
        AddNumber(*insert_, "--size", request.oldUnpackedSize,
                  WindowNumber(0, LZSS::MaxUnpackedSize),
                  "The old block's unpacked size (blocks without size header)")
            ->needs(noSize);
        insert_->add_flag("--best", request.best,
                          "Pack the smallest block (slower), so that more fits");
        // Without --fill the field stays empty, which differs from --fill 0: the spare bytes of
        // the old block are then left as they were, not zeroed.
        AddNumber(*insert_, "--fill", request.fill, WindowNumber(0, 255),
                  "Fill the rest of the old block's bytes with this byte");
    }

    void AddExtract() {
        extract_ = app_.add_subcommand(
            "extract", "Unpack every block of an image into a folder, with a manifest");
        Commands::ExtractRequest& request = extractArguments_.request;
        extract_->add_option("IMAGE", request.image, "The image, or - for standard input")
            ->required();
        extract_
            ->add_option("-d,--folder", request.folder,
                         "The folder to write the blocks' files and manifest.json into")
            ->required();
        // Has to be added before the scan options, which are given this pointer in order to
        // exclude it.
        CLI::Option* const from = extract_->add_option(
            "--from", request.list,
            "Extract the blocks this manifest lists (with or without size header) instead of "
            "scanning");
        AddScanChoices(*extract_, request.scanOptions, from);
        AddMinSize(*extract_, request.scanOptions.minSize,
                   "Extract only blocks unpacking to at least this many bytes")
            ->excludes(from);
        // Creates the pointer options only if no hint has done so yet. Emplacing without the test
        // would throw away bases and units already stored when the callback of --base or --unit
        // runs first.
        CLI::Option* const pointers = extract_->add_flag_callback(
            "--pointers",
            [&request] {
                if (!request.pointers) {
                    request.pointers.emplace();
                }
            },
            "Find the blocks' pointers and size fields, and the blocks without size header that "
            "tables point at, and record them (as pointers --write does)");
        // --base and --unit are hints to the finder, which --pointers runs.
        AddPointerHints(*extract_, [&request]() -> Commands::PointerOptions& {
            // The counterpart of the test in --pointers: whichever callback comes first creates
            // the options, and the later ones add to them.
            if (!request.pointers) {
                request.pointers.emplace();
            }
            return *request.pointers;
        });
        // Makes a hint without --pointers a usage error, although its callback could create the
        // options by itself. The options are looked up by name because AddPointerHints returns
        // none.
        for (const char* hint : {"--base", "--unit"}) {
            extract_->get_option(hint)->needs(pointers);
        }
        AddReplace(*extract_, request.existing,
                   "Write into a folder that is not empty, replacing files of the same names");
    }

    void AddPointers() {
        pointers_ = app_.add_subcommand(
            "pointers",
            "Find where an image refers to the blocks of a folder's manifest, and their size "
            "fields");
        Commands::PointersRequest& request = pointersArguments_.request;
        pointers_
            ->add_option("IMAGE", request.image,
                         "The image the folder was extracted from (a file, not a stream: it is "
                         "read again where tables lie)")
            ->required();
        pointers_->add_option("DIR", request.folder, "The folder holding manifest.json")
            ->required();
        // Here the options are a plain member of the request, so the function just returns them,
        // where extract has to create them first.
        AddPointerHints(*pointers_,
                        [&request]() -> Commands::PointerOptions& { return request.options; });
        pointers_->add_flag("--write", request.write,
                            "Record in manifest.json the pointers and fields found in tables "
                            "outside every block, and the blocks without size header they "
                            "point at");
        // Kept so that --hits can require it: the flag changes nothing but the JSON report.
        CLI::Option* json = pointers_->add_flag("--json", pointersArguments_.json,
                                                "Write the findings as one JSON object");
        pointers_
            ->add_flag("--hits", pointersArguments_.hits,
                       "With --json, list the hits in no table too, one by one (else counted)")
            ->needs(json);
    }

    void AddRebuild() {
        rebuild_ = app_.add_subcommand(
            "rebuild", "Write a copy of an image with the edited blocks of a folder packed again");
        RebuildArguments& arguments = rebuildArguments_;
        Commands::RebuildOptions& options = arguments.options;
        rebuild_
            ->add_option("IMAGE", arguments.image,
                         "The image the folder was extracted from, or - for standard input")
            ->required();
        rebuild_
            ->add_option("DIR", arguments.folder,
                         "The folder holding manifest.json and the blocks' files")
            ->required();
        // Not marked as required, since a dry run needs no output; CheckRebuild asks for it once
        // all the options are known.
        rebuild_->add_option("-o,--output", arguments.output,
                             "The rebuilt image, or - for standard output");
        rebuild_->add_flag("--best", options.best,
                           "Pack edited blocks the smallest way (slower), so that more fit");
        rebuild_
            ->add_option_function<std::vector<std::string>>(
                "--free",
                [&options](const std::vector<std::string>& texts) {
                    // Ranges and auto can be mixed over several uses: --free 0x100:0x200 --free
                    // auto stores the range 256 to 512 and sets the flag as well. Repeating auto
                    // changes nothing more.
                    for (const std::string& text : texts) {
                        if (text == AutoFree) {
                            options.freeAuto = true;
                            continue;
                        }
                        // The optional is read without a test because FreeRangeSyntax has refused
                        // each text that lacks a colon, and negative ends too, so neither cast can
                        // wrap.
                        const auto parts = RangeParts(text);
                        options.free.push_back(
                            {static_cast<std::uint64_t>(Platform::StrToInt64(parts->first)),
                             static_cast<std::uint64_t>(Platform::StrToInt64(parts->second))});
                    }
                },
                "Bytes START (included) to END (not) that grown blocks may move into ($10, 0x10 "
                "or 16; 64-bit), or auto: what the image shows free (its tail, padding between "
                "two blocks or a block and a table, the rooms of blocks that move), never zeros "
                "among bytes nobody identified; may be given again")
            ->check(FreeRangeSyntax())
            ->allow_extra_args(false);
        // Stored even when --free auto is absent, as the two options are not tied together here.
        AddNumber(*rebuild_, "--free-min", options.freeMin, OffsetNumber(),
                  "The least free range that --free auto offers (64-bit)")
            ->default_str(std::to_string(Commands::DefaultFreeMin));
        // Takes a number alone, without the auto of scan and extract. The 64-bit syntax is needed
        // because the largest value named in the help, 4294967296, does not fit into 32 bits; that
        // syntax by itself lets 0 and larger numbers through.
        AddNumber(*rebuild_, "--align", options.align, OffsetNumber(),
                  "Moved blocks start at multiples of this number; a block's room takes the "
                  "padding after it up to the next multiple ($800, 0x800 or 2048; 1 to "
                  "4294967296)")
            ->default_str("1");
        rebuild_->add_flag("--grow", options.grow,
                           "Put blocks that fit in no free space after the image's end");
        rebuild_->add_option("--manifest", arguments.manifests.in,
                             "Read the manifest from this file instead of DIR/manifest.json");
        rebuild_->add_option("--manifest-out", arguments.manifests.out,
                             "Write the rebuilt image's manifest to this file, for the next "
                             "round of edits");
        // An optional again: empty means that no fill byte was asked for, so a given 0 can be told
        // from none.
        AddNumber(*rebuild_, "--fill", options.fill, WindowNumber(0, 255),
                  "Fill the bytes a block no longer uses with this byte");
        rebuild_->add_flag("--dry-run", arguments.dryRun, "Plan and report, but write nothing");
        // Whether this can go with the names given for the image and the manifest is settled in
        // CheckRebuild, which sees them all.
        rebuild_->add_flag("--json", arguments.json,
                           "Write the report as JSON to standard output too");
        rebuild_->add_flag("--verbose", arguments.verbose,
                           "List every warning on a line of its own, not one line for each kind");
        AddReplace(*rebuild_, arguments.existing, "Replace OUTPUT when it exists");
    }

    // Holds callbacks and references that point into the argument structs below, and owns the
    // subcommands that the pointers after it name. Those pointers are null until the constructor's
    // Add calls have run and are not to be deleted.
    CLI::App app_;
    CLI::App* pack_ = nullptr;
    CLI::App* unpack_ = nullptr;
    CLI::App* info_ = nullptr;
    CLI::App* scan_ = nullptr;
    CLI::App* insert_ = nullptr;
    CLI::App* extract_ = nullptr;
    CLI::App* rebuild_ = nullptr;
    CLI::App* pointers_ = nullptr;
    // The initial values of these structs are the real defaults: an option that is not given
    // leaves its field untouched.
    PackArguments packArguments_;
    UnpackArguments unpackArguments_;
    InfoArguments infoArguments_;
    ScanArguments scanArguments_;
    InsertArguments insertArguments_;
    ExtractArguments extractArguments_;
    RebuildArguments rebuildArguments_;
    PointersArguments pointersArguments_;
};

}  // namespace

// Adds the program's name in front and the hint to --help behind, with a line break at the end, so
// what should be a bare message without either.
std::string UsageErrorText(std::string_view what) {
    return "korvane: " + std::string(what) + "\nRun with --help for more information.\n";
}

Parsed ParseCommandLine(int argc, char** argv) {
    // A new grammar for each call, so no value from an earlier parse can linger in the fields. It
    // may end with this function because Parse returns copies.
    Grammar grammar;
    return grammar.Parse(argc, argv);
}

}  // namespace Korvane
