// The texts the window shows around a failure: its box's title and the failure's message.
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

}  // namespace Platform
