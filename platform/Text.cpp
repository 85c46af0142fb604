/*
 * Builds display texts from raw names and messages. The three public functions take a view, return
 * a new string and share no state, so the order of calls is free; they work byte by byte, and an
 * empty input gives an empty result.
 */
#include "platform/Text.h"

#include <algorithm>
#include <cstdio>

namespace Platform {

namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string ApplicationTitle(std::string_view executablePath) {
    std::string_view name = executablePath;
    if (const auto slash = name.find_last_of('/'); slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    // Without a period find gives npos and the whole name stays; a name starting with one gives an
    // empty title, for which begin() + 1 below would be out of range.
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

std::string EscapedText(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        char code[8];
        if (byte < 0x20 || byte == 0x7F) {
            std::snprintf(code, sizeof code, "\\x%02X", byte);
            escaped += code;
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            // U+0080 to U+009F, the C1 controls, such as the one-byte CSI U+009B.
            std::snprintf(code, sizeof code, "\\u%04X", next);
            escaped += code;
            // The escape stands for both bytes, so the second is skipped; otherwise it would
            // follow raw.
            ++i;
        } else {
            escaped += text[i];
        }
    }
    return escaped;
}

}  // namespace Platform
