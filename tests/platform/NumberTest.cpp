// Fails when the number fields' syntax drifts: a valid offset or size refused, a wrong value, or an invalid text let through; or when the command line's 64-bit offsets take another syntax or lose their high bits.
#include "platform/Failures.h"
#include "platform/Number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

struct NumberCase {
    std::string text;
    std::optional<std::int32_t> value;  // nothing: the text must be refused
};

constexpr std::int32_t Lowest = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t Highest = std::numeric_limits<std::int32_t>::max();

const NumberCase Cases[] = {
    // Decimal, its limits and the signs.
    {"0", 0},
    {"16", 16},
    {"00012", 12},
    {"+16", 16},
    {"-16", -16},
    {"  42", 42},
    {"2147483647", Highest},
    {"-2147483648", Lowest},
    {"2147483648", std::nullopt},
    {"+2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"99999999999999999999", std::nullopt},
    // Hexadecimal with each prefix, either case, the window's defaults.
    {"$0", 0},
    {"$0100", 256},
    {"$ff", 255},
    {"x10", 16},
    {"X10", 16},
    {"0x10", 16},
    {"0X1f", 31},
    {"-$10", -16},
    {" $10", 16},
    {"+0x10", 16},
    // Eight digits take all 32 bits as signed; a "-" negates modulo 2^32.
    {"$7FFFFFFF", Highest},
    {"$80000000", Lowest},
    {"$FFFFFFFF", -1},
    {"$00000001", 1},
    {"-$80000000", Lowest},
    {"-$FFFFFFFF", 1},
    {"$100000000", std::nullopt},
    {"$000000001", std::nullopt},
    // A prefix or sign alone, something after the digits, anything else.
    {"", std::nullopt},
    {" ", std::nullopt},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"$", std::nullopt},
    {"x", std::nullopt},
    {"0x", std::nullopt},
    {"10 ", std::nullopt},
    {"1 0", std::nullopt},
    {"1.5", std::nullopt},
    {"$1G", std::nullopt},
    {"abc", std::nullopt},
    {"\t1", std::nullopt},
    {"--1", std::nullopt},
    {"+-1", std::nullopt},
    {"$-1", std::nullopt},
    {"0x+1", std::nullopt},
    {"0$10", std::nullopt},
};

TEST(StrToInt, AcceptsTheWindowSyntaxAndRefusesEverythingElse) {
    for (const NumberCase& row : Cases) {
        SCOPED_TRACE("text: '" + row.text + "'");
        if (row.value) {
            EXPECT_EQ(Platform::StrToInt(row.text), *row.value);
            continue;
        }
        try {
            Platform::StrToInt(row.text);
            ADD_FAILURE() << "accepted";
        } catch (const Platform::ConvertError& failure) {
            EXPECT_EQ(std::string(failure.what()),
                      "'" + row.text + "' is not a valid integer value");
        }
    }
}

// The same syntax over 64 bits.
TEST(StrToInt64, TakesTheSameSyntaxOverTheWholeRange) {
    const struct {
        std::string text;
        std::optional<std::int64_t> value;
    } wide[] = {
        {"2147483664", 2147483664},
        {"0x80000010", 0x80000010},
        {" +$100000010", 0x100000010},
        {"x7FFFFFFFFFFFFFFF", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"$FFFFFFFFFFFFFFFF", -1},
        {"9223372036854775808", std::nullopt},
        {"$10000000000000000", std::nullopt},
        {"  -x10", -16},
        {"0x7fffffff", 0x7FFFFFFF},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"10 ", std::nullopt},
        {"$-1", std::nullopt},
        {"--1", std::nullopt},
    };
    for (const auto& row : wide) {
        SCOPED_TRACE("text: '" + row.text + "'");
        if (row.value) {
            EXPECT_EQ(Platform::StrToInt64(row.text), *row.value);
        } else {
            EXPECT_THROW(Platform::StrToInt64(row.text), Platform::ConvertError);
        }
    }
}

}  // namespace
