// Guards what a translator edits: text shown through a character table or an encoding must encode
// back to the same bytes and survive packing, the longest code and text must win, and a character
// that has no code must be refused with its place named, never dropped or guessed.
#include "korvane/LZSS.h"
#include "window/images/BlockText.h"

#include <gtest/gtest.h>

namespace {

using Images::BlockText;
using Images::Bytes;
using Images::CharacterTable;
using Images::TextError;
using Images::TextKind;

// A game's own encoding: letters at 0x10 on, a space of two bytes, a line end, a word of its own,
// and two-byte codes for a few kanji.
const char* const GameTable =
    "# the game's font\n"
    "10=A\n11=B\n12=C\n13=D\n14=E\n15=H\n16=L\n17=O\n18=R\n19=W\n1A=!\n"
    "8140= \n"
    "FF=\\n\n"
    "F0=HERO\n"
    "8A9E=日\r\n8A9F=本\n";

// Keeps the low 8 bits of each int, so codes can be listed as plain hex numbers.
Bytes Game(std::initializer_list<int> bytes) {
    Bytes out;
    for (const int b : bytes) {
        out.push_back(static_cast<std::uint8_t>(b));
    }
    return out;
}

TEST(CharacterTable, ATextShownEditedAndPackedComesBackTheSame) {
    const CharacterTable table = CharacterTable::Parse(GameTable);
    const BlockText through(TextKind::Table, table);
    // "HELLO" space HERO line end 日本, and a byte the table has no code for.
    const Bytes block =
        Game({0x15, 0x14, 0x16, 0x16, 0x17, 0x81, 0x40, 0xF0, 0xFF, 0x8A, 0x9E, 0x8A, 0x9F, 0x77});
    const Images::ShownText shown = through.Show(block);
    // The single byte F0 shows as HERO although its letters have codes too, and 0x77, which has
    // none, shows as [77]. Encoding must therefore choose F0 over four letter codes and turn [77]
    // back into one byte to give the same block.
    ASSERT_EQ(shown.text, QString::fromUtf8("HELLO HERO\n日本[77]"));
    EXPECT_TRUE(shown.exact);
    EXPECT_EQ(through.Encode(shown.text), block);

    QString edited = shown.text;
    // The edit uses only characters the table has codes for, so a failure below points to the
    // encoding or the packing.
    edited.replace("HELLO", "HELLO WORLD!");
    edited += QString::fromUtf8("\n本日");
    const Bytes encoded = through.Encode(edited);
    for (const bool noSizeHeader : {false, true}) {
        SCOPED_TRACE(noSizeHeader ? "without size header" : "with size header");
        // The size is needed to read the block without a header; Layout's counterpart here passes
        // it in both cases.
        const LZSS::BlockLayout layout{noSizeHeader, true,
                                       static_cast<std::uint32_t>(encoded.size())};
        const LZSS::ByteArray packed = LZSS::Pack(encoded, layout, LZSS::Parse::Optimal);
        // Unpack fills a buffer that already has the full unpacked size.
        LZSS::ByteArray unpacked(encoded.size());
        LZSS::Unpack(packed, unpacked, layout);
        EXPECT_EQ(through.Show(unpacked).text, edited);
    }
}

TEST(CharacterTable, TheLongestCodeAndTheLongestTextWin) {
    const CharacterTable table = CharacterTable::Parse("82=B\n8283=Z\n01=th\n02=t\n03=h\n04=e\n");
    // 82 83 is taken as the two-byte code for Z, though 82 alone is B; the last 82 has nothing
    // after it and gives B.
    EXPECT_EQ(table.Decode(Game({0x82, 0x83, 0x82})), "ZB");
    // "th" has a code of its own, so 01 04 is expected and not 02 03 04.
    EXPECT_EQ(table.Encode("the"), Game({0x01, 0x04}));
    // A bracketed hex byte stands for itself even though 83 has no entry in this table.
    EXPECT_EQ(table.Encode("t[83]"), Game({0x02, 0x83}));
}

TEST(CharacterTable, ACharacterWithoutCodeIsRefusedWithItsPlace) {
    const BlockText through(TextKind::Table, CharacterTable::Parse(GameTable));
    try {
        through.Encode(QString::fromUtf8("HERO\nBOB é"));
        FAIL() << "encoded a character the table has no code for";
    } catch (const TextError& refusal) {
        EXPECT_STREQ(refusal.what(),
                     "\"é\" at line 2, column 5 has no code in the character table");
    }
}

TEST(CharacterTable, ALineThatIsNotCodeEqualsTextIsNamed) {
    // The bad lines are, in turn, a code that is not hex, a code of three digits, a line without
    // an equals sign and a line with no text after it.
    for (const char* table : {"41=A\nzz=B\n", "41=A\n\n414=B\n", "41=A\n42\n", "41=A\n43=\n"}) {
        SCOPED_TRACE(table);
        EXPECT_THROW(
            {
                try {
                    CharacterTable::Parse(table);
                } catch (const TextError& refusal) {
                    EXPECT_NE(
                        std::string(refusal.what()).find("of the character table is not CODE=TEXT"),
                        std::string::npos);
                    // EXPECT_THROW must still see the exception after its message has been
                    // checked, so it is thrown on.
                    throw;
                }
            },
            TextError);
    }
}

struct EncodingCase {
    TextKind kind;
    Bytes bytes;
    QString text;
};

// Checks both directions on the same bytes. The samples mix codes of different lengths, such as 48
// for H beside C3 A9 for é in UTF-8, and the hex text must encode back despite its spaces and line
// end.
TEST(BlockText, EachEncodingShowsAndEncodesBack) {
    const EncodingCase cases[] = {
        {TextKind::Utf8, Game({0x48, 0xC3, 0xA9, 0x0A, 0xE6, 0x97, 0xA5}),
         QString::fromUtf8("Hé\n日")},
        {TextKind::Latin1, Game({0x48, 0xE9, 0x0A, 0xFF}), QString::fromUtf8("Hé\nÿ")},
        {TextKind::ShiftJis, Game({0x93, 0xFA, 0x96, 0x7B, 0x41, 0x83, 0x65}),
         QString::fromUtf8("日本Aテ")},
        {TextKind::Hex, Game({0x00, 0x41, 0xFF}), "00 41 FF\n"},
    };
    for (const EncodingCase& c : cases) {
        SCOPED_TRACE(Images::TextKindName(c.kind).toStdString());
        const BlockText through(c.kind);
        const Images::ShownText shown = through.Show(c.bytes);
        EXPECT_EQ(shown.text, c.text);
        EXPECT_TRUE(shown.exact);
        EXPECT_EQ(through.Encode(shown.text), c.bytes);
    }
}

TEST(BlockText, BytesNotOfTheEncodingAreShownAsNotExact) {
    // FF never occurs in valid UTF-8, and in Shift-JIS 81 opens a two-byte character that the end
    // of the data cuts off.
    EXPECT_FALSE(BlockText(TextKind::Utf8).Show(Game({0x41, 0xFF, 0x42})).exact);
    EXPECT_FALSE(BlockText(TextKind::ShiftJis).Show(Game({0x41, 0x81})).exact);
}

TEST(BlockText, EncodingRefusesWithThePlaceNamed) {
    const struct {
        TextKind kind;
        QString text;
        const char* message;
    } cases[] = {
        {TextKind::Latin1, QString::fromUtf8("ab\nc日"),
         "\"日\" at line 2, column 2 has no code in Latin-1"},
        {TextKind::ShiftJis, QString::fromUtf8("日本\né"),
         "\"é\" at line 2, column 1 has no code in Shift-JIS"},
        {TextKind::Hex, "41 4G", "\"G\" at line 1, column 5 is not a hex digit"},
        {TextKind::Hex, "41\n4", "The hex digit at line 2, column 1 is half a byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            BlockText(c.kind).Encode(c.text);
            // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the
            // test.
            ADD_FAILURE() << "encoded";
        } catch (const TextError& refusal) {
            EXPECT_STREQ(refusal.what(), c.message);
        }
    }
}

TEST(BlockText, FindAllIgnoresCaseAndFindsOverlaps) {
    // The matches at 0 and 1 share a letter, so the search moves on by one character after a match
    // and not by the length of the text sought.
    EXPECT_EQ(Images::FindAll("Aaa aA", "aa"), (std::vector<qsizetype>{0, 1, 4}));
    EXPECT_TRUE(Images::FindAll("abc", "").empty());
    const Images::TextPlace place = Images::PlaceIn("ab\ncd\nef", 7);
    EXPECT_EQ(place.line, 3);
    EXPECT_EQ(place.column, 2);
}

}  // namespace
