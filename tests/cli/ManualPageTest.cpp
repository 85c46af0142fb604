// Fails when the manual page (docs/korvane.1.in, as the build writes it) misses a subcommand or an
// option that korvane's --help lists, names an option that the subcommand does not have, or
// gives another version than korvane --version. The subcommands are read from korvane --help, so
// that one added later is checked too.
#include "tests/support/RunKorvane.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Names = std::set<std::string>;

std::string Help(const std::string& arguments) {
    const TestSupport::TemporaryFolder folder;
    const TestSupport::TemporaryFolder captures;
    const TestSupport::Outcome result = TestSupport::RunKorvane(folder, captures, arguments);
    EXPECT_EQ(result.exitCode, 0) << arguments << ": " << result.errors;
    return result.out;
}

// The first word of each entry of the help's section title ("Subcommands:", "Options:").
std::vector<std::string> Entries(const std::string& help, const std::string& title) {
    std::vector<std::string> entries;
    std::istringstream lines(help);
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != ' ') {
            inside = line == title;
            continue;
        }
        if (inside && line.starts_with("  ") && line.size() > 2 && line[2] != ' ') {
            entries.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    return entries;
}

// The options the help lists, "-o,--output" as -o and --output, without -h and --help, which
// every subcommand has.
Names HelpOptions(const std::string& help) {
    Names options;
    for (const std::string& entry : Entries(help, "Options:")) {
        std::istringstream names(entry);
        for (std::string name; std::getline(names, name, ',');) {
            if (name != "-h" && name != "--help") {
                options.insert(name);
            }
        }
    }
    return options;
}

// The manual page with roff's escapes of the hyphen undone.
std::string ManualText() {
    std::ifstream in(KORVANE_MANUAL);
    EXPECT_TRUE(in) << KORVANE_MANUAL;
    std::string text;
    for (auto it = std::istreambuf_iterator<char>(in); it != std::istreambuf_iterator<char>();
         ++it) {
        if (*it == '-' && text.ends_with('\\')) {
            text.pop_back();
        }
        text.push_back(*it);
    }
    return text;
}

// The text of the manual's section on a subcommand: from ".SS name" to the next section.
std::string ManualSection(const std::string& manual, const std::string& subcommand) {
    const std::string heading = "\n.SS " + subcommand + "\n";
    const std::size_t start = manual.find(heading);
    if (start == std::string::npos) {
        return {};
    }
    const std::size_t end = manual.find("\n.S", start + heading.size());
    return manual.substr(start, end - start);
}

// The options a text names: words starting with - or -- and a letter, not inside another word
// ("big-endian", "16-bit").
Names NamedOptions(const std::string& text) {
    const auto inWord = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
    };
    const auto isLower = [](char c) {
        return c >= 'a' && c <= 'z';
    };
    Names options;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '-' || (at > 0 && inWord(text[at - 1]))) {
            continue;
        }
        std::size_t end = at + (at + 1 < text.size() && text[at + 1] == '-' ? 2 : 1);
        if (end >= text.size() || !isLower(text[end])) {
            continue;
        }
        while (end < text.size() &&
               (isLower(text[end]) || std::isdigit(static_cast<unsigned char>(text[end])) ||
                text[end] == '-')) {
            ++end;
        }
        options.insert(text.substr(at, end - at));
        at = end;
    }
    return options;
}

TEST(ManualPage, DescribesEverySubcommandWithTheOptionsItsHelpLists) {
    const std::string manual = ManualText();
    const std::vector<std::string> subcommands = Entries(Help("--help"), "Subcommands:");
    ASSERT_GE(subcommands.size(), 7u);
    for (const std::string& subcommand : subcommands) {
        SCOPED_TRACE(subcommand);
        const std::string section = ManualSection(manual, subcommand);
        ASSERT_FALSE(section.empty()) << "no section \".SS " << subcommand << "\"";
        EXPECT_EQ(NamedOptions(section), HelpOptions(Help(subcommand + " --help")));
        EXPECT_NE(manual.find(".B korvane " + subcommand + "\n"), std::string::npos)
            << "not in the synopsis";
    }
    const Names everywhere = NamedOptions(manual);
    for (const std::string& option : HelpOptions(Help("--help"))) {
        EXPECT_TRUE(everywhere.contains(option)) << option;
    }
}

TEST(ManualPage, TitleNamesTheVersionTheProgramPrints) {
    const std::string printed = Help("--version");  // "korvane 0.1.0\n"
    ASSERT_TRUE(printed.starts_with("korvane ") && printed.ends_with('\n')) << printed;
    const std::string version = printed.substr(8, printed.size() - 9);
    const std::string manual = ManualText();
    EXPECT_EQ(manual.substr(0, manual.find('\n')),
              ".TH KORVANE 1 \"2026\" \"Korvane CODEC " + version + "\" \"User Commands\"");
}

}  // namespace
