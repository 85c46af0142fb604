// fuzz_number: any bytes as the text of a number field. Platform::StrToInt must either give the
// value that the plain reading below gives or, when that reading refuses the text, throw its
// ConvertError naming the text; any other exception is a finding. The plain reading walks the
// text one character at a time: leading spaces, an optional sign, then decimal digits within
// -2147483648..2147483647, or "$", "x", "X", "0x" or "0X" and one to eight hexadecimal digits
// taken as 32 bits (a "-" negates them modulo 2^32); nothing may follow.
#include "fuzz/FuzzCheck.h"
#include "platform/Failures.h"
#include "platform/Number.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

std::optional<std::uint32_t> HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint32_t>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<std::uint32_t>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<std::uint32_t>(c - 'A' + 10);
    }
    return std::nullopt;
}

// The length of the hexadecimal prefix at the start of text, 0 when there is none.
std::size_t HexPrefixLength(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        return 2;
    }
    if (!text.empty() && (text[0] == '$' || text[0] == 'x' || text[0] == 'X')) {
        return 1;
    }
    return 0;
}

std::optional<std::int32_t> PlainHex(std::string_view digits, bool negative) {
    if (digits.empty() || digits.size() > 8) {
        return std::nullopt;
    }
    std::uint32_t bits = 0;
    for (const char c : digits) {
        const std::optional<std::uint32_t> digit = HexDigitValue(c);
        if (!digit) {
            return std::nullopt;
        }
        bits = bits * 16 + *digit;
    }
    if (negative) {
        bits = ~bits + 1;
    }
    return static_cast<std::int32_t>(bits);
}

std::optional<std::int32_t> PlainDecimal(std::string_view digits, bool negative) {
    if (digits.empty()) {
        return std::nullopt;
    }
    constexpr std::int64_t lowest = -2147483648LL;
    constexpr std::int64_t highest = 2147483647LL;
    std::int64_t magnitude = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > -lowest) {
            return std::nullopt;  // any further digit only makes it larger
        }
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < lowest || value > highest) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> PlainStrToInt(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && text[at] == ' ') {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    const std::string_view rest = text.substr(at);
    const std::size_t prefix = HexPrefixLength(rest);
    return prefix > 0 ? PlainHex(rest.substr(prefix), negative) : PlainDecimal(rest, negative);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::int32_t> expected = PlainStrToInt(text);
    try {
        const std::int32_t value = Platform::StrToInt(text);
        if (!expected) {
            Fuzz::Fail("'" + text + "' converts to " + std::to_string(value) +
                       " but is not a number");
        }
        if (value != *expected) {
            Fuzz::Fail("'" + text + "' converts to " + std::to_string(value) + ", not " +
                       std::to_string(*expected));
        }
    } catch (const Platform::ConvertError& error) {
        if (expected) {
            Fuzz::Fail("'" + text + "' is refused but means " + std::to_string(*expected));
        }
        // what() ends at the first zero byte, as any C string would.
        const std::string message = "'" + text + "' is not a valid integer value";
        Fuzz::Require(std::string_view(error.what()) == std::string_view(message.c_str()),
                      "ConvertError's message is not \"'<text>' is not a valid integer value\"");
    }
    return 0;
}
