#include "commands/image/Manifest.h"

#include "commands/image/Digest.h"
#include "commands/image/ImageValues.h"
#include "platform/Streams.h"
#include "platform/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <limits>
#include <map>
#include <set>
#include <tuple>

namespace Commands {

namespace {

using Json = nlohmann::json;

constexpr std::size_t Sha256Digits = 64;

bool IsSha256Hex(const std::string& text) {
    return text.size() == Sha256Digits && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// A file name that stays inside the manifest's folder: no folder part, not "." or "..".
bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The length of the UTF-8 sequence that starts text[at], or 0 when none does there: the byte is
// not a sequence's first, the sequence is cut short, encodes a surrogate or a number past
// U+10FFFF, or takes more bytes than its number needs.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) {
        return static_cast<unsigned char>(text[at + k]);
    };
    const unsigned char first = byte(0);
    if (first < 0x80) {
        return 1;
    }
    const std::size_t length = first >= 0xC2 && first <= 0xDF   ? 2
                               : first >= 0xE0 && first <= 0xEF ? 3
                               : first >= 0xF0 && first <= 0xF4 ? 4
                                                                : 0;
    if (length == 0 || text.size() - at < length) {
        return 0;
    }
    // The second byte's range rules out the overlong forms, the surrogates and what lies past
    // U+10FFFF; every later byte is a plain continuation byte.
    const unsigned char low = first == 0xE0 ? 0xA0 : first == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = first == 0xED ? 0x9F : first == 0xF4 ? 0x8F : 0xBF;
    if (byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

bool IsUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8SequenceAt(text, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

// A name that is not UTF-8 as the manifest shows it for people: each byte that is no part of a
// UTF-8 character written as "\xFF".
std::string ReadableName(std::string_view name) {
    std::string readable;
    for (std::size_t at = 0; at < name.size();) {
        if (const std::size_t length = Utf8SequenceAt(name, at); length != 0) {
            readable += name.substr(at, length);
            at += length;
            continue;
        }
        char code[5];
        std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned char>(name[at]));
        readable += code;
        ++at;
    }
    return readable;
}

// The field that holds a name's bytes, beside the name's own field, when the name is not UTF-8
// (which JSON text cannot hold): "name_bytes" beside "name".
std::string BytesField(const std::string& field) { return field + "_bytes"; }

std::string HexBytes(std::string_view bytes) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hex += Digits[byte >> 4];
        hex += Digits[byte & 0xF];
    }
    return hex;
}

// A value as a message quotes it: its JSON text, cut after ExcerptBytes (at a character's start)
// with "..." so that a value of megabytes makes no message of megabytes, and escaped, so that
// control characters reach no terminal.
constexpr std::size_t ExcerptBytes = 80;

// The parser's own text, which quotes what it read last (a string token may be megabytes), is
// cut after its figure and a short excerpt of that.
constexpr std::size_t ParseFaultBytes = 240;

// text cut short and escaped, as Excerpt gives a value.
std::string ShortText(std::string text, std::size_t most = ExcerptBytes) {
    if (text.size() > most) {
        std::size_t cut = most;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        text.resize(cut);
        text += "...";
    }
    return Platform::EscapedText(text);
}

std::string Excerpt(const Json& value) {
    return ShortText(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string QuotedKey(const std::string& key) { return Excerpt(Json(key)); }

// Watches the parse as it goes and knows where it is: refuses values nested deeper than
// MaxManifestDepth before they are built (a deep value would take the stack of everything that
// walks it), and a key given twice in one object, which a parse would otherwise take with the
// last value winning. The place of a repeated key is told as a path, "blocks[3].pointers[0]".
class ParseGuard {
public:
    // An object (when object) or an array starts.
    void Open(bool object) {
        EnterValue();
        if (open_.size() == MaxManifestDepth) {
            throw CommandError("the manifest: values are nested more than " +
                               std::to_string(MaxManifestDepth) + " levels deep, at " + Path());
        }
        open_.push_back({object, {}, {}, 0});
    }

    void Close() { open_.pop_back(); }

    void Key(const std::string& key) {
        Container& object = open_.back();
        object.key = key;
        if (!object.keys.insert(object.key).second) {
            throw CommandError("the manifest: the field " + QuotedKey(object.key) +
                               " is given twice in " + Path());
        }
    }

    // A value that is neither object nor array.
    void Scalar() { EnterValue(); }

    // Whether the value that starts next is an element of the top object's "blocks" list.
    bool AtBlockOfList() const {
        return open_.size() == 2 && open_[0].object && open_[0].key == "blocks" && !open_[1].object;
    }

private:
    struct Container {
        bool object = false;
        std::set<std::string> keys;  // an object's keys so far
        std::string key;             // an object's latest key
        std::size_t next = 0;        // an array's index of the next element
    };

    // A value starts: in an array it takes the next index.
    void EnterValue() {
        if (!open_.empty() && !open_.back().object) {
            open_.back().key = std::to_string(open_.back().next++);
        }
    }

    // Where the innermost open container sits, from the top object down.
    std::string Path() const {
        std::string path;
        for (std::size_t i = 1; i < open_.size(); ++i) {
            const Container& parent = open_[i - 1];
            path += parent.object ? (path.empty() ? "" : ".") + ShortText(parent.key)
                                  : "[" + parent.key + "]";
        }
        return path.empty() ? "the top object" : path;
    }

    std::vector<Container> open_;
};

// Builds one JSON value from the parse's events, in document order.
class ValueBuilder {
public:
    // A value that is neither object nor array.
    void Put(Json value) { Place(std::move(value)); }
    // An object or an array, which the values up to its Close fill.
    void Open(Json container) { open_.push_back(Place(std::move(container))); }
    void Close() { open_.pop_back(); }
    // The key of an open object's next value.
    void Key(std::string key) { key_ = std::move(key); }

    // Whether a value is begun and not yet whole.
    bool Building() const { return !open_.empty(); }
    // The value built, once whole; the builder is then ready for the next.
    Json Take() { return std::move(value_); }

private:
    // Where value goes: it is the value built, or the next element or field of the innermost
    // open container. A container's place stays put while it is open, since nothing is added
    // to its own container before it closes.
    Json* Place(Json value) {
        if (open_.empty()) {
            value_ = std::move(value);
            return &value_;
        }
        Json& container = *open_.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        return &(container[key_] = std::move(value));
    }

    Json value_;
    std::vector<Json*> open_;  // the containers not yet closed, outermost first
    std::string key_;
};

// Reads the fields of one JSON object of the manifest. Every failure names the object (its
// context, such as "block 3 (offset 0x0001A2B0)") and the field; a field the object does not
// know is refused, so that a misspelt optional field is not silently taken as left out.
class FieldReader {
public:
    FieldReader(const Json& object, std::string context, std::set<std::string> known)
        : object_(object), context_(std::move(context)), known_(std::move(known)) {
        if (!object_.is_object()) {
            Fail("must be a JSON object, not " + Excerpt(object_));
        }
    }

    // Called once the fields that name the object are read, so that the message names it.
    void RefuseUnknownFields() const {
        for (const auto& [key, value] : object_.items()) {
            if (!known_.contains(key)) {
                Fail("unknown field " + QuotedKey(key));
            }
        }
    }

    void SetContext(std::string context) { context_ = std::move(context); }

    bool Has(const std::string& field) const { return object_.contains(field); }

    const Json& Field(const std::string& field) const {
        if (!Has(field)) {
            Fail("\"" + field + "\" is missing");
        }
        return object_.at(field);
    }

    // The one check of a number's range: a whole number from least to most.
    std::uint64_t Unsigned(const std::string& field, std::uint64_t least,
                           std::uint64_t most) const {
        const Json& value = Field(field);
        if (!value.is_number_unsigned() || value.get<std::uint64_t>() < least ||
            value.get<std::uint64_t>() > most) {
            FailField(field, RangeRule(least, most), value);
        }
        return value.get<std::uint64_t>();
    }

    std::uint64_t Unsigned(const std::string& field, std::uint64_t most) const {
        return Unsigned(field, 0, most);
    }

    std::int64_t Signed(const std::string& field) const {
        const Json& value = Field(field);
        if (!value.is_number_integer() ||
            (value.is_number_unsigned() &&
             value.get<std::uint64_t>() >
                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
            FailField(field, "must be a whole number, negative or not, of 64 bits", value);
        }
        return value.get<std::int64_t>();
    }

    bool Boolean(const std::string& field) const {
        const Json& value = Field(field);
        if (!value.is_boolean()) {
            FailField(field, "must be true or false", value);
        }
        return value.get<bool>();
    }

    std::string String(const std::string& field) const {
        const Json& value = Field(field);
        if (!value.is_string()) {
            FailField(field, "must be a string", value);
        }
        return value.get<std::string>();
    }

    // A name: field's text or, when the manifest gives its bytes beside it (BytesField), those
    // bytes, of a name that is not UTF-8; field is then its readable form, for people.
    std::string Name(const std::string& field) const {
        std::string name = String(field);
        const std::string bytesField = BytesField(field);
        if (!Has(bytesField)) {
            return name;
        }
        const std::string hex = String(bytesField);
        const auto digit = [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        };
        if (hex.empty() || hex.size() % 2 != 0 || !std::all_of(hex.begin(), hex.end(), digit)) {
            FailField(bytesField,
                      "must be the name's bytes, two lower-case hexadecimal digits each",
                      Field(bytesField));
        }
        name.clear();
        for (std::size_t at = 0; at < hex.size(); at += 2) {
            name += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
        }
        return name;
    }

    std::string Sha256(const std::string& field) const {
        const std::string text = String(field);
        if (!IsSha256Hex(text)) {
            FailField(field, "must be 64 lower-case hexadecimal digits", Field(field));
        }
        return text;
    }

    [[noreturn]] void FailField(const std::string& field, const std::string& rule,
                                const Json& value) const {
        Fail("\"" + field + "\" " + rule + ", not " + Excerpt(value));
    }

    [[noreturn]] void Fail(const std::string& what) const {
        throw CommandError(context_ + ": " + what);
    }

private:
    // "must be 2, 3 or 4" for a range of three values at most, "must be a whole number from 0 to
    // 65535" for a longer one.
    static std::string RangeRule(std::uint64_t least, std::uint64_t most) {
        if (most - least > 2) {
            return "must be a whole number from " + std::to_string(least) + " to " +
                   std::to_string(most);
        }
        std::string rule = "must be " + std::to_string(least);
        for (std::uint64_t value = least + 1; value <= most; ++value) {
            rule += (value == most ? " or " : ", ") + std::to_string(value);
        }
        return rule;
    }

    const Json& object_;
    std::string context_;
    std::set<std::string> known_;
};

// The keys a pointer and a field share: where the place is, how wide and in which byte order.
// Once the offset is read, faults name the place by it too.
struct Place {
    std::uint64_t offset;
    unsigned width;
    bool bigEndian;
};

Place ReadPlace(FieldReader& fields, const std::string& context) {
    const std::uint64_t offset =
        fields.Unsigned("offset", std::numeric_limits<std::uint64_t>::max());
    fields.SetContext(context + " (offset " + HexOffset(offset) + ")");
    fields.RefuseUnknownFields();
    const auto width = static_cast<unsigned>(fields.Unsigned("width", 2, 4));
    return {offset, width, fields.Boolean("big_endian")};
}

BlockPointer ReadPointer(const Json& object, const std::string& blockContext, std::size_t index) {
    const std::string context = blockContext + ", pointer " + std::to_string(index);
    FieldReader fields(object, context, {"offset", "width", "big_endian", "base", "unit"});
    BlockPointer pointer;
    const Place place = ReadPlace(fields, context);
    pointer.offset = place.offset;
    pointer.width = place.width;
    pointer.bigEndian = place.bigEndian;
    if (fields.Has("base")) {
        pointer.base = fields.Signed("base");
    }
    if (fields.Has("unit")) {
        pointer.unit = fields.Unsigned("unit", 1, std::numeric_limits<std::uint32_t>::max());
    }
    return pointer;
}

BlockField ReadField(const Json& object, const std::string& blockContext, std::size_t index) {
    const std::string context = blockContext + ", field " + std::to_string(index);
    FieldReader fields(object, context, {"offset", "width", "big_endian", "holds", "base", "unit"});
    BlockField field;
    const Place place = ReadPlace(fields, context);
    field.offset = place.offset;
    field.width = place.width;
    field.bigEndian = place.bigEndian;
    const std::string holds = fields.String("holds");
    const auto named = std::find_if(std::begin(EveryFieldHolds), std::end(EveryFieldHolds),
                                    [&](FieldHolds kind) { return holds == FieldHoldsName(kind); });
    if (named == std::end(EveryFieldHolds)) {
        fields.FailField("holds", "must be \"size\", \"packed\" or \"end\"", fields.Field("holds"));
    }
    field.holds = *named;
    if (fields.Has("base")) {
        if (field.holds != FieldHolds::End) {
            fields.FailField("base", "is given only to a field that holds \"end\"",
                             fields.Field("base"));
        }
        field.base = fields.Signed("base");
    }
    if (fields.Has("unit")) {
        field.unit = fields.Unsigned("unit", 1, std::numeric_limits<std::uint32_t>::max());
    }
    return field;
}

ManifestBlock ReadBlock(const Json& object, std::size_t index, ManifestFields wanted) {
    FieldReader fields(object, "block " + std::to_string(index),
                       {"offset", "size_header", "big_endian", "size", "packed", "file",
                        BytesField("file"), "sha256", "pointers", "fields", "unconfirmed"});
    ManifestBlock block;
    block.offset = fields.Unsigned("offset", std::numeric_limits<std::uint64_t>::max());
    const std::string context = BlockName(index, block.offset);
    fields.SetContext(context);
    fields.RefuseUnknownFields();
    block.sizeHeader = fields.Boolean("size_header");
    block.bigEndian = fields.Boolean("big_endian");
    const bool complete = wanted == ManifestFields::Complete;
    block.size = NotGiven;
    block.packed = NotGiven;
    if (complete || !block.sizeHeader || fields.Has("size")) {
        block.size = static_cast<std::uint32_t>(fields.Unsigned("size", LZSS::MaxUnpackedSize));
    }
    if (complete || fields.Has("packed")) {
        block.packed = static_cast<std::uint32_t>(fields.Unsigned("packed", LZSS::MaxPackedLength));
    }
    if (complete || fields.Has("file")) {
        block.file = fields.Name("file");
        if (!IsPlainFileName(block.file)) {
            fields.FailField("file", "must be a file name without folder", fields.Field("file"));
        }
    }
    if (complete || fields.Has("sha256")) {
        block.sha256 = fields.Sha256("sha256");
    }
    if (fields.Has("pointers")) {
        const Json& pointers = fields.Field("pointers");
        if (!pointers.is_array()) {
            fields.FailField("pointers", "must be a list", pointers);
        }
        for (std::size_t i = 0; i < pointers.size(); ++i) {
            block.pointers.push_back(ReadPointer(pointers[i], context, i));
        }
    }
    if (fields.Has("fields")) {
        const Json& list = fields.Field("fields");
        if (!list.is_array()) {
            fields.FailField("fields", "must be a list", list);
        }
        for (std::size_t i = 0; i < list.size(); ++i) {
            block.fields.push_back(ReadField(list[i], context, i));
        }
    }
    if (fields.Has("unconfirmed")) {
        block.unconfirmed = fields.Boolean("unconfirmed");
    }
    return block;
}

ManifestImage ReadImage(const Json& object) {
    FieldReader fields(object, "image", {"name", BytesField("name"), "size", "sha256"});
    fields.RefuseUnknownFields();
    return {fields.Name("name"), fields.Unsigned("size", std::numeric_limits<std::uint64_t>::max()),
            fields.Sha256("sha256")};
}

// Reads the manifest's text as the parser goes, holding no more of its values than one block's:
// the top object and the image are built as JSON values, but each element of the top object's
// "blocks" list only until it ends, when it becomes the block's record and its value is let go.
// The first block refused is kept and told once the text is read and the top object's fields
// and the image are checked, so that the faults come in the order of a reading of the whole
// text: the text as JSON, then the top object, the image, the blocks one by one.
class ManifestParse {
public:
    explicit ManifestParse(ManifestFields wanted) : wanted_(wanted) {}

    // The events of nlohmann::json::sax_parse.
    bool null() { return Scalar(nullptr); }
    bool boolean(bool value) { return Scalar(value); }
    bool number_integer(Json::number_integer_t value) { return Scalar(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return Scalar(value); }
    bool number_float(Json::number_float_t value, const std::string&) { return Scalar(value); }
    bool string(std::string& value) { return Scalar(std::move(value)); }
    bool binary(Json::binary_t& value) { return Scalar(Json::binary(std::move(value))); }
    bool start_object(std::size_t) { return Open(Json::object(), true); }
    bool start_array(std::size_t) { return Open(Json::array(), false); }
    bool key(std::string& key) {
        guard_.Key(key);
        Builder().Key(std::move(key));
        return true;
    }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }
    // A syntax error, or a number too large for any type (out_of_range).
    template <class Fault>
    bool parse_error(std::size_t, const std::string&, const Fault& fault) {
        throw fault;
    }

    // The top value, its "blocks" list (when it is one) left empty.
    Json TakeTop() { return top_.Take(); }

    // The list's blocks in order. Throws what the first block refused threw.
    std::vector<ManifestBlock> TakeBlocks() {
        if (blockFault_) {
            std::rethrow_exception(blockFault_);
        }
        return std::move(blocks_);
    }

private:
    ValueBuilder& Builder() { return inBlock_ ? block_ : top_; }

    // Before a value starts: an element of the list is built on its own.
    void StartValue() {
        if (!inBlock_ && guard_.AtBlockOfList()) {
            inBlock_ = true;
        }
    }

    // After a value or a container's end: a whole element of the list is read as a block.
    void EndValue() {
        if (inBlock_ && !block_.Building()) {
            inBlock_ = false;
            ReadNextBlock(block_.Take());
        }
    }

    template <class Value>
    bool Scalar(Value&& value) {
        StartValue();
        guard_.Scalar();
        Builder().Put(Json(std::forward<Value>(value)));
        EndValue();
        return true;
    }

    bool Open(Json container, bool object) {
        StartValue();
        guard_.Open(object);
        Builder().Open(std::move(container));
        return true;
    }

    bool Close() {
        guard_.Close();
        Builder().Close();
        EndValue();
        return true;
    }

    // Once a block is refused the rest are only parsed.
    void ReadNextBlock(const Json& value) {
        if (blockFault_) {
            return;
        }
        try {
            blocks_.push_back(ReadBlock(value, blocks_.size(), wanted_));
        } catch (...) {
            blockFault_ = std::current_exception();
            blocks_.clear();
        }
    }

    ManifestFields wanted_;
    ParseGuard guard_;
    ValueBuilder top_;
    ValueBuilder block_;
    bool inBlock_ = false;  // the events build an element of the list
    std::vector<ManifestBlock> blocks_;
    std::exception_ptr blockFault_;
};

void RefuseRepeatedOffsets(const std::vector<ManifestBlock>& blocks) {
    std::map<std::uint64_t, std::size_t> first;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto [at, inserted] = first.emplace(blocks[i].offset, i);
        if (!inserted) {
            throw CommandError(BlockName(i, blocks[i].offset) + ": \"offset\" is that of block " +
                               std::to_string(at->second) + " too");
        }
    }
}

std::string TooLargeText() {
    return "the manifest has more than " + ByteCount(MaxManifestBytes) +
           ", the most a manifest may hold";
}

std::string TooLargeToWriteText(std::size_t blocks, std::size_t bytes) {
    return "The manifest of " + Counted(blocks, "block") + " would have " + ByteCount(bytes) +
           ", more than the " + ByteCount(MaxManifestBytes) +
           " a manifest may hold; extract fewer blocks at a time (a larger least size, or a list "
           "of the blocks to edit)";
}

using OrderedJson = nlohmann::ordered_json;

// Puts name into object as field: as it is when it is UTF-8, else in its readable form with its
// bytes beside it (BytesField), so that it reads back as it was.
void PutName(OrderedJson& object, const std::string& field, const std::string& name) {
    if (IsUtf8(name)) {
        object[field] = name;
        return;
    }
    object[field] = ReadableName(name);
    object[BytesField(field)] = HexBytes(name);
}

}  // namespace

Manifest ReadManifest(std::string_view json, ManifestFields wanted) {
    if (json.size() > MaxManifestBytes) {
        throw CommandError(TooLargeText());
    }
    ManifestParse parse(wanted);
    try {
        Json::sax_parse(json, &parse);
    } catch (const Json::exception& failure) {
        // nlohmann's text starts with its own tag in brackets, which says nothing to a user.
        const std::string text = failure.what();
        const std::size_t tagEnd = text.find("] ");
        throw CommandError("the manifest is not valid JSON: " +
                           ShortText(tagEnd == std::string::npos ? text : text.substr(tagEnd + 2),
                                     ParseFaultBytes));
    }
    const Json root = parse.TakeTop();
    FieldReader fields(root, "the manifest", {"image", "blocks"});
    fields.RefuseUnknownFields();
    Manifest manifest;
    if (wanted == ManifestFields::Complete || fields.Has("image")) {
        manifest.image = ReadImage(fields.Field("image"));
    }
    const Json& blocks = fields.Field("blocks");
    if (!blocks.is_array()) {
        fields.FailField("blocks", "must be a list", blocks);
    }
    manifest.blocks = parse.TakeBlocks();
    RefuseRepeatedOffsets(manifest.blocks);
    return manifest;
}

ManifestText ReadManifestText(const std::string& name, Platform::InputLock lock) {
    const auto input = Platform::OpenInput(name, lock);
    ManifestText read{input->Name(), {}};
    // Read in pieces and refused as soon as it passes the limit, so that a huge file or an endless
    // stream (/dev/zero) is refused without taking the memory it would fill, and a manifest of
    // the usual few KB costs no more than its size.
    std::string& text = read.text;
    if (const auto size = input->Size()) {
        if (*size > static_cast<std::int64_t>(MaxManifestBytes)) {
            throw CommandError("In " + QuotedName(read.path) + ": " + TooLargeText());
        }
        text.reserve(static_cast<std::size_t>(*size));
    }
    std::array<std::uint8_t, 64 * 1024> piece;
    while (const std::size_t got = input->ReadUpTo(piece)) {
        if (got > MaxManifestBytes - text.size()) {
            throw CommandError("In " + QuotedName(read.path) + ": " + TooLargeText());
        }
        text.append(reinterpret_cast<const char*>(piece.data()), got);
    }
    return read;
}

Manifest ReadManifest(const ManifestText& read, ManifestFields wanted) {
    try {
        return ReadManifest(read.text, wanted);
    } catch (const CommandError& fault) {
        throw CommandError("In " + QuotedName(read.path) + ": " + fault.what());
    }
}

Manifest ReadManifestFile(const std::string& name, ManifestFields wanted) {
    return ReadManifest(ReadManifestText(name), wanted);
}

std::string WriteManifest(const Manifest& manifest) {
    using Ordered = OrderedJson;
    Ordered blocks = Ordered::array();
    for (const ManifestBlock& block : manifest.blocks) {
        Ordered pointers = Ordered::array();
        for (const BlockPointer& pointer : block.pointers) {
            pointers.push_back({{"offset", pointer.offset},
                                {"width", pointer.width},
                                {"big_endian", pointer.bigEndian},
                                {"base", pointer.base},
                                {"unit", pointer.unit}});
        }
        Ordered fields = Ordered::array();
        for (const BlockField& field : block.fields) {
            Ordered written = {{"offset", field.offset},
                               {"width", field.width},
                               {"big_endian", field.bigEndian},
                               {"holds", FieldHoldsName(field.holds)}};
            // A field in bytes is written as manifests have always had it.
            if (field.holds == FieldHolds::End) {
                written["base"] = field.base;
            }
            if (field.holds == FieldHolds::End || field.unit != 1) {
                written["unit"] = field.unit;
            }
            fields.push_back(std::move(written));
        }
        Ordered item = {{"offset", block.offset},
                        {"size_header", block.sizeHeader},
                        {"big_endian", block.bigEndian},
                        {"size", block.size},
                        {"packed", block.packed}};
        PutName(item, "file", block.file);
        item["sha256"] = block.sha256;
        item["pointers"] = std::move(pointers);
        item["fields"] = std::move(fields);
        if (block.unconfirmed) {
            item["unconfirmed"] = true;
        }
        blocks.push_back(std::move(item));
    }
    Ordered image = Ordered::object();
    PutName(image, "name", manifest.image.name);
    image["size"] = manifest.image.size;
    image["sha256"] = manifest.image.sha256;
    const Ordered root = {{"image", std::move(image)}, {"blocks", std::move(blocks)}};
    std::string text = root.dump(2) + "\n";
    if (text.size() > MaxManifestBytes) {
        throw CommandError(TooLargeToWriteText(manifest.blocks.size(), text.size()));
    }
    return text;
}

std::string_view FieldHoldsName(FieldHolds holds) {
    switch (holds) {
        case FieldHolds::Size:
            return "size";
        case FieldHolds::Packed:
            return "packed";
        case FieldHolds::End:
            return "end";
    }
    return "";
}

std::string FieldHeldText(FieldHolds holds) {
    switch (holds) {
        case FieldHolds::Size:
            return "unpacked size";
        case FieldHolds::Packed:
            return "packed length";
        case FieldHolds::End:
            return "end";
    }
    return "";
}

std::optional<std::uint64_t> HeldValue(FieldHolds holds, std::int64_t base, std::uint64_t unit,
                                       std::uint64_t offset, std::uint32_t size,
                                       std::uint32_t packed) {
    std::uint64_t bytes = holds == FieldHolds::Size ? size : packed;
    if (holds == FieldHolds::End) {
        const std::optional<std::uint64_t> counted = OffsetLessBase(offset + packed, base);
        if (!counted) {
            return std::nullopt;
        }
        bytes = *counted;
    }
    return bytes / unit + (bytes % unit != 0 ? 1 : 0);
}

std::string BlockFileName(std::uint64_t offset) { return HexOffset(offset) + ".bin"; }

void WriteManifestFile(const Manifest& manifest, const std::string& name) {
    const std::string text = WriteManifest(manifest);
    const auto out = Platform::CreateOutput(name);
    out->WriteExactly({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    out->Commit();
}

}  // namespace Commands
