#include "platform/Number.h"

#include "platform/Failures.h"

#include <charconv>
#include <limits>
#include <system_error>
#include <type_traits>

namespace Platform {

namespace {

// Parses all of digits as an unsigned number in base; false when anything is left over, the
// text is empty or the value does not fit. from_chars takes no sign for unsigned types, so a
// second sign after the prefix is refused here too.
template <class Unsigned>
bool ParseDigits(std::string_view digits, int base, Unsigned& value) {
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

// The one conversion, for a signed type of 32 or 64 bits.
template <class Signed>
Signed Convert(std::string_view text) {
    using Unsigned = std::make_unsigned_t<Signed>;
    constexpr std::size_t MaxHexDigits = sizeof(Signed) * 2;
    // The magnitude of the lowest value, the one negative number without a positive twin.
    constexpr Unsigned LowestMagnitude = Unsigned{1} << (sizeof(Signed) * 8 - 1);

    std::string_view rest = text;
    while (rest.starts_with(' ')) {
        rest.remove_prefix(1);
    }
    bool negative = false;
    if (rest.starts_with('+') || rest.starts_with('-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }

    Unsigned magnitude = 0;
    if (StripHexPrefix(rest)) {
        if (rest.size() > MaxHexDigits || !ParseDigits(rest, 16, magnitude)) {
            throw ConvertError(text);
        }
        // All the bits count: the value is taken modulo 2^bits and read as signed.
        const Unsigned bits = negative ? static_cast<Unsigned>(Unsigned{0} - magnitude) : magnitude;
        return static_cast<Signed>(bits);
    }

    if (!ParseDigits(rest, 10, magnitude) || magnitude > LowestMagnitude ||
        (magnitude == LowestMagnitude && !negative)) {
        throw ConvertError(text);
    }
    if (magnitude == LowestMagnitude) {
        return std::numeric_limits<Signed>::min();
    }
    const auto value = static_cast<Signed>(magnitude);
    return negative ? static_cast<Signed>(-value) : value;
}

}  // namespace

std::int32_t StrToInt(std::string_view text) { return Convert<std::int32_t>(text); }

std::int64_t StrToInt64(std::string_view text) { return Convert<std::int64_t>(text); }

}  // namespace Platform
