/*
 * Turns the bytes of a block into text and text back into bytes, through the codecs of Qt, a
 * character table or hex digits. BlockText::Show decodes, and for UTF-8 and Shift-JIS it runs its
 * result back through Encode to learn whether the text stands for exactly those bytes. Encode
 * refuses a character without a code by a TextError that names its line and column, worked out by
 * PlaceIn. CharacterTable is filled by Parse, and its Decode and Encode then look for the longest
 * match at each place. Indexes and lengths in texts count UTF-16 units.
 */
#include "window/images/BlockText.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>

namespace Images {

namespace {

constexpr char ShiftJisName[] = "Shift_JIS";

// A character above U+FFFF takes two units, and both are given so that a codec is not handed half
// of one. A surrogate without its partner comes back alone.
QString CharacterAt(const QString& text, qsizetype index) {
    const bool pair = text[index].isHighSurrogate() && index + 1 < text.size() &&
                      text[index + 1].isLowSurrogate();
    return text.mid(index, pair ? 2 : 1);
}

[[noreturn]] void RefuseCharacter(const QString& text, qsizetype index, const QString& through) {
    const QString character = CharacterAt(text, index);
    const QString shown = character == "\n" ? QString("the line end") : "\"" + character + "\"";
    throw TextError(QString("%1 at %2 has no code in %3")
                        .arg(shown, PlaceText(PlaceIn(text, index)), through)
                        .toStdString());
}

QByteArray ToQBytes(std::span<const std::uint8_t> bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

Bytes FromQBytes(const QByteArray& bytes) { return Bytes(bytes.begin(), bytes.end()); }

// Through a codec of Qt: the whole text at once, and when it does not come back the same, the
// first character that does not, one at a time.
QByteArray EncodeThrough(const char* codec, const QString& through, const QString& text) {
    QStringEncoder encoder(codec);
    QByteArray bytes = encoder.encode(text);
    // A codec writes a substitute for a character it lacks instead of failing, so decoding the
    // bytes again is what shows whether something was lost.
    if (QStringDecoder(codec).decode(bytes) == text) {
        return bytes;
    }
    for (qsizetype i = 0; i < text.size();) {
        const QString character = CharacterAt(text, i);
        // Stateless, so that a lone high surrogate is judged at once instead of being held back
        // for its other half.
        QStringEncoder one(codec, QStringConverter::Flag::Stateless);
        if (QStringDecoder(codec).decode(one.encode(character)) != character) {
            RefuseCharacter(text, i, through);
        }
        i += character.size();
    }
    return bytes;
}

// Gives 0 to 15, or -1 for anything but an ASCII hex digit; callers test the sign before they use
// the value.
int HexDigit(QChar c) {
    if (c >= '0' && c <= '9') {
        return c.unicode() - '0';
    }
    const char16_t lower = c.toLower().unicode();
    if (lower >= 'a' && lower <= 'f') {
        return lower - 'a' + 10;
    }
    return -1;
}

// The byte of the escape "[XX]" at index, if one is there.
std::optional<std::uint8_t> EscapeAt(const QString& text, qsizetype index) {
    // The length is tested first, so that index + 3 stays inside the text. "[4F]" then gives 4 *
    // 16 + 15 = 79.
    if (index + 4 > text.size() || text[index] != '[' || text[index + 3] != ']') {
        return std::nullopt;
    }
    const int high = HexDigit(text[index + 1]);
    const int low = HexDigit(text[index + 2]);
    if (high < 0 || low < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(high * 16 + low);
}

QString Escape(std::uint8_t byte) { return QString("[%1]").arg(byte, 2, 16, QChar('0')).toUpper(); }

}  // namespace

TextPlace PlaceIn(const QString& text, qsizetype index) {
    TextPlace place;
    for (qsizetype i = 0; i < index && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++place.line;
            place.column = 1;
        } else {
            ++place.column;
        }
    }
    return place;
}

QString PlaceText(const TextPlace& place) {
    return QString("line %1, column %2").arg(place.line).arg(place.column);
}

CharacterTable CharacterTable::Parse(const QByteArray& text) {
    CharacterTable table;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype number = 0; number < lines.size(); ++number) {
        QByteArray line = lines[number];
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';')) {
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        const QByteArray code = QByteArray::fromHex(line.left(equals));
        // fromHex skips characters that are not hex digits, so the digits are checked on their
        // own: "4x1" would otherwise pass as a code. Spaces around the code are allowed.
        const QByteArray digits = line.left(equals).trimmed();
        const bool hex = std::all_of(digits.begin(), digits.end(),
                                     [](char c) { return HexDigit(QChar(c)) >= 0; });
        // Without '=' the index is -1 and with nothing before it 0, so one test refuses both. A
        // line with no text after '=' is refused too.
        if (equals <= 0 || !hex || digits.size() % 2 != 0 || equals + 1 >= line.size()) {
            throw TextError(QString("Line %1 of the character table is not CODE=TEXT: \"%2\"")
                                .arg(number + 1)
                                .arg(QString::fromUtf8(line.left(60)))
                                .toStdString());
        }
        // The text is what follows the first '=', untrimmed, so a space can be a text and "3D=="
        // gives the byte 3D the text "=".
        QString value = QString::fromUtf8(line.mid(equals + 1));
        value.replace("\\n", "\n");
        // When a code is repeated, the text of its last line replaces the earlier one.
        table.textOfCode.insert(code, value);
        if (!table.codeOfText.contains(value)) {
            table.codeOfText.insert(value, code);
        }
        // The longest code and text are where the searches of Decode and Encode start; a value too
        // small here would hide the longer entries from them.
        table.longestCode = std::max(table.longestCode, code.size());
        table.longestText = std::max(table.longestText, value.size());
        ++table.entries;
    }
    return table;
}

// With codes for both 81 and 8140, the bytes 81 40 are tried as a pair first and so read as the
// one character. An empty table has a longest code of 0, and then every byte shows as an escape.
QString CharacterTable::Decode(std::span<const std::uint8_t> bytes) const {
    const QByteArray all = ToQBytes(bytes);
    QString text;
    for (qsizetype at = 0; at < all.size();) {
        qsizetype length = std::min(longestCode, all.size() - at);
        for (; length > 0; --length) {
            const auto found = textOfCode.constFind(all.mid(at, length));
            if (found != textOfCode.constEnd()) {
                text += *found;
                break;
            }
        }
        // No code starts here. One byte is written as an escape and passed over, so the loop moves
        // on and reading picks up at the next byte.
        if (length == 0) {
            text += Escape(static_cast<std::uint8_t>(all[at]));
            length = 1;
        }
        at += length;
    }
    return text;
}

Bytes CharacterTable::Encode(const QString& text) const {
    QByteArray bytes;
    for (qsizetype at = 0; at < text.size();) {
        qsizetype length = std::min(longestText, text.size() - at);
        for (; length > 0; --length) {
            const auto found = codeOfText.constFind(text.mid(at, length));
            if (found != codeOfText.constEnd()) {
                break;
            }
        }
        const std::optional<std::uint8_t> escape = EscapeAt(text, at);
        // An escape goes before a table text of up to four units, so "[41]" gives the byte 41 even
        // where "[" has a code of its own. A table text longer than the escape still wins.
        if (escape && length <= 4) {
            bytes.append(static_cast<char>(*escape));
            at += 4;
        } else if (length > 0) {
            bytes.append(codeOfText.value(text.mid(at, length)));
            at += length;
        } else {
            RefuseCharacter(text, at, "the character table");
        }
    }
    return FromQBytes(bytes);
}

QString TextKindName(TextKind kind) {
    switch (kind) {
        case TextKind::Utf8:
            return "UTF-8";
        case TextKind::Latin1:
            return "Latin-1";
        case TextKind::ShiftJis:
            return "Shift-JIS";
        case TextKind::Table:
            return "Character table";
        case TextKind::Hex:
            return "Hex";
    }
    return {};
}

ShownText BlockText::Show(std::span<const std::uint8_t> bytes) const {
    ShownText shown;
    switch (kind_) {
        case TextKind::Utf8:
            shown.text = QString::fromUtf8(ToQBytes(bytes));
            break;
        case TextKind::Latin1:
            shown.text = QString::fromLatin1(ToQBytes(bytes));
            // Each byte has a character of its own in Latin-1, so no check is needed and exact
            // keeps its default, true.
            return shown;
        case TextKind::ShiftJis:
            shown.text = QStringDecoder(ShiftJisName).decode(ToQBytes(bytes));
            break;
        case TextKind::Table:
            shown.text = table_.Decode(bytes);
            return shown;
        case TextKind::Hex: {
            QString text;
            text.reserve(static_cast<qsizetype>(bytes.size()) * 3);
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                text += QString("%1").arg(bytes[i], 2, 16, QChar('0')).toUpper();
                // Sixteen bytes to a line, and the last byte ends its line as well: 18 bytes give
                // a line of 16 and a line of 2.
                text += (i % 16 == 15 || i + 1 == bytes.size()) ? '\n' : ' ';
            }
            shown.text = text;
            return shown;
        }
    }
    try {
        // A UTF-8 replacement character encodes to bytes of its own, which the comparison finds to
        // differ; a character the codec cannot write throws instead. Both mean that the text is
        // not exact.
        shown.exact = Encode(shown.text) == Bytes(bytes.begin(), bytes.end());
    } catch (const TextError&) {
        shown.exact = false;
    }
    return shown;
}

Bytes BlockText::Encode(const QString& text) const {
    switch (kind_) {
        case TextKind::Utf8:
            return FromQBytes(EncodeThrough("UTF-8", TextKindName(kind_), text));
        case TextKind::Latin1: {
            for (qsizetype i = 0; i < text.size(); ++i) {
                // Checked before toLatin1, which would put a substitute for a character above 0xFF
                // without a word.
                if (text[i].unicode() > 0xFF) {
                    RefuseCharacter(text, i, TextKindName(kind_));
                }
            }
            return FromQBytes(text.toLatin1());
        }
        case TextKind::ShiftJis:
            return FromQBytes(EncodeThrough(ShiftJisName, TextKindName(kind_), text));
        case TextKind::Table:
            return table_.Encode(text);
        case TextKind::Hex: {
            Bytes bytes;
            // high holds the first digit of a byte until its second comes, and -1 between bytes.
            // White space is skipped even inside a pair, so "4 1" gives 4 * 16 + 1 = 65. A digit
            // left over at the end is refused at its own place, highAt.
            int high = -1;
            qsizetype highAt = 0;
            for (qsizetype i = 0; i < text.size(); ++i) {
                if (text[i].isSpace()) {
                    continue;
                }
                const int digit = HexDigit(text[i]);
                if (digit < 0) {
                    throw TextError(QString("\"%1\" at %2 is not a hex digit")
                                        .arg(CharacterAt(text, i), PlaceText(PlaceIn(text, i)))
                                        .toStdString());
                }
                if (high < 0) {
                    high = digit;
                    highAt = i;
                } else {
                    bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
                    high = -1;
                }
            }
            if (high >= 0) {
                throw TextError(QString("The hex digit at %1 is half a byte")
                                    .arg(PlaceText(PlaceIn(text, highAt)))
                                    .toStdString());
            }
            return bytes;
        }
    }
    return {};
}

std::vector<qsizetype> FindAll(const QString& text, const QString& needle) {
    std::vector<qsizetype> found;
    // An empty needle would match at every index, so it finds nothing instead.
    if (needle.isEmpty()) {
        return found;
    }
    // The search goes on one unit after each match, so matches may overlap: "aa" is found in "aaa"
    // at 0 and 1.
    for (qsizetype at = text.indexOf(needle, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(needle, at + 1, Qt::CaseInsensitive)) {
        found.push_back(at);
    }
    return found;
}

}  // namespace Images
