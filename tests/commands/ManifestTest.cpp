// Fails when a manifest does not read back as it was written, a hand-written block list with only
// the fields it needs is refused, a faulty manifest is let through or its message fails to name
// the block, the pointer and the field, a hostile one (nested deep, huge, keys given twice,
// control characters) crashes the reader, takes memory without bound or reaches the terminal
// raw, offsets past 4 GiB lose digits, a name that is not UTF-8 does not read back byte for byte,
// or one is written that the readers refuse as too large.
#include "commands/common/Sentences.h"
#include "commands/image/Digest.h"
#include "commands/image/Manifest.h"
#include "tests/commands/MessageOf.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Commands::ManifestFields;
using TestSupport::MessageOf;

// A well-formed digest that belongs to no real data: 64 characters, each a lower-case hexadecimal
// digit, which is what the reader demands of "sha256". It must stay above Complete and FaultCases,
// since both copy it while the file's constants are initialised in order of definition.
const std::string Sha = std::string(64, 'a');

// The manifest that the round-trip tests write and read back. Its two blocks take opposite
// choices: one has pointers and no explicit layout, the other sets both layout flags to false and
// has no pointers, so a field that is dropped or swapped shows up in the comparison. Tests that
// need another name change their own copy.
Commands::Manifest Example() {
    Commands::Manifest manifest;
    // The size needs 33 bits: 0x123456789 is 4886718345, and a reader that kept only 32 bits would
    // return 591751049.
    manifest.image = {"game.img", 0x1'2345'6789, std::string(64, '0')};
    Commands::ManifestBlock withHeader;
    withHeader.offset = 65536;
    withHeader.size = 3730;
    withHeader.packed = 289;
    withHeader.file = "0x00010000.bin";
    withHeader.sha256 = Sha;
    // The last two values of the first pointer, 0 and 1, are what a pointer gets when its JSON
    // leaves them out. The second has 0x8000 in place of 0, so a writer that omitted the value, or
    // a reader that ignored it, would be noticed.
    withHeader.pointers = {{4096, 4, false, 0, 1}, {8192, 3, true, 0x8000, 1}};
    Commands::ManifestBlock withoutHeader;
    // The smallest offset that does not fit in 32 bits; cut to 32 bits it would read back as 0.
    withoutHeader.offset = 0x1'0000'0000;  // past 4 GiB
    withoutHeader.sizeHeader = false;
    withoutHeader.bigEndian = false;
    // 65535 is the largest size the reader accepts; the SizeOverTheLimit case has 65536 refused.
    withoutHeader.size = 65535;
    // The packed length may exceed both the unpacked size and that size's limit of 65535, so it
    // must not be checked against either.
    withoutHeader.packed = 65536;
    withoutHeader.file = "0x100000000.bin";
    withoutHeader.sha256 = std::string(64, 'f');
    manifest.blocks = {withHeader, withoutHeader};
    return manifest;
}

// The same text is read under both sets of required fields. BlockList demands less than Complete,
// but the fields it could do without must still be kept when they are present, or the second
// comparison would fail.
TEST(Manifest, ReadsBackWhatItWrites) {
    const Commands::Manifest manifest = Example();
    const std::string text = Commands::WriteManifest(manifest);
    EXPECT_EQ(Commands::ReadManifest(text, ManifestFields::Complete), manifest);
    EXPECT_EQ(Commands::ReadManifest(text, ManifestFields::BlockList), manifest);
    // The fields in the documented order, the large offset as a plain number.
    EXPECT_LT(text.find("\"offset\": 65536"), text.find("\"size_header\""));
    // Looks for the decimal digits in the text itself, because a reader could turn an exponent or
    // a fraction back into the same number and the round trip alone would not tell.
    EXPECT_NE(text.find("\"offset\": 4294967296"), std::string::npos);
}

// The first block may leave out its size because it has a size header; the second has none, so it
// must give 700. Neither has a file, a digest or a packed length, and there is no image.
TEST(Manifest, ABlockListNeedsOnlyOffsetLayoutAndSizeWithoutHeader) {
    const Commands::Manifest list = Commands::ReadManifest(
        R"({"blocks": [{"offset": 4096, "size_header": true, "big_endian": true},
                       {"offset": 8192, "size_header": false, "big_endian": false, "size": 700,
                        "pointers": [{"offset": 16, "width": 2, "big_endian": true}]}]})",
        ManifestFields::BlockList);
    // Stops the test here on a wrong count, since the lines below index both blocks.
    ASSERT_EQ(list.blocks.size(), 2u);
    // Layout() turns the flag round: "size_header" true in the JSON becomes noSizeHeader false,
    // and the second block's false becomes true.
    EXPECT_EQ(list.blocks[0].Layout().noSizeHeader, false);
    EXPECT_EQ(list.blocks[1].Layout().noSizeHeader, true);
    EXPECT_EQ(list.blocks[1].Layout().bigEndian, false);
    EXPECT_EQ(list.blocks[1].Layout().unpackedSize, 700u);
    // The JSON gives only offset, width and byte order, so the trailing 0 and 1 are the reader's
    // defaults.
    EXPECT_EQ(list.blocks[1].pointers, (std::vector<Commands::BlockPointer>{{16, 2, true, 0, 1}}));
}

// One faulty text and the exact message it must produce. The name becomes part of the test's name,
// so it has to be unique and made of letters and digits only.
struct FaultCase {
    const char* name;
    ManifestFields fields;
    std::string json;
    std::string message;
};
// A failing row names itself.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// The blocks of each case around the faulty one, so that the index and offset named are checked.
std::string Blocks(const std::string& second) {
    // The valid block in front has index 0 and offset 4096, so the case's own block is block 1. A
    // case can pass several blocks separated by commas, the next then being block 2, and
    // RepeatedOffset depends on the 4096 here.
    return R"({"blocks": [{"offset": 4096, "size_header": true, "big_endian": true}, )" + second +
           "]}";
}

// The start of a manifest that satisfies ManifestFields::Complete: an image and a finished block
// 0. It ends after a comma inside the list, so each case must append its own block and the closing
// "]}".
const std::string Complete = R"({"image": {"name": "game.img", "size": 100, "sha256": ")" + Sha +
                             R"("}, "blocks": [{"offset": 16, "size_header": true, "big_endian": )"
                             R"(true, "size": 5, "packed": 9, "file": "a.bin", "sha256": ")" +
                             Sha + R"("}, )";

// Each message is compared whole, so positions and cut-off lengths count. In
// NotJsonQuotingALongToken the opening text takes 12 characters, the quote is the 13th and 100000
// letters follow, so the missing quote is noticed at column 100014. A block's offset appears in
// its name only once it has been read: NoOffset and NegativeOffset say just "block 1", while a
// fault after a valid 8192 says "block 1 (offset 0x00002000)". HugeValueQuotedShort sends a
// mebibyte of digits and gets back the opening quote, 79 digits and "...".
const FaultCase FaultCases[] = {
    {"NotJson", ManifestFields::BlockList, "{\"blocks\": [",
     "the manifest is not valid JSON: parse error at line 1, column 13: syntax error while "
     "parsing value - unexpected end of input; expected '[', '{', or a literal"},
    {"NotJsonQuotingAControlCharacter", ManifestFields::BlockList,
     "{\"blocks\": [\x7F" + std::string(100000, 'x'),
     "the manifest is not valid JSON: parse error at line 1, column 13: syntax error while "
     "parsing value - invalid literal; last read: '\"blocks\": [\\x7F'"},
    {"NotJsonQuotingALongToken", ManifestFields::BlockList,
     "{\"blocks\": [\"" + std::string(100000, 'x'),
     "the manifest is not valid JSON: parse error at line 1, column 100014: syntax error while "
     "parsing value - invalid string: missing closing quote; last read: '\"" +
         std::string(115, 'x') + "..."},
    {"NumberTooLarge", ManifestFields::BlockList, R"({"blocks": [1e999]})",
     "the manifest is not valid JSON: number overflow parsing '1e999'"},
    {"NotAnObject", ManifestFields::BlockList, "[]", "the manifest: must be a JSON object, not []"},
    {"NoBlocks", ManifestFields::BlockList, "{}", "the manifest: \"blocks\" is missing"},
    {"UnknownTopField", ManifestFields::BlockList, R"({"blocks": [], "block": []})",
     "the manifest: unknown field \"block\""},
    {"NoOffset", ManifestFields::BlockList, Blocks(R"({"size_header": true, "big_endian": true})"),
     "block 1: \"offset\" is missing"},
    {"NegativeOffset", ManifestFields::BlockList,
     Blocks(R"({"offset": -1, "size_header": true, "big_endian": true})"),
     "block 1: \"offset\" must be a whole number from 0 to 18446744073709551615, not -1"},
    {"FractionalOffset", ManifestFields::BlockList,
     Blocks(R"({"offset": 10.5, "size_header": true, "big_endian": true})"),
     "block 1: \"offset\" must be a whole number from 0 to 18446744073709551615, not 10.5"},
    {"NoLayout", ManifestFields::BlockList, Blocks(R"({"offset": 8192, "big_endian": true})"),
     "block 1 (offset 0x00002000): \"size_header\" is missing"},
    {"ByteOrderAsText", ManifestFields::BlockList,
     Blocks(R"({"offset": 8192, "size_header": true, "big_endian": "yes"})"),
     "block 1 (offset 0x00002000): \"big_endian\" must be true or false, not \"yes\""},
    {"NoSizeWithoutHeader", ManifestFields::BlockList,
     Blocks(R"({"offset": 8192, "size_header": false, "big_endian": true})"),
     "block 1 (offset 0x00002000): \"size\" is missing"},
    {"SizeOverTheLimit", ManifestFields::BlockList,
     Blocks(R"({"offset": 8192, "size_header": false, "big_endian": true, "size": 65536})"),
     "block 1 (offset 0x00002000): \"size\" must be a whole number from 0 to 65535, not 65536"},
    {"MisspeltBase", ManifestFields::BlockList,
     Blocks(R"({"offset": 8192, "size_header": true, "big_endian": true, "pointers": [)"
            R"({"offset": 64, "width": 4, "big_endian": false, "bse": 16}]})"),
     "block 1 (offset 0x00002000), pointer 0 (offset 0x00000040): unknown field \"bse\""},
    {"PointerWidth", ManifestFields::BlockList,
     Blocks(R"({"offset": 8192, "size_header": true, "big_endian": true, "pointers": [)"
            R"({"offset": 64, "width": 4, "big_endian": false}, )"
            R"({"offset": 1715120, "width": 5, "big_endian": false}]})"),
     "block 1 (offset 0x00002000), pointer 1 (offset 0x001A2BB0): \"width\" must be 2, 3 or 4, "
     "not 5"},
    {"PointersNotAList", ManifestFields::BlockList,
     Blocks(R"({"offset": 8192, "size_header": true, "big_endian": true, "pointers": 64})"),
     "block 1 (offset 0x00002000): \"pointers\" must be a list, not 64"},
    {"RepeatedOffset", ManifestFields::BlockList,
     Blocks(R"({"offset": 4096, "size_header": false, "big_endian": true, "size": 9})"),
     "block 1 (offset 0x00001000): \"offset\" is that of block 0 too"},
    {"FileInAnotherFolder", ManifestFields::BlockList,
     Blocks(R"({"offset": 8192, "size_header": true, "big_endian": true, "file": "../x.bin"})"),
     "block 1 (offset 0x00002000): \"file\" must be a file name without folder, not \"../x.bin\""},
    {"NoImage", ManifestFields::Complete, R"({"blocks": []})",
     "the manifest: \"image\" is missing"},
    {"ImageSha256InCapitals", ManifestFields::Complete,
     R"({"image": {"name": "game.img", "size": 100, "sha256": ")" + std::string(64, 'A') +
         R"("}, "blocks": []})",
     "image: \"sha256\" must be 64 lower-case hexadecimal digits, not \"" + std::string(64, 'A') +
         "\""},
    {"NoPackedLength", ManifestFields::Complete,
     Complete +
         R"({"offset": 32, "size_header": true, "big_endian": true, "size": 5, "file": )"
         R"("b.bin", "sha256": ")" +
         Sha + R"("}]})",
     "block 1 (offset 0x00000020): \"packed\" is missing"},
    {"KeyGivenTwice", ManifestFields::BlockList,
     Blocks(R"({"offset": 999999, "offset": 4096, "size_header": true, "big_endian": true})"),
     "the manifest: the field \"offset\" is given twice in blocks[1]"},
    {"PointerKeyGivenTwice", ManifestFields::BlockList,
     Blocks(R"({"offset": 8192, "size_header": true, "big_endian": true, "pointers": [)"
            R"({"offset": 64, "width": 4, "big_endian": false, "width": 2}]})"),
     "the manifest: the field \"width\" is given twice in blocks[1].pointers[0]"},
    {"TopKeyGivenTwice", ManifestFields::BlockList, R"({"blocks": [], "blocks": []})",
     "the manifest: the field \"blocks\" is given twice in the top object"},
    {"NestedTooDeep", ManifestFields::BlockList,
     "{\"blocks\": [" + std::string(50000, '[') + std::string(50000, ']') + "]}",
     "the manifest: values are nested more than 16 levels deep, at blocks[0][0][0][0][0][0][0][0]"
     "[0][0][0][0][0][0]"},
    {"HugeValueQuotedShort", ManifestFields::BlockList,
     Blocks(R"({"offset": ")" + std::string(1 << 20, '7') + R"(", "size_header": true})"),
     "block 1: \"offset\" must be a whole number from 0 to 18446744073709551615, not \"" +
         std::string(79, '7') + "..."},
    {"ControlCharactersInAKey", ManifestFields::BlockList,
     Blocks(R"({"offset": 8192, "size_header": true, "big_endian": true, "\u001b[2K\r": 1})"),
     "block 1 (offset 0x00002000): unknown field \"\\u001b[2K\\r\""},
    {"DeleteAndC1ControlInAValue", ManifestFields::BlockList,
     Blocks("{\"offset\": 8192, \"size_header\": true, \"big_endian\": true, \"file\": "
            "\"a/\x7F\xC2\x9B\"}"),
     "block 1 (offset 0x00002000): \"file\" must be a file name without folder, not "
     "\"a/\\x7F\\u009B\""},
    {"NameBytesNotHex", ManifestFields::Complete,
     R"({"image": {"name": "g.img", "name_bytes": "67FF", "size": 100, "sha256": ")" + Sha +
         R"("}, "blocks": []})",
     "image: \"name_bytes\" must be the name's bytes, two lower-case hexadecimal digits each, not "
     "\"67FF\""},
    {"FileBytesOddLength", ManifestFields::BlockList,
     Blocks(R"({"offset": 8192, "size_header": true, "big_endian": true, "file": "a.bin", )"
            R"("file_bytes": "61f"})"),
     "block 1 (offset 0x00002000): \"file_bytes\" must be the name's bytes, two lower-case "
     "hexadecimal digits each, not \"61f\""},
    {"ShortSha256", ManifestFields::Complete,
     Complete + R"({"offset": 32, "size_header": true, "big_endian": true, "size": 5, )"
                R"("packed": 9, "file": "b.bin", "sha256": "abc"}]})",
     "block 1 (offset 0x00000020): \"sha256\" must be 64 lower-case hexadecimal digits, not "
     "\"abc\""},
    // The faults come in the same order wherever in the text they lie: the text as JSON first,
    // then the top object's fields, the image, the blocks one by one.
    {"NotJsonAfterAFaultyBlock", ManifestFields::BlockList,
     R"({"blocks": [{"offset": -1}, {"offset": 8192}] "image": {}})",
     "the manifest is not valid JSON: parse error at line 1, column 53: syntax error while "
     "parsing object - unexpected string literal; expected '}'"},
    {"KeyGivenTwiceAfterAFaultyBlock", ManifestFields::BlockList,
     Blocks(R"({"offset": -1}, {"offset": 8192, "offset": 8192})"),
     "the manifest: the field \"offset\" is given twice in blocks[2]"},
    {"UnknownTopFieldAfterAFaultyBlock", ManifestFields::BlockList,
     R"({"blocks": [{"offset": -1}], "block": []})", "the manifest: unknown field \"block\""},
    {"FaultyImageAfterAFaultyBlock", ManifestFields::BlockList,
     R"({"blocks": [{"offset": -1}], "image": {"name": "game.img"}})",
     "image: \"size\" is missing"},
    {"BlockNotAnObject", ManifestFields::BlockList, Blocks("[{\"offset\": 8192}]"),
     "block 1: must be a JSON object, not [{\"offset\":8192}]"},
    {"FirstOfTwoFaultyBlocks", ManifestFields::BlockList,
     Blocks(R"({"offset": 8192}, {"offset": -1})"),
     "block 1 (offset 0x00002000): \"size_header\" is missing"},
};

// Holds no state; it only hands each row of FaultCases to the test below as its parameter.
class ManifestFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ManifestFaults, AreRefusedNamingTheBlockAndTheField) {
    const FaultCase& fault = GetParam();
    try {
        // The result is dropped because only the refusal matters. An exception that is not a
        // CommandError passes the catch below, and the test framework reports it as a failure.
        Commands::ReadManifest(fault.json, fault.fields);
        // FAIL records the failure and returns instead of throwing, so the catch cannot swallow
        // it.
        FAIL() << "accepted: " << fault.json;
    } catch (const Commands::CommandError& failure) {
        EXPECT_EQ(std::string(failure.what()), fault.message);
    }
}

// Names each test after its row instead of its index, so a case can be picked by name with a
// filter and keeps its name when rows are added above it.
INSTANTIATE_TEST_SUITE_P(Cases, ManifestFaults, ::testing::ValuesIn(FaultCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Wherever the top object's fields lie in the text, the manifest reads the same.
TEST(Manifest, ReadsTheBlocksBeforeTheImageAsAfterIt) {
    const Commands::Manifest manifest = Example();
    // ordered_json keeps fields in the order they were written, where the plain json type would
    // sort them by key. Only the order of the two top fields is meant to change here.
    const auto written = nlohmann::ordered_json::parse(Commands::WriteManifest(manifest));
    const nlohmann::ordered_json blocksFirst = {{"blocks", written["blocks"]},
                                                {"image", written["image"]}};
    // dump() without an argument writes everything on one line, so this also reads a manifest
    // without the writer's indentation.
    EXPECT_EQ(Commands::ReadManifest(blocksFirst.dump(), ManifestFields::Complete), manifest);
}

TEST(Manifest, TextOverTheLimitIsRefusedUnreadAndAnEndlessStreamReadOnlyToIt) {
    // One byte past the limit, the smallest text that must be refused for its length.
    const std::string over(Commands::MaxManifestBytes + 1, ' ');
    EXPECT_THROW(Commands::ReadManifest(over, ManifestFields::BlockList), Commands::CommandError);
    // Neither device ever reaches an end, so the reader has to count the bytes it takes instead of
    // waiting for the end or asking for a length first. Without that count the test would not
    // finish.
    for (const char* endless : {"/dev/zero", "/dev/urandom"}) {
        SCOPED_TRACE(endless);
        try {
            Commands::ReadManifestFile(endless, ManifestFields::BlockList);
            FAIL() << "accepted";
        } catch (const Commands::CommandError& failure) {
            // Both devices must give the same words. Zeros and random bytes are not JSON either,
            // so this message shows that the length is judged before the text is parsed. The file
            // reader puts the path in front.
            EXPECT_EQ(std::string(failure.what()),
                      "In \"" + std::string(endless) +
                          "\": the manifest has more than 67108864 bytes, the most a manifest may "
                          "hold");
        }
    }
}

// A file name is any bytes but "/" and NUL; JSON text holds only UTF-8. A name that is not UTF-8
// is written readable, with its bytes beside it, and reads back as it was; a UTF-8 name is
// written as it is, as every manifest before held it.
TEST(Manifest, NamesThatAreNotUtf8ReadBackByteForByte) {
    // The invalid rows each break UTF-8 in a different way: a byte that never occurs in it, a
    // sequence cut short, "/" spelt in two bytes (C0 AF), the surrogate U+D800 (ED A0 80), and
    // U+110000, one past the last code point (F4 90 80 80). The last row puts one bad byte between
    // valid letters: only 80 is escaped, and both letters stay as they are.
    const struct {
        const char* what;
        std::string name;
        std::string
            written;  // as the name's field shows it; with its bytes beside it when not UTF-8
        // Whether "name_bytes" and "file_bytes" are expected beside the readable names.
        bool bytesBeside;
    } rows[] = {
        {"ASCII", "game.img", "game.img", false},
        {"UTF-8 letters", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE.img",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE.img", false},
        {"a Latin-1 byte", "g\xFF.img", "g\\xFF.img", true},
        {"cut short", "end\xE2\x82", "end\\xE2\\x82", true},
        {"overlong", "\xC0\xAF.img", "\\xC0\\xAF.img", true},
        {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80", true},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80", true},
        {"a stray continuation byte amid letters", "\xC3\xA9\x80\xC3\xA9", "\xC3\xA9\\x80\xC3\xA9",
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Commands::Manifest manifest = Example();
        manifest.image.name = row.name;
        // The block's file goes through the same rule as the image's name, so both fields are set
        // and checked for each row.
        manifest.blocks[0].file = row.name;
        const std::string text = Commands::WriteManifest(manifest);
        // For a name that is not UTF-8 this holds only if the reader takes the bytes field over
        // the readable one: "g\xFF.img" is shown with a backslash, an x and two letters in place
        // of the single byte.
        EXPECT_EQ(Commands::ReadManifest(text, ManifestFields::Complete), manifest);
        // Parsing with the library directly shows what the text holds, not what ReadManifest makes
        // of it. It also throws on text that is not UTF-8, so a raw byte slipping into the output
        // fails here.
        const nlohmann::json json = nlohmann::json::parse(text);
        EXPECT_EQ(json["image"]["name"], row.written);
        EXPECT_EQ(json["blocks"][0]["file"], row.written);
        // Checked in both directions: a UTF-8 name must not get the extra field either.
        EXPECT_EQ(json["image"].contains("name_bytes"), row.bytesBeside);
        EXPECT_EQ(json["blocks"][0].contains("file_bytes"), row.bytesBeside);
    }
    Commands::Manifest manifest = Example();
    manifest.image.name = "g\xFF.img";
    const std::string text = Commands::WriteManifest(manifest);
    // Pins the text itself: the bytes field follows its name directly, at the same indentation.
    // The backslash shown in the name is doubled by JSON and doubled again in this literal; the
    // bytes are 67 for g, ff, 2e for the dot, then 69, 6d and 67 for img.
    EXPECT_NE(text.find("\"name\": \"g\\\\xFF.img\",\n    \"name_bytes\": \"67ff2e696d67\",\n"),
              std::string::npos)
        << text;
}

// What extract writes, every reader takes: one limit for both. A manifest at the readers' limit
// is written and read; one byte over it is refused before it is written, saying how large it
// would be. (A file name of megabytes makes it as large as 220,000 blocks would, at little cost.)
TEST(Manifest, OneByteOverTheReadersLimitIsRefusedBeforeItIsWritten) {
    Commands::Manifest manifest = Example();
    manifest.blocks[0].file = "a";
    // The size with a name of one letter. Each further "a" adds exactly one byte, as it needs no
    // escape, so the length for any target size can be worked out from this.
    const std::size_t small = Commands::WriteManifest(manifest).size();
    // The one letter is already counted in small, hence the + 1. If small were 1000, the name
    // would get 67107865 letters, and with the 999 other bytes that makes 67108864.
    manifest.blocks[0].file.assign(Commands::MaxManifestBytes - small + 1, 'a');
    const std::string text = Commands::WriteManifest(manifest);
    // The steps below mean something only if the text lies exactly on the limit, so the test stops
    // if it does not.
    ASSERT_EQ(text.size(), Commands::MaxManifestBytes);
    EXPECT_EQ(Commands::ReadManifest(text, ManifestFields::Complete), manifest);
    manifest.blocks[0].file += 'a';
    // If the writer returned normally, MessageOf would give "(nothing thrown)" and the comparison
    // would fail. The message states the size the text would have had, 67108865, so the writer has
    // to know the full length before refusing.
    EXPECT_EQ(MessageOf([&] { Commands::WriteManifest(manifest); }),
              "The manifest of 2 blocks would have 67108865 bytes, more than the 67108864 bytes a "
              "manifest may hold; extract fewer blocks at a time (a larger least size, or a list "
              "of the blocks to edit)");
}

// Offsets are padded with zeros to eight upper-case digits, but eight is a minimum and not a width
// to cut to: 0xFFFFFFFF just fills it, and 0x123456789 takes nine.
TEST(Manifest, OffsetsKeepEveryHexDigitPast4GiB) {
    EXPECT_EQ(Commands::BlockFileName(0x0001A2B0), "0x0001A2B0.bin");
    EXPECT_EQ(Commands::BlockFileName(0xFFFFFFFF), "0xFFFFFFFF.bin");
    EXPECT_EQ(Commands::BlockFileName(0x1'2345'6789), "0x123456789.bin");
    // Messages write an offset with the same digits as the file name, so a block named in an error
    // can be matched to its file.
    EXPECT_EQ(Commands::BlockName(3, 0x1A2B0), "block 3 (offset 0x0001A2B0)");
}

TEST(Digest, IsTheSha256InLowerCaseHex) {
    const std::string abc = "abc";
    // The digest is taken over bytes, hence the cast from char. The length is passed explicitly,
    // so just the three letters are hashed and not the terminating zero.
    EXPECT_EQ(Commands::Sha256Hex({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
