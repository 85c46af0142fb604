/*
 * Builds the wording of messages and reports as plain strings. Small helpers for names, counts,
 * offsets and blocks supply the pieces, and many longer sentences are joined from them, so a
 * change to a helper shows wherever it is used. The functions keep no state and print nothing.
 * Several return only a fragment that is joined to other text, so their leading spaces, lower-case
 * openings and absent full stops matter.
 */
#include "commands/common/Sentences.h"

#include "codec/ByteCount.h"
#include "platform/Failures.h"
#include "platform/Streams.h"
#include "platform/Text.h"

#include <cstdio>

namespace Commands {

std::string QuotedName(std::string_view name) {
    // Appending, rather than operator+ on a literal, keeps GCC 12 from a false -Wrestrict warning.
    std::string quoted(1, '"');
    quoted += Platform::EscapedText(name);
    quoted += '"';
    return quoted;
}

// The plural is made by adding "s" alone, so noun must be one that forms it that way. A count of 0
// takes the plural: "0 blocks".
std::string Counted(std::uint64_t count, std::string_view noun) {
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

std::string ByteCount(std::uint64_t count) { return LZSS::ByteCount(count); }

std::string HexOffset(std::uint64_t offset) {
    // Room for "0x", the 16 hex digits a 64-bit offset can need, and the closing null.
    char text[2 + 16 + 1];
    // The 8 is a least width, not a limit: 6699 gives 0x00001A2B, while 4294967296 gives the nine
    // digits of 0x100000000. The cast makes the argument match %llX on platforms where
    // std::uint64_t is another type.
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(offset));
    return text;
}

std::string OffsetText(std::uint64_t offset) {
    return HexOffset(offset) + " (" + std::to_string(offset) + ")";
}

std::string BlockName(std::size_t index, std::uint64_t offset) {
    return "block " + std::to_string(index) + " (offset " + HexOffset(offset) + ")";
}

// The offset is signed and shown in decimal only, since a negative one such as -5 has no sensible
// form in HexOffset, which takes an unsigned number.
std::string OffsetBeforeStartText(std::int64_t offset, std::string_view input) {
    return "The offset " + std::to_string(offset) + " lies before the start of the " +
           std::string(input);
}

std::string OffsetPastEndText(std::uint64_t offset, std::uint64_t fileSize,
                              std::string_view input) {
    return "The offset " + OffsetText(offset) + " lies at or past the end of the " +
           std::string(input) + ", which has " + ByteCount(fileSize);
}

std::string OverBlockLimitText() {
    // Starts with a space because it directly follows a count in the caller's sentence.
    return " over the block limit of " + ByteCount(LZSS::MaxUnpackedSize);
}

std::string NotWellFormedText(const LZSS::BlockReport& report) {
    return "is not well formed: " + LZSS::FaultText(report);
}

namespace {

// The block's offset in the input that "of" names, its verdict and where its fault lies.
std::string MalformedText(std::uint64_t offset, const std::string& input,
                          const LZSS::BlockReport& report) {
    // The report counts faultByte from the block's start, so the block's offset is added to give a
    // place in the input: a block at 16 with its fault at byte 7 is reported at offset 23.
    // faultPosition counts unpacked bytes and is shown as it is.
    return "The block at offset " + OffsetText(offset) + " of " + input + " " +
           NotWellFormedText(report) + "; the fault is at offset " +
           OffsetText(offset + report.faultByte) + ", unpacked position " +
           std::to_string(report.faultPosition);
}

}  // namespace

std::string MalformedBlockText(std::uint64_t offset, const std::string& inputName,
                               const LZSS::BlockReport& report) {
    return MalformedText(offset, QuotedName(inputName), report);
}

std::string MalformedBufferBlockText(std::uint64_t offset, const LZSS::BlockReport& report) {
    // The buffer has no file name, so these words go in without the quotes that a name gets.
    return MalformedText(offset, "the buffer", report);
}

std::string NoSizeFitsText(std::uint64_t offset, const std::string& inputName, bool bigEndian) {
    return "No size makes the bytes at offset " + OffsetText(offset) + " of \"" + inputName +
           "\" a well-formed " + (bigEndian ? "big-endian" : "little-endian") +
           " block without size header";
}

std::string ChangedWhileReadText(const std::string& name, std::uint64_t opened,
                                 std::uint64_t read) {
    return "The file " + QuotedName(name) + " changed while it was read: it had " +
           ByteCount(opened) + " when it was opened and " + ByteCount(read) +
           " when it was read to its end";
}

std::string OutputIsTheImageText(const std::string& outputName) {
    return "The output " + QuotedName(Platform::FullPath(outputName)) + " is the image itself";
}

std::string OutputExistsText(const std::string& outputName) {
    return "The output file \"" + Platform::FullPath(outputName) + "\" exists already";
}

// The given value comes as text, so a number too large for the signed limits beside it, such as
// 18446744073709551615, is still shown as the user gave it.
std::string OutOfRangeText(std::string_view given, std::int64_t low, std::int64_t high) {
    return std::string(given) + " is not in the range " + std::to_string(low) + " to " +
           std::to_string(high);
}

std::string BelowLeastText(std::string_view given, std::int64_t least) {
    return std::string(given) + " is not at least " + std::to_string(least);
}

std::string ManifestOutTakenText(const std::string& manifestName, const std::string& taken) {
    // Standard output is no file: making a full path of its stream name would name a file in the
    // current folder, so it is shown by its own words and without quotes.
    const std::string shown = manifestName == Platform::StandardStreamName
                                  ? std::string(Platform::StandardOutputTarget)
                                  : QuotedName(Platform::FullPath(manifestName));
    return "The manifest output " + shown + " is " + taken + "; write it to a file of its own";
}

std::string CannotWriteFolderText(const std::string& fullPath, const std::string& reason) {
    // The reason follows a full stop, so it should read as a sentence of its own; nothing is added
    // after it.
    return "Cannot write into the folder " + QuotedName(fullPath) + ". " + reason;
}

std::string BothStandardInputText(std::string_view other) {
    return "The image and " + std::string(other) + " cannot both be standard input";
}

std::string PointersNeedFileText(const std::string& name) {
    return QuotedName(name) +
           " is a stream, which cannot be read again where the tables lie as korvane pointers "
           "needs: give the image as a file";
}

std::string AlignAutoNeedsFileText(const std::string& name) {
    return QuotedName(name) +
           " is a stream, which cannot be read again as --align auto needs (once to choose the "
           "alignment, once to unpack the blocks at it): give the image as a file";
}

std::string AlignmentChosenText(std::uint64_t align, std::size_t hits, std::size_t offAlignment) {
    // Every offset is a multiple of 1, so no block can be off this alignment and offAlignment is
    // not looked at.
    if (align == 1) {
        return "Alignment chosen: 1, as no alignment is shared by enough of the " +
               Counted(hits, "block") + " found; none left out";
    }
    // hits counts all blocks found, those off the alignment included: with 222 hits and 46 off it,
    // 176 share it. offAlignment must not exceed hits, or the unsigned subtraction wraps round.
    return "Alignment chosen: " + std::to_string(align) + ", shared by " +
           std::to_string(hits - offAlignment) + " of " + Counted(hits, "block") + " found; " +
           (offAlignment == 0 ? std::string("none") : std::to_string(offAlignment)) +
           " off it left out";
}

std::string UnconfirmedBlocksText(std::size_t count) {
    return Counted(count, "block") + " no table points at (\"unconfirmed\" in the manifest)";
}

std::string MovedBlocksText(std::uint64_t count, OldRoomFate fate) {
    const std::string moved = Counted(count, "block") + " moved; ";
    switch (fate) {
        case OldRoomFate::Filled:
            return moved +
                   "their old rooms are filled, so a pointer the manifest does not list finds no "
                   "block there";
        case OldRoomFate::Taken:
            return moved +
                   "other blocks moved into their old rooms, so a pointer the manifest does not "
                   "list finds other data there";
        // Leaves the switch for the return below it, which also ends the function on a path the
        // compiler can see for values outside the enumerators.
        case OldRoomFate::Kept:
            break;
    }
    return moved +
           "their old rooms are kept as they were, so a pointer the manifest does not list still "
           "finds the old data";
}

std::string SizesNotRecordedText(std::uint64_t count) {
    return Counted(count, "block") +
           " without size header changed their unpacked size, and neither a size header nor a "
           "field of the manifest records it: whatever reads them must be told";
}

std::string ByteOrderName(bool bigEndian) { return bigEndian ? "big" : "little"; }

// ByteOrderName gives the bare word, so "-endian" is added here. The base is signed and may be
// shown as negative.
std::string ValueKindText(unsigned width, bool bigEndian, std::int64_t base, std::uint64_t unit) {
    return std::to_string(width) + "-byte " + ByteOrderName(bigEndian) +
           "-endian values with base " + std::to_string(base) + " and unit " + std::to_string(unit);
}

std::string FreeTailText() { return "the image's tail"; }

std::string FreeBetweenText(const std::string& before, const std::string& after) {
    // Both names go in as worded by the caller, without quotes, so a block's name or a table's
    // description fits equally well.
    return "between " + before + " and " + after;
}

std::string OldRoomText(const std::string& blockName) { return "the old room of " + blockName; }

std::string TableEndingText(std::uint64_t end) { return "the table ending at " + HexOffset(end); }

std::string TableStartingText(std::uint64_t start) {
    return "the table starting at " + HexOffset(start);
}

std::string NotFreeText(NotFreeReason reason) {
    // There is no default case, so a compiler that checks switches over enums can point out a
    // reason added without its words. The empty text after the switch is reached only by a value
    // outside the enumerators.
    switch (reason) {
        case NotFreeReason::AmongUnidentified:
            return "among bytes nobody identified";
        case NotFreeReason::AfterUnidentified:
            return "after bytes nobody identified";
        case NotFreeReason::BeforeUnidentified:
            return "before bytes nobody identified";
        case NotFreeReason::ImageStart:
            return "at the image's start, with nothing identified before it";
        case NotFreeReason::BetweenRecords:
            return "between two pointers or fields, perhaps inside a table";
        case NotFreeReason::RowsUnknown:
            return "beside a pointer or field whose table's rows are not known";
        case NotFreeReason::BelowLeast:
            return "shorter than --free-min";
    }
    return "";
}

std::string NotTakenRunText(std::uint64_t start, std::uint64_t end, const std::string& why) {
    // The end is exclusive, so the length is the plain difference: 0x00020000:0x00030000 is 65536
    // bytes. start must not lie past end, or the difference wraps round to a huge count.
    return HexOffset(start) + ":" + HexOffset(end) + " (" + ByteCount(end - start) + ", " + why +
           ")";
}

std::string FreeSpaceShortText(std::size_t blocks, std::uint64_t needed, std::uint64_t largest,
                               std::uint64_t left, std::size_t ranges, std::uint64_t largestLeft) {
    std::string text = std::string(blocks == 1 ? "The block that found no room needs "
                                               : "The blocks that found no room need ") +
                       ByteCount(needed);
    // For a single block the largest need is the whole need, so it is not repeated.
    if (blocks > 1) {
        text += " (the largest " + ByteCount(largest) + ")";
    }
    text += "; the free space has " + ByteCount(left) + " left in " + Counted(ranges, "range");
    // With one range the largest is all that is left; with several, the total may look sufficient
    // although no single range is long enough for a block, so the largest is named too.
    if (ranges > 1) {
        text += ", the largest " + ByteCount(largestLeft);
    }
    return text;
}

std::string NotTakenRunsText(const std::vector<std::string>& runs, std::string_view indent) {
    std::string text =
        "Runs of padding that --free auto does not take, which --free START:END may give once "
        "nothing is known to use them:";
    // The line break goes before each run, so the text ends without one, and an empty list leaves
    // just the heading.
    for (const std::string& run : runs) {
        text += "\n";
        text += indent;
        text += run;
    }
    return text;
}

std::string RulesConflictText(const std::string& first, const std::string& second) {
    // Both rules are inserted as they come, so they must read as noun phrases, as the results of
    // the two functions below do.
    return "no offset is allowed by both " + first + " and " + second;
}

std::string AlignRuleText(std::uint64_t align) { return "--align " + std::to_string(align); }

std::string PointerRuleText(const std::string& pointerName, const std::string& base,
                            std::uint64_t unit) {
    // The base arrives as text, already worded by the caller, while the unit is written here in
    // decimal.
    return pointerName + " counting in units of " + std::to_string(unit) + " from " + base;
}

}  // namespace Commands
