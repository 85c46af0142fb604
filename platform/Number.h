// Text to integer in the syntax of the window's number fields: 32 bits for the window, 64 bits
// for the offsets of the command line, which reach past 4 GiB in images of optical discs.
#pragma once

#include <cstdint>
#include <string_view>

namespace Platform {

// Converts text of the form: optional leading spaces, an optional "+" or "-", then either
// decimal digits with a value in -2147483648..2147483647, or one to eight hexadecimal digits
// (either case) after "$", "x", "X", "0x" or "0X". Hexadecimal values take their 32 bits as a
// signed number ($80000000 and up are negative); a "-" before them negates modulo 2^32. Nothing
// may follow the digits. Throws ConvertError naming the original text otherwise.
std::int32_t StrToInt(std::string_view text);

// The same syntax over 64 bits: decimal values in -2^63..2^63-1, one to sixteen hexadecimal
// digits taken as a signed 64-bit number.
std::int64_t StrToInt64(std::string_view text);

}  // namespace Platform
