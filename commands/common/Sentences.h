// The words of the commands' messages and reports, each said in one place, so that the window,
// the command line and the bindings say one thing one way.
//
// Offsets of a file are shown in hexadecimal and decimal ("0x00001A2B (6699)"), counts with their
// noun in the right number ("1 byte", "289 bytes"), limits with the limit and what is over it.
#pragma once

#include "korvane/Inspect.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Commands {

// A file name or a value in quotes as a message shows it, its control characters escaped
// (Platform::EscapedText): "\"/tmp/game.img\"".
std::string QuotedName(std::string_view name);

// "1 block", "3 blocks": count and noun, the noun in the plural unless count is 1.
std::string Counted(std::uint64_t count, std::string_view noun);

// "1 byte", "289 bytes".
std::string ByteCount(std::uint64_t count);

// An offset as file names and tables show it: "0x" and at least 8 upper-case hex digits
// ("0x0001A2B0"), more past 4 GiB.
std::string HexOffset(std::uint64_t offset);

// An offset as sentences show it: "0x00001A2B (6699)".
std::string OffsetText(std::uint64_t offset);

// How messages name a block of a manifest: "block 3 (offset 0x0001A2B0)".
std::string BlockName(std::size_t index, std::uint64_t offset);

// "The offset -5 lies before the start of the file"; the bindings say "buffer" for what they
// are given in memory.
std::string OffsetBeforeStartText(std::int64_t offset, std::string_view input = "file");

// "The offset 0x000186A0 (100000) lies at or past the end of the file, which has 3 bytes"
std::string OffsetPastEndText(std::uint64_t offset, std::uint64_t fileSize,
                              std::string_view input = "file");

// " over the block limit of 65535 bytes": what follows a count that no block can hold.
std::string OverBlockLimitText();

// "is not well formed: <the inspector's verdict>", as it follows the name of a block.
std::string NotWellFormedText(const LZSS::BlockReport& report);

// "The block at offset 0x00000010 (16) of "<name>" is not well formed: <the inspector's verdict>;
// the fault is at offset 0x00000017 (23), unpacked position 5"
std::string MalformedBlockText(std::uint64_t offset, const std::string& inputName,
                               const LZSS::BlockReport& report);

// The same for a block the bindings are given in memory: "The block at offset 0x00000010 (16) of
// the buffer is not well formed: …".
std::string MalformedBufferBlockText(std::uint64_t offset, const LZSS::BlockReport& report);

// "No size makes the bytes at offset 0x00000010 (16) of "<name>" a well-formed big-endian block
// without size header"
std::string NoSizeFitsText(std::uint64_t offset, const std::string& inputName, bool bigEndian);

// "The file "<name>" changed while it was read: it had 300000000 bytes when it was opened and
// 100000000 bytes when it was read to its end"
std::string ChangedWhileReadText(const std::string& name, std::uint64_t opened, std::uint64_t read);

// "The output "<full path>" is the image itself": the start of the refusal to write over an
// image with what is made from it.
std::string OutputIsTheImageText(const std::string& outputName);

// "The output file "<full path>" exists already": the start of the refusal to replace a file
// that the request does not say may be replaced.
std::string OutputExistsText(const std::string& outputName);

// "70000 is not in the range 1 to 65535": a number given outside what it may be.
std::string OutOfRangeText(std::string_view given, std::int64_t low, std::int64_t high);

// "0 is not at least 1": a number given below the least it may be.
std::string BelowLeastText(std::string_view given, std::int64_t least);

// "The manifest output "<full path>" (or standard output) is <taken>; write it to a file of its
// own": a manifest that would be written over a file the same command reads or writes.
std::string ManifestOutTakenText(const std::string& manifestName, const std::string& taken);

// "Cannot write into the folder "<full path>". <reason>": a folder that extract cannot use.
std::string CannotWriteFolderText(const std::string& fullPath, const std::string& reason);

// "3 blocks moved; their old rooms are kept as they were, so a pointer the manifest does not
// list still finds the old data" (or, filled, "…are filled, so a pointer the manifest does not
// list finds no block there"): what a report says once of the blocks a rebuild moved.
// What became of the rooms that moved blocks left.
enum class OldRoomFate { Kept, Filled, Taken };
std::string MovedBlocksText(std::uint64_t count, OldRoomFate fate);

// "2 blocks without size header changed their unpacked size, and neither a size header nor a
// field of the manifest records it: whatever reads them must be told": the same of the blocks
// whose new size nothing records.
std::string SizesNotRecordedText(std::uint64_t count);

// "big" or "little", as a byte order is named in tables and sentences ("big-endian").
std::string ByteOrderName(bool bigEndian);

// "4-byte little-endian values with base 0 and unit 2048": one kind of value the pointer finder
// looks for.
std::string ValueKindText(unsigned width, bool bigEndian, std::int64_t base, std::uint64_t unit);

// "The image and <other> cannot both be standard input"
std::string BothStandardInputText(std::string_view other);

// ""<name>" is a stream, which cannot be read again where the tables lie as korvane pointers
// needs: give the image as a file"
std::string PointersNeedFileText(const std::string& name);

// ""<name>" is a stream, which cannot be read again as --align auto needs (once to choose the
// alignment, once to unpack the blocks at it): give the image as a file"
std::string AlignAutoNeedsFileText(const std::string& name);

// What --align auto chose, for scan's and extract's reports: "Alignment chosen: 16, shared by 176
// of 222 blocks found; 46 off it left out", or "Alignment chosen: 1, as no alignment is shared by
// enough of the 5 blocks found; none left out".
std::string AlignmentChosenText(std::uint64_t align, std::size_t hits, std::size_t offAlignment);

// "3 blocks no table points at (\"unconfirmed\" in the manifest)"
std::string UnconfirmedBlocksText(std::size_t count);

// ---- Free space, as rebuild names it

// The evidence that a range is free: "the image's tail" (the padding from the last byte of
// anything else to the image's end), "between block 0 (offset 0x00000800) and block 1 (offset
// 0x00001000)", "the old room of block 4 (offset 0x00004800)".
std::string FreeTailText();
std::string FreeBetweenText(const std::string& before, const std::string& after);
std::string OldRoomText(const std::string& blockName);

// A pointer or field beside a gap, as the table it belongs to: "the table ending at 0x00000068",
// "the table starting at 0x00000040".
std::string TableEndingText(std::uint64_t end);
std::string TableStartingText(std::uint64_t start);

// Why a run of padding is not free space.
enum class NotFreeReason : std::uint8_t {
    AmongUnidentified,   // bytes nobody identified on both sides
    AfterUnidentified,   // bytes nobody identified before it
    BeforeUnidentified,  // bytes nobody identified after it
    ImageStart,          // nothing identified before it: it starts the image
    BetweenRecords,      // between two pointers or fields: perhaps inside a table
    RowsUnknown,         // beside a pointer or field whose table's rows are not known
    BelowLeast,          // shorter than --free-min
};
// "among bytes nobody identified", …
std::string NotFreeText(NotFreeReason reason);

// "0x00020000:0x00030000 (65536 bytes, among bytes nobody identified)": a run a user could give
// as free space.
std::string NotTakenRunText(std::uint64_t start, std::uint64_t end, const std::string& why);

// "The blocks that found no room need 2102 bytes (the largest 2102 bytes); the free space has
// 1936 bytes left in 3 ranges, the largest 1118 bytes": what a rebuild short of free space lacks.
std::string FreeSpaceShortText(std::size_t blocks, std::uint64_t needed, std::uint64_t largest,
                               std::uint64_t left, std::size_t ranges, std::uint64_t largestLeft);

// "Runs of padding that --free auto does not take, which --free START:END may give once nothing
// is known to use them: " and the runs (NotTakenRunText), one a line after indent.
std::string NotTakenRunsText(const std::vector<std::string>& runs, std::string_view indent);

// ---- Where a moved block may go, as rebuild names it

// "no offset is allowed by both <rule> and <rule>": two rules of where a block may go that
// disagree (--align, a pointer's base and unit).
std::string RulesConflictText(const std::string& first, const std::string& second);

// "--align 2048", "pointer 0 (offset 0x00000040) counting in units of 2048 from 0x00000010": a
// rule of where a block may go.
std::string AlignRuleText(std::uint64_t align);
std::string PointerRuleText(const std::string& pointerName, const std::string& base,
                            std::uint64_t unit);

}  // namespace Commands
