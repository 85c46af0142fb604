/*
 * Binds the image commands (extract, find_pointers and rebuild) to Python with the types they take
 * and return. DefineImageCommands registers the classes for manifests, rebuild plans and pointer
 * findings, then the three functions. Each function turns its Python arguments into a command's
 * options while it holds the interpreter's lock, releases the lock for the command and hands back
 * the result. Manifests cross as SharedManifest, whose blocks Python and C++ own together and
 * whose Value gives the commands' form again, checked. The attributes of plans and findings are
 * read-only.
 */
#include "bindings/python/Images.h"

#include "bindings/python/BlockScan.h"

#include "commands/common/CommandError.h"
#include "commands/extract/Extract.h"
#include "commands/image/Manifest.h"
#include "commands/pointers/Pointers.h"
#include "commands/rebuild/Rebuild.h"
#include "commands/rebuild/RebuildReport.h"
#include "commands/scan/Scan.h"

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace KorvanePython {

namespace {

// A manifest whose blocks Python holds by reference: an edit of manifest.blocks[i] is an edit of
// the manifest. Turned into the commands' Manifest whenever it is used.
struct SharedManifest {
    Commands::ManifestImage image;
    // Reading this from Python gives a new list of the same blocks. An edit of one block therefore
    // reaches the manifest, while an append to the list does not: a longer or shorter list has to
    // be assigned to blocks.
    std::vector<std::shared_ptr<Commands::ManifestBlock>> blocks;

    // Copies every block into an object of its own, so later edits from Python do not reach the
    // manifest it was made from.
    static SharedManifest Of(const Commands::Manifest& manifest) {
        SharedManifest shared{manifest.image, {}};
        for (const Commands::ManifestBlock& block : manifest.blocks)
            shared.blocks.push_back(std::make_shared<Commands::ManifestBlock>(block));
        return shared;
    }

    // The manifest, checked as every command that reads one checks it.
    Commands::Manifest Value() const {
        // Built from the blocks as they stand now, so that edits made from Python up to this call
        // are included.
        Commands::Manifest manifest{image, {}};
        for (const auto& block : blocks) {
            // A None in a list assigned from Python arrives as an empty pointer, which must not be
            // followed.
            if (!block)
                throw Commands::CommandError("a manifest's blocks cannot be None");
            manifest.blocks.push_back(*block);
        }
        // Writing the manifest as JSON and reading it back puts values set from Python through the
        // same checks as a manifest from a file. What is returned is the manifest as read back;
        // the shared blocks stay as they were.
        return Commands::ReadManifest(Commands::WriteManifest(manifest),
                                      Commands::ManifestFields::Complete);
    }
};

std::string PathText(const std::filesystem::path& path) { return path.string(); }

// A field's holds from its name, "size", "packed" or "end", as the manifest writes it.
Commands::FieldHolds FieldHoldsOf(const std::string& holds) {
    // The names come from FieldHoldsName, the function that also gives the holds property its
    // text, so whatever that property returns can be set again. The match is exact: "Size" is
    // refused.
    for (const auto kind : Commands::EveryFieldHolds) {
        if (holds == Commands::FieldHoldsName(kind))
            return kind;
    }
    throw Commands::CommandError("a field holds \"size\", \"packed\" or \"end\", not \"" + holds +
                                 "\"");
}

// Both lists may be empty, which is the default of the module's functions; the bases and units
// given are tried besides the usual ones.
Commands::PointerOptions PointerOptionsOf(const std::vector<std::int64_t>& bases,
                                          const std::vector<std::uint64_t>& units) {
    return {.bases = bases, .units = units};
}

// Keep is the answer without force, so that replacing something takes an explicit request.
Platform::ExistingTarget Existing(bool force) {
    return force ? Platform::ExistingTarget::Replace : Platform::ExistingTarget::Keep;
}

// A value as a message about a wrong argument quotes it: its repr, cut short.
std::string Shown(const py::handle& value) {
    // The limit counts the repr without its dots: 60 characters of plain ASCII are shown whole, 61
    // are cut to 60 and followed by "...".
    constexpr std::size_t Most = 60;
    std::string shown = py::repr(value).cast<std::string>();
    return shown.size() > Most ? shown.substr(0, Most) + "..." : shown;
}

// The whole number of a Python int from 0 to 2**64 - 1, or nothing for anything else (a bool,
// a float, a negative or larger int).
std::optional<std::uint64_t> UnsignedOf(const py::handle& value) {
    // Python's bool is a subclass of int, so without the second test True would pass as 1.
    if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr()))
        return std::nullopt;
    const unsigned long long number = PyLong_AsUnsignedLongLong(value.ptr());
    // The conversion reports failure by returning the largest value, which is also the valid
    // number 2**64 - 1. Only the error indicator tells the two apart.
    if (PyErr_Occurred()) {
        // The caller raises an error of its own that names the argument, so Python's must not stay
        // pending.
        PyErr_Clear();
        return std::nullopt;
    }
    return number;
}

// rebuild's free into options: "auto", or a sequence of (start, end) pairs of whole numbers.
// Throws TypeError naming free for anything else, and ValueError for another str.
void ReadFree(const py::handle& free, Commands::RebuildOptions& options) {
    // Shared by the three messages below, so that each tells the whole of what is accepted.
    const std::string wanted =
        "\"auto\" or a sequence of (start, end) pairs of whole numbers from 0 to 2**64 - 1";
    // Tested before the sequence check, because a str is a sequence too. A wrong word is a
    // ValueError, as its type was right.
    if (py::isinstance<py::str>(free)) {
        if (free.cast<std::string>() != "auto")
            throw py::value_error("free: " + wanted + ", not " + Shown(free));
        options.freeAuto = true;
        return;
    }
    // A str or bytes of length two, such as "ab", is a sequence of two items as well and has to be
    // ruled out by name; lists and tuples of two pass.
    const auto isPair = [](const py::handle& item) {
        return PySequence_Check(item.ptr()) && !py::isinstance<py::str>(item) &&
               !py::isinstance<py::bytes>(item) && PySequence_Size(item.ptr()) == 2;
    };
    // Bytes are sequences of ints, so they would otherwise fail only at their first item, with a
    // message about a number and not about the argument. Iterators and sets are no sequences and
    // are refused here too.
    if (!PySequence_Check(free.ptr()) || py::isinstance<py::bytes>(free) ||
        py::isinstance<py::bytearray>(free))
        throw py::type_error("free: " + wanted + ", not " + Shown(free));
    const auto ranges = py::reinterpret_borrow<py::sequence>(free);
    // The default, an empty tuple, passes through without a turn of this loop and leaves the
    // options without given ranges.
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const py::object range = ranges[i];
        // Both stay empty when the item is no pair, so the one test below covers a wrong shape and
        // a wrong number alike. For [(256, 512), (5,)] the first item is taken and the second
        // gives an error that says item 1 is (5,).
        std::optional<std::uint64_t> start;
        std::optional<std::uint64_t> end;
        if (isPair(range)) {
            const auto pair = py::reinterpret_borrow<py::sequence>(range);
            start = UnsignedOf(pair[0]);
            end = UnsignedOf(pair[1]);
        }
        if (!start || !end)
            throw py::type_error("free: " + wanted + ", not " + Shown(free) + " (item " +
                                 std::to_string(i) + " is " + Shown(range) + ")");
        // The pairs are added in the order given, and start is not compared with end here.
        options.free.push_back({*start, *end});
    }
}

// A name of the file system as Python holds one (os.fsdecode): each byte that is not UTF-8
// kept as a surrogate, so that os.fsencode gives the name back.
py::str FileSystemText(const std::string& name) {
    // The call returns a new reference, which steal takes over without counting it again, or null
    // with Python's error set.
    auto text = py::reinterpret_steal<py::str>(
        PyUnicode_DecodeFSDefaultAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    if (!text)
        throw py::error_already_set();
    return text;
}

// The bytes of a name given as a str (os.fsencode) or as bytes. Throws TypeError naming the
// attribute for anything else.
std::string FileSystemBytes(const py::handle& name, const char* attribute) {
    // Bytes are taken as they are, with no decoding, so any name the file system can hold may be
    // given this way.
    if (py::isinstance<py::bytes>(name))
        return name.cast<std::string>();
    if (!py::isinstance<py::str>(name))
        throw py::type_error(std::string(attribute) + ": a str or bytes, not " + Shown(name));
    // The reverse of FileSystemText: surrogates that stand for undecodable bytes become those
    // bytes again. A str that cannot be encoded raises Python's own error.
    const auto bytes = py::reinterpret_steal<py::bytes>(PyUnicode_EncodeFSDefault(name.ptr()));
    if (!bytes)
        throw py::error_already_set();
    return bytes.cast<std::string>();
}

// Registers the manifest's classes from the inside out: Pointer and Field before ManifestBlock,
// whose lists hold them, and Manifest last. pybind11 can put a type's Python name into a signature
// only once the type is registered.
void DefineManifest(py::module_& module) {
    using Commands::BlockField;
    using Commands::BlockPointer;
    using Commands::FieldHoldsName;
    using Commands::ManifestBlock;
    using Commands::ManifestImage;

    // For a block at 0x800, a pointer with base 0 and unit 4 holds 0x800 / 4 = 0x200; with base
    // -0x80000000 and unit 1 it holds 0x80000800, as a pointer to a loaded address would. The base
    // is signed for this reason.
    py::class_<BlockPointer>(module, "Pointer",
                             "A place in the image that holds a block's offset, as (offset - "
                             "base) / unit in width bytes.")
        .def(py::init([](std::uint64_t offset, unsigned width, bool bigEndian, std::int64_t base,
                         std::uint64_t unit) {
                 // The values are taken by position, so their order here has to follow the members
                 // of BlockPointer; Python callers have to name them.
                 return BlockPointer{offset, width, bigEndian, base, unit};
             }),
             py::kw_only(), py::arg("offset"), py::arg("width") = 4, py::arg("big_endian") = false,
             py::arg("base") = 0, py::arg("unit") = 1)
        .def_readwrite("offset", &BlockPointer::offset)
        .def_readwrite("width", &BlockPointer::width)
        .def_readwrite("big_endian", &BlockPointer::bigEndian)
        .def_readwrite("base", &BlockPointer::base)
        .def_readwrite("unit", &BlockPointer::unit)
        .def("__eq__", [](const BlockPointer& a, const BlockPointer& b) { return a == b; })
        .def("__repr__", [](const BlockPointer& p) {
            return "Pointer(offset=" + std::to_string(p.offset) +
                   ", width=" + std::to_string(p.width) +
                   ", big_endian=" + (p.bigEndian ? "True" : "False") +
                   ", base=" + std::to_string(p.base) + ", unit=" + std::to_string(p.unit) + ")";
        });

    // A block at 0x800 with a packed length of 0x123 ends at 0x923 for base 0. In units of 0x800
    // bytes that end is recorded as 2, since the division is rounded up; the packed length in
    // units of 16 bytes is recorded as 19, from 291 / 16.
    py::class_<BlockField>(module, "Field",
                           "A place in the image that records a block's unpacked size (holds "
                           "\"size\"), packed length (\"packed\") or end (\"end\": offset plus "
                           "packed length, less base) in width bytes, in units of unit bytes "
                           "rounded up.")
        .def(py::init([](std::uint64_t offset, unsigned width, bool bigEndian,
                         const std::string& holds, std::int64_t base, std::uint64_t unit) {
                 // An unknown word for holds raises before there is a Field. The holds property
                 // goes through the same function, so a later assignment is checked alike.
                 return BlockField{offset, width, bigEndian, FieldHoldsOf(holds), base, unit};
             }),
             py::kw_only(), py::arg("offset"), py::arg("width") = 2, py::arg("big_endian") = false,
             py::arg("holds") = "size", py::arg("base") = 0, py::arg("unit") = 1)
        .def_readwrite("offset", &BlockField::offset)
        .def_readwrite("width", &BlockField::width)
        .def_readwrite("big_endian", &BlockField::bigEndian)
        .def_readwrite("base", &BlockField::base)
        .def_readwrite("unit", &BlockField::unit)
        .def_property(
            "holds",
            [](const BlockField& field) { return std::string(FieldHoldsName(field.holds)); },
            [](BlockField& field, const std::string& holds) { field.holds = FieldHoldsOf(holds); })
        .def("__eq__", [](const BlockField& a, const BlockField& b) { return a == b; });

    // The name goes through functions of its own, since pybind11 reads and writes a std::string as
    // UTF-8 and a file name need not be that. The SHA-256 is plain text and needs no such care.
    py::class_<ManifestImage>(module, "ManifestImage", "The image a manifest describes.")
        .def_property(
            "name", [](const ManifestImage& image) { return FileSystemText(image.name); },
            [](ManifestImage& image, const py::handle& name) {
                // The attribute's name is passed along for the message: setting a number here
                // gives "name: a str or bytes, not 5".
                image.name = FileSystemBytes(name, "name");
            },
            "The image's file name, without folder, as os.fsdecode gives it (a str or bytes may "
            "be set).")
        .def_readwrite("size", &ManifestImage::size)
        .def_readwrite("sha256", &ManifestImage::sha256);

    // The shared_ptr holder has to match the pointers in SharedManifest. It lets a Python block
    // and the manifest own one object, so a block taken from a manifest stays valid after the
    // manifest is gone.
    py::class_<ManifestBlock, std::shared_ptr<ManifestBlock>>(
        module, "ManifestBlock",
        "One block of a manifest, its fields as docs/MANIFEST.md gives them.")
        .def_readwrite("offset", &ManifestBlock::offset)
        .def_readwrite("size_header", &ManifestBlock::sizeHeader)
        .def_readwrite("big_endian", &ManifestBlock::bigEndian)
        .def_readwrite("size", &ManifestBlock::size, "The unpacked size.")
        .def_readwrite("packed", &ManifestBlock::packed, "The packed length: the block's room.")
        .def_property(
            "file", [](const ManifestBlock& block) { return FileSystemText(block.file); },
            [](ManifestBlock& block, const py::handle& file) {
                // An error thrown here leaves the block's old file name in place, because the
                // assignment comes after the conversion.
                block.file = FileSystemBytes(file, "file");
            },
            "The block's file in the manifest's folder, as os.fsdecode gives it.")
        .def_readwrite("sha256", &ManifestBlock::sha256, "The SHA-256 of the extracted data.")
        .def_readwrite(
            "pointers", &ManifestBlock::pointers,
            "The places that hold the block's offset (assign a new list to change them).")
        .def_readwrite("fields", &ManifestBlock::fields,
                       "The places that record its size or packed length (assign a new list to "
                       "change them).")
        .def("__repr__", [](const ManifestBlock& b) {
            // The file name is shown by Python's own repr, which quotes it, escapes quotes inside
            // it and shows surrogates as escapes.
            return "ManifestBlock(offset=" + std::to_string(b.offset) +
                   ", file=" + py::repr(FileSystemText(b.file)).cast<std::string>() +
                   ", size=" + std::to_string(b.size) + ", packed=" + std::to_string(b.packed) +
                   ")";
        });

    // Python's Manifest is the shared form, not the commands' own. Loading converts into it, and
    // to_json and save convert back through Value, so an edit that breaks the manifest raises
    // there and not when it is made.
    py::class_<SharedManifest>(module, "Manifest",
                               "The manifest of an extracted image (docs/MANIFEST.md).")
        .def_static(
            "load",
            [](const std::filesystem::path& path) {
                // Read with the same demand for complete fields as Value makes, so a manifest that
                // loads has passed the check it will meet again on saving.
                return SharedManifest::Of(
                    Commands::ReadManifestFile(PathText(path), Commands::ManifestFields::Complete));
            },
            py::arg("path"),
            "Reads and checks a manifest.json, as rebuild does. Raises Error naming the first "
            "fault.")
        .def_static(
            "from_json",
            [](const std::string& text) {
                return SharedManifest::Of(
                    Commands::ReadManifest(text, Commands::ManifestFields::Complete));
            },
            py::arg("text"), "Reads and checks a manifest from its JSON text.")
        .def(
            "to_json",
            [](const SharedManifest& manifest) {
                // The text comes from the checked manifest, so from_json accepts what this gives.
                return Commands::WriteManifest(manifest.Value());
            },
            "The manifest's JSON text, as extract writes it.")
        .def(
            "save",
            [](const SharedManifest& manifest, const std::filesystem::path& path) {
                // Taken while the interpreter's lock is still held: another Python thread could
                // otherwise edit the blocks while they are copied. After this line only the copy
                // is used.
                const Commands::Manifest checked = manifest.Value();
                // File access may take long, and nothing below touches a Python object, so other
                // Python threads may run meanwhile.
                py::gil_scoped_release released;
                Commands::WriteManifestFile(checked, PathText(path));
            },
            py::arg("path"),
            "Checks the manifest and writes it to path, replacing the file there whole or not at "
            "all.")
        .def_readwrite("image", &SharedManifest::image)
        .def_readwrite("blocks", &SharedManifest::blocks,
                       "The blocks in offset order; each is the manifest's own, edits included.");
}

// Registers what rebuild returns. A plan is a report of what was or would be written, so its
// attributes can be read but not set, and the classes have no constructor for Python.
void DefineRebuildPlan(py::module_& module) {
    using Commands::ImagePatch;
    using Commands::RebuildPlan;
    using Commands::RebuildRow;

    py::class_<RebuildRow>(module, "RebuildRow", "What the rebuild does with one block.")
        .def_readonly("block", &RebuildRow::block, "The block's index in the manifest.")
        .def_readonly("offset", &RebuildRow::offset)
        .def_readonly("old_packed", &RebuildRow::oldPacked)
        .def_readonly("new_packed", &RebuildRow::newPacked)
        .def_readonly("old_size", &RebuildRow::oldSize)
        .def_readonly("new_size", &RebuildRow::newSize)
        .def_property_readonly(
            "placement",
            [](const RebuildRow& row) { return Commands::PlacementText(row.placement); },
            "\"unchanged\", \"in place\" or \"moved\".")
        .def_readonly("moved_to", &RebuildRow::movedTo, "The new offset of a moved block.")
        .def_readonly("rewrites", &RebuildRow::rewrites,
                      "Its pointers and fields rewritten, in offset order.")
        .def("__repr__", [](const RebuildRow& row) {
            // moved_to appears only for a block that has one, as in RebuildRow(block=3,
            // offset=2048, placement='moved', moved_to=65536). Offsets are decimal here.
            return "RebuildRow(block=" + std::to_string(row.block) +
                   ", offset=" + std::to_string(row.offset) + ", placement='" +
                   Commands::PlacementText(row.placement) + "'" +
                   (row.movedTo ? ", moved_to=" + std::to_string(*row.movedTo) : "") + ")";
        });

    // The two values are the numbers as recorded at the offset, so they follow the pointer's or
    // field's base and unit and need not be offsets themselves.
    py::class_<Commands::Rewrite>(module, "Rewrite",
                                  "A pointer or field rewritten, with its old and new value.")
        .def_property_readonly(
            "kind",
            [](const Commands::Rewrite& rewrite) { return Commands::RecordKindText(rewrite.kind); },
            "\"pointer\", \"size field\" or \"packed field\".")
        .def_readonly("offset", &Commands::Rewrite::offset)
        .def_readonly("old", &Commands::Rewrite::oldValue)
        .def_readonly("new", &Commands::Rewrite::newValue);

    // The used bytes lie together at the range's start: with start 0x1000 and 0x300 bytes used,
    // the first byte left over is at 0x1300. found tells a range the image showed from one the
    // caller gave.
    py::class_<Commands::FreeSpaceUse>(module, "FreeSpace",
                                       "A free range, given or found, and the bytes used from its "
                                       "start.")
        .def_readonly("start", &Commands::FreeSpaceUse::start)
        .def_readonly("end", &Commands::FreeSpaceUse::end)
        .def_readonly("found", &Commands::FreeSpaceUse::found)
        .def_readonly("evidence", &Commands::FreeSpaceUse::evidence,
                      "For a found range, what shows it free: \"the image's tail\", \"between "
                      "block 0 (offset 0x00000800) and block 1 (offset 0x00001000)\", \"the old "
                      "room of block 4 (offset 0x00004800)\"; empty for a given one.")
        .def_readonly("used", &Commands::FreeSpaceUse::used);

    py::class_<ImagePatch>(module, "ImagePatch",
                           "Bytes the rebuilt image holds instead of its own.")
        .def_readonly("offset", &ImagePatch::offset)
        .def_property_readonly("data", [](const ImagePatch& patch) {
            // Made into a bytes object by hand, because the conversion for vectors would give a
            // Python list of ints. Each access makes a new copy.
            return py::bytes(reinterpret_cast<const char*>(patch.bytes.data()), patch.bytes.size());
        });

    // rows tells the plan block by block and patches tells it byte by byte. Warnings and moved
    // blocks are gathered from the plan on each access and are not stored a second time.
    py::class_<RebuildPlan>(module, "RebuildPlan",
                            "Everything a rebuild writes: each block's placement and the bytes "
                            "that change (blocks, pointers, fill).")
        .def_readonly("image_size", &RebuildPlan::imageSize)
        .def_readonly("old_image_size", &RebuildPlan::oldImageSize)
        .def_readonly("free", &RebuildPlan::free, "Every free range, given or found.")
        .def_property_readonly(
            "warnings",
            [](const RebuildPlan& plan) {
                // Python gets the sentences alone; the order of the plan's warnings is kept.
                std::vector<std::string> texts;
                for (const Commands::RebuildWarning& warning : plan.warnings)
                    texts.push_back(warning.text);
                return texts;
            },
            "Every warning, one sentence each, in the order of the rows.")
        .def_readonly("rows", &RebuildPlan::rows, "One row for each block, in offset order.")
        .def_readonly("patches", &RebuildPlan::patches, "The changed bytes, in offset order.")
        .def_property_readonly(
            "moved",
            [](const RebuildPlan& plan) {
                // A selection of rows, not a separate list in the plan, so it keeps their offset
                // order. It is empty when each block stays where it is.
                std::vector<RebuildRow> moved;
                for (const RebuildRow& row : plan.rows)
                    if (row.placement == Commands::Placement::Moved)
                        moved.push_back(row);
                return moved;
            },
            "The rows of the blocks that move.")
        .def(
            "table",
            [](const RebuildPlan& plan, bool verbose) {
                // Grouped is the default, so a plan with many warnings of one kind stays readable;
                // the warnings property gives every one in any case.
                return Commands::RebuildTable(plan, verbose ? Commands::WarningDetail::Every
                                                            : Commands::WarningDetail::Grouped);
            },
            py::kw_only(), py::arg("verbose") = false,
            "The plan as korvane rebuild prints it: one line for each kind of warning, or with "
            "verbose=True (--verbose) every warning.")
        .def("json", &Commands::RebuildJson, "The plan as korvane rebuild --json prints it.");
}

// What find_pointers returns: the findings, and with hits=True the hits in no table in their
// fixed records, 36 bytes each.
struct FoundPointers {
    // Filled when the search returns, and then holds the manifest, the findings and, after a
    // write, what was recorded.
    Commands::PointersResult result;
    // Filled during the search by the callback that find_pointers installs for hits=True, and left
    // empty otherwise. The records are small because there can be very many such hits; a full
    // PointerHit is made from one only when Python asks.
    std::vector<Commands::StrayHitRecord> strays;
};

// A view of the hits in no table that keeps the findings alive.
struct StrayHits {
    // Shares ownership of the whole result, since making a hit needs the manifest beside the
    // records. A script may therefore keep stray_hits and drop the findings.
    std::shared_ptr<const FoundPointers> found;
};

// Registers what find_pointers returns: first the parts (hits, columns, entries, tables, unlisted
// targets, records), then the view of the stray hits, and last the PointerFindings that hands them
// out. These need Pointer, which DefineManifest registers.
void DefinePointerFindings(py::module_& module) {
    using Commands::PointerHit;
    using Commands::PointerTable;
    using Commands::RecordedFindings;
    using Commands::UnlistedTarget;

    // A hit is one place that may refer to a block. Whether it is sure is worked out from its
    // other properties by Sure on each access, and only sure hits are recorded with write=True.
    py::class_<PointerHit>(module, "PointerHit", "A place that holds a block's offset.")
        .def_readonly("block", &PointerHit::block, "The block's index in the manifest.")
        .def_readonly("pointer", &PointerHit::pointer)
        .def_readonly("table", &PointerHit::table, "The index of its table, None alone.")
        .def_readonly("inside_block", &PointerHit::insideBlock)
        .def_readonly("aligned", &PointerHit::aligned)
        .def_property_readonly("sure", &PointerHit::Sure,
                               "In a table chance cannot explain, outside every block: what "
                               "write records.");

    // A column describes a field once for the whole table: in each row it lies at the same
    // distance from that row's pointer.
    py::class_<Commands::FieldColumn>(module, "FieldColumn",
                                      "A field at one distance from the pointer in every row.")
        .def_readonly("distance", &Commands::FieldColumn::distance)
        .def_readonly("width", &Commands::FieldColumn::width)
        .def_readonly("big_endian", &Commands::FieldColumn::bigEndian)
        .def_readonly("base", &Commands::FieldColumn::base)
        .def_readonly("unit", &Commands::FieldColumn::unit)
        .def_property_readonly("holds", [](const Commands::FieldColumn& column) {
            return std::string(Commands::FieldHoldsName(column.holds));
        });

    // offset is where the entry stands in the image, target is the offset it points to, and block
    // names the manifest's block there, if there is one.
    py::class_<Commands::TableEntry>(module, "TableEntry", "One row of a pointer table.")
        .def_readonly("offset", &Commands::TableEntry::offset)
        .def_readonly("target", &Commands::TableEntry::target)
        .def_readonly("block", &Commands::TableEntry::block);

    // The entries share one width, byte order, base and unit, so these belong to the table. With a
    // stride of 8 and a first entry at 0x100, the fourth row's entry is at 0x118.
    py::class_<PointerTable>(module, "PointerTable",
                             "Entries at one stride, each holding (offset - base) / unit.")
        .def_readonly("stride", &PointerTable::stride)
        .def_readonly("width", &PointerTable::width)
        .def_readonly("big_endian", &PointerTable::bigEndian)
        .def_readonly("base", &PointerTable::base)
        .def_readonly("unit", &PointerTable::unit)
        .def_readonly("entries", &PointerTable::entries)
        .def_readonly("fields", &PointerTable::fields)
        .def_readonly("inside_block", &PointerTable::insideBlock)
        .def_property_readonly(
            "doubt",
            [](const PointerTable& table) {
                // An empty text means no doubt and becomes None, so that a script can test for
                // None.
                return table.doubt.empty() ? std::optional<std::string>() : table.doubt;
            },
            "Why chance may explain the table where it lies (nothing of it is recorded), or None.")
        .def_property_readonly("start", &PointerTable::Start)
        .def_property_readonly("end", &PointerTable::End);

    // table and entry are indices into the findings' tables and that table's entries. The recorded
    // sizes come from the row's fields, so they can be compared with the packed length found at
    // the target.
    py::class_<UnlistedTarget>(module, "UnlistedTarget",
                               "A table entry that points at no block of the manifest.")
        .def_readonly("table", &UnlistedTarget::table)
        .def_readonly("entry", &UnlistedTarget::entry)
        .def_readonly("offset", &UnlistedTarget::offset)
        .def_readonly("recorded_size", &UnlistedTarget::recordedSize)
        .def_readonly("recorded_packed", &UnlistedTarget::recordedPacked)
        .def_readonly("packed_length", &UnlistedTarget::packedLength)
        .def_readonly("verdict", &UnlistedTarget::verdict, "Why it is not taken, or \"\".");

    // Exists only after a search with write=True; the findings' recorded attribute is None
    // otherwise.
    py::class_<RecordedFindings>(module, "RecordedFindings",
                                 "What write recorded in the manifest, and what it left out.")
        .def_readonly("pointers", &RecordedFindings::pointers)
        .def_readonly("fields", &RecordedFindings::fields)
        .def_readonly("added_blocks", &RecordedFindings::addedBlocks)
        .def_readonly("left_out", &RecordedFindings::leftOut)
        .def_readonly("standing_alone", &RecordedFindings::standingAlone)
        .def("text", &Commands::RecordedText, "As korvane pointers --write prints it.");

    // Acts as a Python sequence through its length and its items. Python can also loop over it, by
    // asking for index 0, 1, 2 and so on until an IndexError.
    py::class_<StrayHits>(module, "StrayHits",
                          "The hits in no table, in offset order: each made only when asked for.")
        .def("__len__", [](const StrayHits& strays) { return strays.found->strays.size(); })
        .def("__getitem__", [](const StrayHits& strays, std::ptrdiff_t index) {
            // Made signed, so that it can be added to and compared with a negative index.
            const auto size = static_cast<std::ptrdiff_t>(strays.found->strays.size());
            // Counts from the end as Python lists do: with 5 hits, -1 becomes 4, while -6 becomes
            // -1 and is refused below.
            if (index < 0) {
                index += size;
            }
            // The IndexError is more than a check: it is also what ends a loop over the hits.
            if (index < 0 || index >= size) {
                throw py::index_error("stray hit index out of range");
            }
            // The record alone is not enough to make the full hit; the manifest it was found with
            // supplies the rest. Hits asked for twice are made twice.
            return strays.found->strays[static_cast<std::size_t>(index)].Hit(
                strays.found->result.manifest);
        });

    // Held by shared_ptr, so that stray_hits can take a share in it and not a copy of all its
    // records. The manifest attribute is converted anew on each access: a script that edits it has
    // to keep the manifest in a variable, as found.manifest read again shows none of the edits.
    py::class_<FoundPointers, std::shared_ptr<FoundPointers>>(
        module, "PointerFindings", "Where an image refers to the blocks of its manifest.")
        .def_property_readonly(
            "manifest",
            [](const FoundPointers& found) { return SharedManifest::Of(found.result.manifest); },
            "The manifest as read, or as written with write=True.")
        .def_property_readonly(
            "hits", [](const FoundPointers& found) { return found.result.findings.hits; },
            "The tables' entries, by block, the surest first.")
        .def_property_readonly(
            "stray_hits",
            [](const std::shared_ptr<const FoundPointers>& found) { return StrayHits{found}; },
            "With hits=True: the hits in no table, each made when asked for (else none).")
        .def_property_readonly(
            "stray_counts",
            [](const FoundPointers& found) {
                // Plain dicts, one for each combination of width, byte order, base, unit and the
                // two flags, with the number of hits of that kind. They are there without
                // hits=True too, when the hits themselves are only counted.
                py::list counts;
                for (const Commands::StrayCount& kind : found.result.findings.strays) {
                    py::dict count;
                    count["width"] = kind.width;
                    count["big_endian"] = kind.bigEndian;
                    count["base"] = kind.base;
                    count["unit"] = kind.unit;
                    count["inside_block"] = kind.insideBlock;
                    count["aligned"] = kind.aligned;
                    count["count"] = kind.count;
                    counts.append(count);
                }
                return counts;
            },
            "The hits in no table counted by kind and why, as dicts.")
        .def_property_readonly(
            "tables", [](const FoundPointers& found) { return found.result.findings.tables; })
        .def_property_readonly(
            "unlisted", [](const FoundPointers& found) { return found.result.findings.unlisted; })
        .def_property_readonly(
            "too_common",
            [](const FoundPointers& found) { return found.result.findings.tooCommon; })
        .def_property_readonly(
            "recorded", [](const FoundPointers& found) { return found.result.recorded; },
            "With write=True: what was recorded.")
        .def(
            "table",
            [](const FoundPointers& found) {
                // Takes the manifest along, since the findings refer to blocks by their index in
                // it.
                return Commands::PointersTable(found.result.manifest, found.result.findings);
            },
            "The findings as korvane pointers prints them.")
        .def(
            "json",
            [](const FoundPointers& found) {
                // Unlike the table, the JSON also takes what was recorded, which is None unless
                // the search was run with write=True.
                return Commands::PointersJson(found.result.manifest, found.result.findings,
                                              found.result.recorded);
            },
            "The findings as korvane pointers --json prints them.");
}

}  // namespace

// The one entry point of this binding. The manifest's classes come first because the findings use
// Pointer and Manifest, and the functions come last so that their signatures can name the classes
// they return.
void DefineImageCommands(py::module_& module) {
    DefineManifest(module);
    DefineRebuildPlan(module);
    DefinePointerFindings(module);

    // The keyword is from_ because from is a reserved word in Python. order, align and min_size go
    // through ScanOptionsOf, so a wrong word raises before a file is touched.
    module.def(
        "extract",
        [](const std::filesystem::path& image, const std::filesystem::path& folder,
           const std::string& order, const ScanAlign& align, std::uint32_t minSize,
           std::optional<std::filesystem::path> listed, bool pointers,
           const std::vector<std::int64_t>& bases, const std::vector<std::uint64_t>& units,
           bool force) {
            // Everything the command needs is copied into the request while the interpreter's lock
            // is held. bases and units count only with pointers=True; without it the request has
            // no pointer options at all.
            Commands::ExtractRequest request{
                .image = PathText(image),
                .folder = PathText(folder),
                .list = listed ? std::optional(PathText(*listed)) : std::nullopt,
                .scanOptions = ScanOptionsOf(order, align, minSize),
                .existing = Existing(force),
                .pointers =
                    pointers ? std::optional(PointerOptionsOf(bases, units)) : std::nullopt};
            // Declared outside the block below, so that the result is still there once the
            // interpreter's lock has been taken back.
            Commands::ExtractSummary summary;
            {
                // Unpacking an image may take long and uses no Python object, so other Python
                // threads run meanwhile. The lock comes back at the end of this block, also when
                // the command throws, before the error is translated.
                py::gil_scoped_release released;
                summary = Commands::ExtractImage(request);
            }
            return SharedManifest::Of(summary.manifest);
        },
        py::arg("image"), py::arg("folder"), py::kw_only(), py::arg("order") = "big",
        py::arg("align") = 1, py::arg("min_size") = Commands::DefaultScanMinSize,
        py::arg("from_") = py::none(), py::arg("pointers") = false,
        py::arg("bases") = std::vector<std::int64_t>{},
        py::arg("units") = std::vector<std::uint64_t>{}, py::arg("force") = false,
        "korvane extract: unpacks every block of the image file that a scan with order and align "
        "finds (align=\"auto\": the alignment nearly all the blocks found share) (or the blocks "
        "the manifest from_ lists) into folder, with manifest.json, and "
        "returns the manifest. pointers=True also finds and records the blocks' pointers and "
        "fields (trying bases and units besides the usual ones), as korvane pointers --write. "
        "force writes into a folder that is not empty. Nothing is written when anything fails.");

    module.def(
        "find_pointers",
        [](const std::filesystem::path& image, const std::filesystem::path& folder,
           const std::vector<std::int64_t>& bases, const std::vector<std::uint64_t>& units,
           bool write, bool hits) {
            // Created before the request because the callback below writes into it, and shared
            // because Python's findings and their stray hits will own it together.
            auto found = std::make_shared<FoundPointers>();
            Commands::PointersRequest request{.image = PathText(image),
                                              .folder = PathText(folder),
                                              .options = PointerOptionsOf(bases, units),
                                              .write = write};
            // Without a callback the search only counts the hits in no table, which spares the
            // memory for a record of each.
            if (hits) {
                // Capturing found by reference is enough, as the request does not outlive this
                // function. The callback is used while the interpreter's lock is released, so it
                // must not touch a Python object; it only adds to a C++ vector.
                request.strays = [&found](const Commands::StrayHit& stray) {
                    // The hit is reduced to its fixed record at once; StrayHits turns it back into
                    // a full hit later.
                    found->strays.push_back(Commands::StrayHitRecord::Of(stray));
                };
            }
            // Held to the end of the function: the return value is formed first, then the lock is
            // taken back, and only after that does pybind11 wrap the findings for Python.
            py::gil_scoped_release released;
            found->result = Commands::FindPointersInFolder(request);
            return found;
        },
        py::arg("image"), py::arg("folder"), py::kw_only(),
        py::arg("bases") = std::vector<std::int64_t>{},
        py::arg("units") = std::vector<std::uint64_t>{}, py::arg("write") = false,
        py::arg("hits") = false,
        "korvane pointers: where image refers to the blocks of folder's manifest (pointers, "
        "alone or in tables, and the fields of the tables' rows), trying bases and units besides "
        "the usual ones. write=True records what is sure in folder's manifest, as --write. "
        "hits=True keeps the hits in no table too (stray_hits; else only counted). Returns the "
        "findings.");

    // Everything after folder and output has to be named by the caller, so an option such as best
    // or grow cannot be set by its position.
    module.def(
        "rebuild",
        [](const std::filesystem::path& image, const std::filesystem::path& folder,
           std::optional<std::filesystem::path> output, bool best, const py::object& free,
           std::uint64_t freeMin, std::uint64_t align, bool grow, std::optional<std::uint8_t> fill,
           std::optional<std::filesystem::path> manifest,
           std::optional<std::filesystem::path> manifestOut, bool dryRun, bool force) {
            // A dry run writes nothing and so needs no output. Checked first, before the options
            // are read and long before any block is packed.
            if (!output && !dryRun)
                throw Commands::CommandError("rebuild needs an output unless dry_run=True");
            Commands::RebuildOptions options;
            options.best = best;
            // None stays an empty optional, so the rebuild can tell no fill byte from a fill byte
            // of 0. A number over 255 does not fit the argument's type, and pybind11 refuses it
            // with a TypeError before this code runs.
            options.fill = fill;
            options.align = align;
            options.freeMin = freeMin;
            options.grow = grow;
            // Reads Python objects and may raise Python errors, so it has to come before the
            // interpreter's lock is released.
            ReadFree(free, options);
            // The two paths are independent: a rebuild may read another manifest, write one for
            // its output, do both or neither. None becomes an empty string for either.
            const Commands::RebuildManifests manifests{
                manifest ? PathText(*manifest) : std::string(),
                manifestOut ? PathText(*manifestOut) : std::string()};
            // From here on only C++ values are used. free is a reference to the caller's object
            // and is not touched again, so its reference count does not change without the lock.
            py::gil_scoped_release released;
            // The plan comes back for a dry run as for a real one, so a script can look at the
            // rows and warnings first and then call again with an output.
            return Commands::RebuildFromFolder(PathText(image), PathText(folder),
                                               output ? PathText(*output) : std::string(), options,
                                               Existing(force), dryRun, {}, manifests);
        },
        py::arg("image"), py::arg("folder"), py::arg("output") = py::none(), py::kw_only(),
        py::arg("best") = false, py::arg("free") = py::tuple(),
        py::arg("free_min") = Commands::DefaultFreeMin, py::arg("align") = 1,
        py::arg("grow") = false, py::arg("fill") = py::none(), py::arg("manifest") = py::none(),
        py::arg("manifest_out") = py::none(), py::arg("dry_run") = false, py::arg("force") = false,
        "korvane rebuild: packs the edited blocks of folder again and writes a copy of image with "
        "them put back to output, moving those that outgrew their room into free space (the "
        "ranges (start, end) given, or \"auto\": what the image shows free, in ranges of at "
        "least free_min bytes) at multiples of align, after the image's end with grow, and "
        "rewriting their pointers. manifest is read instead of folder's manifest.json; "
        "manifest_out receives the output's manifest. Returns the plan; dry_run=True plans and "
        "writes nothing. force replaces an existing output. The output is read back and checked "
        "before it is kept; nothing is written when anything fails.");
}

}  // namespace KorvanePython
