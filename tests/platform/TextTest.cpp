// Fails when a message box would get the wrong title or a failure's message the wrong final period,
// or a control character in a quoted name reaches the terminal raw.
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

TEST(ApplicationTitle, TakesTheFileNameUpToItsFirstPeriodWithTheRestLowered) {
    const TextCase cases[] = {
        {"/usr/bin/korvane-codec", "korvane-codec"},
        {"/opt/LZSS.EXE", "Lzss"},
        {"KORVANE", "Korvane"},
        {"/opt/Korvane.Codec.bin", "Korvane"},
        {"/a.b/tool", "tool"},
        {"C", "C"},
        {".hidden", ""},
        {"", ""},
    };
    for (const TextCase& row : cases) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(Platform::ApplicationTitle(row.input), row.expected);
    }
}

TEST(MessageText, AppendsAPeriodOnlyAfterCharactersAboveIt) {
    const TextCase cases[] = {
        {"Stream read error", "Stream read error."},
        {"'x' is not a valid integer value", "'x' is not a valid integer value."},
        {"Cannot open file \"/a\". No such file or directory",
         "Cannot open file \"/a\". No such file or directory."},
        {"over the limit of 65535", "over the limit of 65535."},
        {"ends in a slash /", "ends in a slash /."},  // '/' is just above '.'
        {"ends in a quote \"/a\"", "ends in a quote \"/a\""},
        {"ends in a parenthesis (x)", "ends in a parenthesis (x)"},
        {"ends in a period.", "ends in a period."},
        {"ends in a dash -", "ends in a dash -"},   // '-' is just below '.'
        {"ends in \xC3\xA9", "ends in \xC3\xA9."},  // bytes above 127 count as high
        {"", ""},
    };
    for (const TextCase& row : cases) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(Platform::MessageText(row.input), row.expected);
    }
}

TEST(EscapedText, WritesEveryTerminalControlCharacterAsAnEscapeAndLeavesOtherText) {
    const TextCase cases[] = {
        {"/tmp/game.img", "/tmp/game.img"},
        {"\x1B[31mred\r\x1B[2K", "\\x1B[31mred\\x0D\\x1B[2K"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"tab\tnew\nline", "tab\\x09new\\x0Aline"},
        {"del\x7F", "del\\x7F"},
        {"csi\xC2\x9B"
         "2J",
         "csi\\u009B2J"},                                                 // C1 control U+009B
        {"caf\xC3\xA9 \xC2\xA0\xC2\x80", "caf\xC3\xA9 \xC2\xA0\\u0080"},  // letters and NBSP stay
        {"cut \xC2", "cut \xC2"},
        {"", ""},
    };
    for (const TextCase& row : cases) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(Platform::EscapedText(row.input), row.expected);
    }
}

}  // namespace
