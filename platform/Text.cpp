#include "platform/Text.h"

#include <algorithm>

namespace Platform {

namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string ApplicationTitle(std::string_view executablePath) {
    std::string_view name = executablePath;
    if (const auto slash = name.find_last_of('/'); slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    name = name.substr(0, name.find('.'));
    std::string title(name);
    if (!title.empty()) {
        std::transform(title.begin() + 1, title.end(), title.begin() + 1, AsciiLower);
    }
    return title;
}

std::string MessageText(std::string_view message) {
    std::string text(message);
    // Compared as unsigned bytes, so a message ending in a non-ASCII letter gets its period too.
    if (!text.empty() &&
        static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) {
        text += '.';
    }
    return text;
}

}  // namespace Platform
