// A block's bytes as text and back: through UTF-8, Latin-1 or Shift-JIS, through a character
// table of the `.tbl` form that translators of games with encodings of their own use, or as hex
// digits. Qt Core only, so that it is tested without a window.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Images {

using Bytes = std::vector<std::uint8_t>;

// Text that cannot be read or encoded: a character without code, a table line that is not
// CODE=TEXT. The message is the sentence the user reads, naming the place.
class TextError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where a character sits in a text, as people count: lines and columns from 1.
struct TextPlace {
    qsizetype line = 1;
    qsizetype column = 1;
};
TextPlace PlaceIn(const QString& text, qsizetype index);
// "line 3, column 5".
QString PlaceText(const TextPlace& place);

// A character table: lines CODE=TEXT, CODE one or more bytes as hex digits ("41=A",
// "8140= ", "8A9E=日本"); "\n" in TEXT stands for a line end. Empty lines and lines starting with
// '#' or ';' say nothing. Bytes are read by the longest code that matches where they start, and
// text is encoded by the longest text that matches; a byte with no code shows as "[XX]", which
// encodes back to that byte, so that any block shows and encodes back unchanged.
class CharacterTable {
public:
    // Throws TextError naming the first line that is not CODE=TEXT.
    static CharacterTable Parse(const QByteArray& text);

    QString Decode(std::span<const std::uint8_t> bytes) const;
    // Throws TextError naming the place of the first character no code or escape gives.
    Bytes Encode(const QString& text) const;

    qsizetype Entries() const { return entries; }

private:
    QHash<QByteArray, QString> textOfCode;
    QHash<QString, QByteArray> codeOfText;  // the first line's code where texts repeat
    qsizetype longestCode = 0;
    qsizetype longestText = 0;
    qsizetype entries = 0;
};

// The ways a block is shown as text.
enum class TextKind { Utf8, Latin1, ShiftJis, Table, Hex };

// The names the window lists them by: "UTF-8", "Latin-1", "Shift-JIS", "Character table", "Hex".
QString TextKindName(TextKind kind);

// What Show gives: the text, and whether encoding it back gives the same bytes (UTF-8 or
// Shift-JIS that the bytes are not, shown with replacement characters, does not).
struct ShownText {
    QString text;
    bool exact = true;
};

// One of the ways, with its table for TextKind::Table.
class BlockText {
public:
    explicit BlockText(TextKind kind = TextKind::Utf8, CharacterTable table = {})
        : kind_(kind), table_(std::move(table)) {}

    TextKind Kind() const { return kind_; }
    ShownText Show(std::span<const std::uint8_t> bytes) const;
    // The bytes of text. Throws TextError naming the place of the first character that has no
    // code (or, in hex, is no hex digit).
    Bytes Encode(const QString& text) const;

private:
    TextKind kind_;
    CharacterTable table_;
};

// Every place where needle occurs in text, ignoring case, as indexes into text.
std::vector<qsizetype> FindAll(const QString& text, const QString& needle);

}  // namespace Images
