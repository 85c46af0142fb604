/*
 * Turns the JSON manifest into a Manifest and back, refusing input that breaks its rules with a
 * CommandError that says where. Reading goes from the file's bytes to a parsed tree, then through
 * one FieldReader for each JSON object, from the root down to the pointers of a block; the first
 * failure ends it. The caller's ManifestFields decides which fields may be left out, but a field
 * that is present is checked either way. Writing puts out the full set of fields in a fixed order.
 */
#include "commands/Manifest.h"

#include "platform/Streams.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <set>

namespace Commands {

namespace {

using Json = nlohmann::json;

constexpr std::size_t Sha256Digits = 64;

// Upper-case digits are refused, so a digest has one spelling only and can be compared as plain
// text.
bool IsSha256Hex(const std::string& text) {
    return text.size() == Sha256Digits && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// A file name that stays inside the manifest's folder: no folder part, not "." or "..".
bool IsPlainFileName(const std::string& name) {
    // JSON strings can carry a NUL character, at which an interface taking C strings would cut the
    // name short, so it is refused along with the folder separator.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Reads the fields of one JSON object of the manifest. Every failure names the object (its
// context, such as "block 3 (offset 0x0001A2B0)") and the field; a field the object does not
// know is refused, so that a misspelt optional field is not silently taken as left out.
class FieldReader {
public:
    // Keeps a reference to object, which must outlive the reader. The type is checked here so that
    // the other methods can count on an object; the context given must therefore already be fit
    // for a message.
    FieldReader(const Json& object, std::string context, std::set<std::string> known)
        : object_(object), context_(std::move(context)), known_(std::move(known)) {
        if (!object_.is_object()) {
            Fail("must be a JSON object, not " + object_.dump());
        }
    }

    // Called once the fields that name the object are read, so that the message names it.
    void RefuseUnknownFields() const {
        // nlohmann's default object is sorted by key, so with several unknown fields the
        // alphabetically first is reported, not the first in the text.
        for (const auto& [key, value] : object_.items()) {
            if (!known_.contains(key)) {
                Fail("unknown field \"" + key + "\"");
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

    std::uint64_t Unsigned(const std::string& field, std::uint64_t most) const {
        const Json& value = Field(field);
        // The parser stores 5 as unsigned, but -1 as signed and 5.0 as floating point, so both of
        // those are refused, as is a number too large for 64 bits. The type test has to come
        // first: get would convert the other number types and throw nlohmann's own exception for a
        // string.
        if (!value.is_number_unsigned() || value.get<std::uint64_t>() > most) {
            FailField(field, "must be a whole number from 0 to " + std::to_string(most), value);
        }
        return value.get<std::uint64_t>();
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

    std::string Sha256(const std::string& field) const {
        // String runs first, so a value of the wrong type gets the message about strings and only
        // a real string is judged by its digits.
        const std::string text = String(field);
        if (!IsSha256Hex(text)) {
            FailField(field, "must be 64 lower-case hexadecimal digits", Field(field));
        }
        return text;
    }

    [[noreturn]] void FailField(const std::string& field, const std::string& rule,
                                const Json& value) const {
        Fail("\"" + field + "\" " + rule + ", not " + value.dump());
    }

    [[noreturn]] void Fail(const std::string& what) const {
        throw CommandError(context_ + ": " + what);
    }

private:
    // Not a copy: the parsed tree has to stay alive and unchanged while the reader is in use.
    const Json& object_;
    std::string context_;
    std::set<std::string> known_;
};

// The pointer is named by its index until its offset has been read, and by both from then on; this
// is why offset comes first and unknown fields are refused only after SetContext. A missing base
// leaves the default of BlockPointer in place.
BlockPointer ReadPointer(const Json& object, const std::string& blockContext, std::size_t index) {
    FieldReader fields(object, blockContext + ", pointer " + std::to_string(index),
                       {"offset", "width", "big_endian", "base"});
    BlockPointer pointer;
    pointer.offset = fields.Unsigned("offset", std::numeric_limits<std::uint64_t>::max());
    fields.SetContext(blockContext + ", pointer " + std::to_string(index) + " (offset " +
                      HexOffset(pointer.offset) + ")");
    fields.RefuseUnknownFields();
    const Json& width = fields.Field("width");
    // Unsigned checks an upper limit only, so the lower one is tested here, with a message that
    // lists the widths allowed.
    if (!width.is_number_unsigned() || width.get<std::uint64_t>() < 2 ||
        width.get<std::uint64_t>() > 4) {
        fields.FailField("width", "must be 2, 3 or 4", width);
    }
    pointer.width = width.get<unsigned>();
    pointer.bigEndian = fields.Boolean("big_endian");
    if (fields.Has("base")) {
        pointer.base = fields.Unsigned("base", std::numeric_limits<std::uint64_t>::max());
    }
    return pointer;
}

// With ManifestFields::Complete, the size, packed length, file and digest must all be there;
// otherwise each may be missing and its member keeps its default. The pointers are optional in
// both cases.
ManifestBlock ReadBlock(const Json& object, std::size_t index, ManifestFields wanted) {
    FieldReader fields(
        object, "block " + std::to_string(index),
        {"offset", "size_header", "big_endian", "size", "packed", "file", "sha256", "pointers"});
    ManifestBlock block;
    block.offset = fields.Unsigned("offset", std::numeric_limits<std::uint64_t>::max());
    const std::string context = BlockName(index, block.offset);
    fields.SetContext(context);
    fields.RefuseUnknownFields();
    block.sizeHeader = fields.Boolean("size_header");
    block.bigEndian = fields.Boolean("big_endian");
    const bool complete = wanted == ManifestFields::Complete;
    // A block without size header needs its size in the manifest even when the other fields may be
    // left out. This test uses sizeHeader, so that field must be read before it.
    if (complete || !block.sizeHeader || fields.Has("size")) {
        // Unsigned applies the limit to the 64-bit value, before the cast narrows it.
        block.size = static_cast<std::uint32_t>(fields.Unsigned("size", LZSS::MaxUnpackedSize));
    }
    if (complete || fields.Has("packed")) {
        block.packed = static_cast<std::uint32_t>(fields.Unsigned("packed", LZSS::MaxPackedLength));
    }
    if (complete || fields.Has("file")) {
        block.file = fields.String("file");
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
            // The context already holds the block's index and offset, so a faulty pointer is
            // reported together with its block.
            block.pointers.push_back(ReadPointer(pointers[i], context, i));
        }
    }
    return block;
}

ManifestImage ReadImage(const Json& object) {
    FieldReader fields(object, "image", {"name", "size", "sha256"});
    fields.RefuseUnknownFields();
    // The values in a braced list are evaluated from left to right, so a fault in the name is
    // reported before one in the size or the digest.
    return {fields.String("name"),
            fields.Unsigned("size", std::numeric_limits<std::uint64_t>::max()),
            fields.Sha256("sha256")};
}

// Remembers the first block at each offset. If blocks 0 and 2 share one, emplace inserts nothing
// for i = 2 and returns the entry of block 0, so the message names block 2 and refers to block 0.
// Offsets must differ because BlockFileName builds a name from the offset alone.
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

}  // namespace

Manifest ReadManifest(std::string_view json, ManifestFields wanted) {
    Json root;
    try {
        root = Json::parse(json);
    } catch (const Json::parse_error& failure) {
        // nlohmann's text starts with its own tag in brackets, which says nothing to a user.
        const std::string text = failure.what();
        // The message proper starts two characters after the bracket, past "] "; a text without
        // such a tag is passed on whole.
        const std::size_t tagEnd = text.find("] ");
        throw CommandError("the manifest is not valid JSON: " +
                           (tagEnd == std::string::npos ? text : text.substr(tagEnd + 2)));
    }
    FieldReader fields(root, "the manifest", {"image", "blocks"});
    fields.RefuseUnknownFields();
    Manifest manifest;
    // The image may be left out of an incomplete manifest, but once given it needs all three of
    // its fields, since ReadImage makes no exceptions.
    if (wanted == ManifestFields::Complete || fields.Has("image")) {
        manifest.image = ReadImage(fields.Field("image"));
    }
    // The list of blocks is required whatever is wanted; an empty list is accepted.
    const Json& blocks = fields.Field("blocks");
    if (!blocks.is_array()) {
        fields.FailField("blocks", "must be a list", blocks);
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        manifest.blocks.push_back(ReadBlock(blocks[i], i, wanted));
    }
    // Comes after the loop, so a fault within any single block is reported before a repeated
    // offset.
    RefuseRepeatedOffsets(manifest.blocks);
    return manifest;
}

Manifest ReadManifestFile(const std::string& name, ManifestFields wanted) {
    // Stays outside the try block, so a failure to read the file is not given the prefix meant for
    // faults in its content.
    const std::vector<std::uint8_t> text = Platform::ReadWholeInput(name).bytes;
    try {
        // The bytes have no terminating NUL, so the view carries their length. It refers to text,
        // which lives until the call returns.
        return ReadManifest(
            std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), wanted);
    } catch (const CommandError& failure) {
        throw CommandError("In \"" + Platform::FullPath(name) + "\": " + failure.what());
    }
}

std::string WriteManifest(const Manifest& manifest) {
    using Ordered = nlohmann::ordered_json;
    // An explicit array matters when there are no blocks: a default Json value would be written as
    // null, which ReadManifest refuses because it is not a list. The same goes for the pointers
    // below.
    Ordered blocks = Ordered::array();
    for (const ManifestBlock& block : manifest.blocks) {
        Ordered pointers = Ordered::array();
        for (const BlockPointer& pointer : block.pointers) {
            pointers.push_back({{"offset", pointer.offset},
                                {"width", pointer.width},
                                {"big_endian", pointer.bigEndian},
                                {"base", pointer.base}});
        }
        // Fields are written even when nobody filled them in. An empty file name or digest would
        // be refused by ReadBlock on the way back, whichever fields are wanted, so the caller has
        // to set them first.
        blocks.push_back({{"offset", block.offset},
                          {"size_header", block.sizeHeader},
                          {"big_endian", block.bigEndian},
                          {"size", block.size},
                          {"packed", block.packed},
                          {"file", block.file},
                          {"sha256", block.sha256},
                          {"pointers", pointers}});
    }
    const Ordered root = {{"image",
                           {{"name", manifest.image.name},
                            {"size", manifest.image.size},
                            {"sha256", manifest.image.sha256}}},
                          {"blocks", blocks}};
    return root.dump(2) + "\n";
}

// Distinct offsets give distinct names: the offset written 0x0001A2B0 in messages becomes
// "0x0001A2B0.bin".
std::string BlockFileName(std::uint64_t offset) { return HexOffset(offset) + ".bin"; }

}  // namespace Commands
