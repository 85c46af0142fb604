// The texts the window shows around a failure: its box's title and the failure's message, and
// names and values as they are quoted into messages.
#pragma once

#include <string>
#include <string_view>

namespace Platform {

// The application's title made from the executable's path: the file name without its folder,
// cut at its first period, every character after the first in lower case ("/opt/LZSS.EXE" gives
// "Lzss"). Only ASCII letters change case.
std::string ApplicationTitle(std::string_view executablePath);

// A failure's message as shown to the user: a period is appended when the code of its last
// character is above that of '.', so "Stream read error" ends in "." and a message ending in a
// quote, a parenthesis or a period itself is left as it is.
std::string MessageText(std::string_view message);

// A file name or a value as it is quoted into a message: every control character, which a
// terminal would act on instead of showing (C0, DEL and C1 in UTF-8), is written as an escape,
// "\x1B" or "\u009B", so that a hostile name cannot rewrite or hide what the user reads. Other
// text, UTF-8 letters included, is left as it is.
std::string EscapedText(std::string_view text);

}  // namespace Platform
