#include "Number.h"

#include "Failures.h"

#include <charconv>
#include <system_error>

namespace Platform {

namespace {

constexpr std::size_t MaxHexDigits = 8;
// The magnitude of the lowest value, the one negative number without a positive twin.
constexpr std::uint32_t LowestMagnitude = 2147483648U;

// Parses all of digits as an unsigned number in base; false when anything is left over, the
// text is empty or the value does not fit 32 bits. from_chars takes no sign for unsigned types,
// so a second sign after the prefix is refused here too.
bool ParseDigits(std::string_view digits, int base, std::uint32_t& value) {
    const char* const end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value, base);
    return !digits.empty() && error == std::errc{} && stop == end;
}

// The text after a hexadecimal prefix, or nothing when there is no prefix.
bool StripHexPrefix(std::string_view& text) {
    for (const std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
        if (text.starts_with(prefix)) {
            text.remove_prefix(prefix.size());
            return true;
        }
    }
    return false;
}

}  // namespace

std::int32_t StrToInt(std::string_view text) {
    std::string_view rest = text;
    while (rest.starts_with(' ')) {
        rest.remove_prefix(1);
    }
    bool negative = false;
    if (rest.starts_with('+') || rest.starts_with('-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }

    std::uint32_t magnitude = 0;
    if (StripHexPrefix(rest)) {
        if (rest.size() > MaxHexDigits || !ParseDigits(rest, 16, magnitude)) {
            throw ConvertError(text);
        }
        // All 32 bits count: the value is taken modulo 2^32 and read as signed.
        const std::uint32_t bits = negative ? 0U - magnitude : magnitude;
        return static_cast<std::int32_t>(bits);
    }

    if (!ParseDigits(rest, 10, magnitude) || magnitude > LowestMagnitude ||
        (magnitude == LowestMagnitude && !negative)) {
        throw ConvertError(text);
    }
    const auto wide = static_cast<std::int64_t>(magnitude);
    return static_cast<std::int32_t>(negative ? -wide : wide);
}

}  // namespace Platform
