// The Python module korvane: the codec, the inspector and the image scan over any buffer. Each
// function reads the caller's buffer in place (never a copy of all of it) and lets other Python
// threads run while the codec works.
#include "codec/Inspect.h"
#include "codec/LZSS.h"
#include "commands/BlockAt.h"
#include "commands/CommandError.h"
#include "commands/Scan.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// The bytes of a Python buffer (bytes, bytearray, memoryview, mmap, ...), held for the lifetime
// of the view. Anything else is refused with the TypeError Python gives for it.
class BufferView {
public:
    explicit BufferView(const py::handle& object) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0)
            throw py::error_already_set();
    }
    ~BufferView() { PyBuffer_Release(&view_); }
    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;

    std::span<const std::uint8_t> Bytes() const {
        return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
    }

private:
    Py_buffer view_{};
};

// The layout a block is read with: size None means a size header, a number the size of a block
// without one. A size beyond 32 bits stays one the codec refuses as over its limit.
LZSS::BlockLayout ReadLayout(std::optional<std::int64_t> size, bool bigEndian) {
    if (size && *size < 0)
        throw Commands::CommandError("an unpacked size cannot be negative: " +
                                     std::to_string(*size));
    const auto told = static_cast<std::uint32_t>(
        std::min<std::int64_t>(size.value_or(0), std::numeric_limits<std::uint32_t>::max()));
    return {.noSizeHeader = size.has_value(), .bigEndian = bigEndian, .unpackedSize = told};
}

// The bytes of image from offset on, as the image commands check an offset.
std::span<const std::uint8_t> From(std::span<const std::uint8_t> image, std::int64_t offset) {
    Commands::CheckOffset(offset, static_cast<std::int64_t>(image.size()));
    return image.subspan(static_cast<std::size_t>(offset));
}

py::bytes BytesOf(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A block as Python sees it: where it is, what it unpacks to, what it is made of and what, if
// anything, is wrong with it.
struct Block {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t packed = 0;
    std::uint32_t literals = 0;
    std::optional<std::string> fault;

    Block(std::uint64_t at, const LZSS::BlockReport& report)
        : offset(at),
          size(report.unpackedSize),
          packed(report.packedLength),
          literals(report.literalCount) {
        if (!report.WellFormed())
            fault = LZSS::FaultText(report);
    }
    std::uint64_t End() const { return offset + packed; }
    bool WellFormed() const { return !fault; }
    std::string Repr() const {
        std::string text = "Block(offset=" + std::to_string(offset) +
                           ", size=" + std::to_string(size) + ", packed=" + std::to_string(packed) +
                           ", literals=" + std::to_string(literals);
        return text + (fault ? ", fault=" + py::repr(py::str(*fault)).cast<std::string>() : "") +
               ")";
    }
};

// Every well-formed block with a size header in image, in offset order, on every core. The one
// place the module calls the image scan.
std::vector<Block> ScanBlocks(std::span<const std::uint8_t> image, bool bigEndian,
                              std::uint32_t minSize) {
    const Commands::ScanOptions options{
        .orders = bigEndian ? Commands::ScanOrders::Big : Commands::ScanOrders::Little,
        .minSize = minSize,
        .align = 1,
        .workers = 0};
    const LZSS::BlockLayout layout{.noSizeHeader = false, .bigEndian = bigEndian};
    std::vector<Block> blocks;
    for (const Commands::FoundBlock& found : Commands::ScanImage(image, options))
        blocks.emplace_back(found.offset, LZSS::InspectBlock(image.subspan(found.offset), layout));
    return blocks;
}

// Raises the module's exception class name with message, and position when given.
void Raise(const char* name, const char* message, std::optional<std::uint32_t> position = {}) {
    const py::object type = py::module_::import("korvane").attr(name);
    py::object error = type(message);
    if (position)
        error.attr("position") = *position;
    PyErr_SetObject(type.ptr(), error.ptr());
}

void TranslateErrors(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const LZSS::CorruptBlockError& error) {
        Raise("CorruptBlockError", error.what(), error.Position());
    } catch (const LZSS::LimitError& error) {
        Raise("LimitError", error.what());
    } catch (const LZSS::CodecError& error) {
        Raise("Error", error.what());
    } catch (const Commands::CommandError& error) {
        Raise("Error", error.what());
    }
}

py::object NewError(py::module_& module, const char* name, PyObject* base, const char* doc) {
    const std::string qualified = std::string("korvane.") + name;
    auto type = py::reinterpret_steal<py::object>(
        PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr));
    if (!type)
        throw py::error_already_set();
    module.add_object(name, type);
    return type;
}

}  // namespace

PYBIND11_MODULE(korvane, module) {
    module.doc() = "Korvane block codec: pack, unpack, inspect and scan for blocks in any buffer.";
    module.attr("__version__") = KORVANE_VERSION;
    module.attr("MAX_UNPACKED_SIZE") = LZSS::MaxUnpackedSize;

    const py::object error = NewError(module, "Error", PyExc_ValueError,
                                      "A failure of the codec or a request it refuses.");
    NewError(module, "LimitError", error.ptr(),
             "The data or a size is over the block format's limits.");
    NewError(module, "CorruptBlockError", error.ptr(),
             "The block breaks the format; .position is the unpacked position where decoding "
             "stopped.");
    py::register_exception_translator(TranslateErrors);

    py::class_<Block>(module, "Block", "A block found in a buffer, well formed or not.")
        .def_readonly("offset", &Block::offset, "Offset of the block's first byte.")
        .def_readonly("size", &Block::size, "Unpacked size.")
        .def_readonly("packed", &Block::packed,
                      "Packed length (for a faulty block: how far the reader got).")
        .def_property_readonly("end", &Block::End, "Offset just past the block.")
        .def_readonly("literals", &Block::literals, "Bytes in the literal area.")
        .def_property_readonly("well_formed", &Block::WellFormed,
                               "True when the block is exactly what a careful packer writes.")
        .def_readonly("fault", &Block::fault, "None, or what is wrong and where.")
        .def("__repr__", &Block::Repr);

    module.def(
        "pack",
        [](const py::object& data, bool sizeHeader, bool bigEndian, bool best) {
            const BufferView input(data);
            LZSS::ByteArray block;
            {
                py::gil_scoped_release released;
                block =
                    LZSS::Pack(input.Bytes(), {.noSizeHeader = !sizeHeader, .bigEndian = bigEndian},
                               best ? LZSS::Parse::Optimal : LZSS::Parse::Greedy);
            }
            return BytesOf(block);
        },
        py::arg("data"), py::kw_only(), py::arg("size_header") = true, py::arg("big_endian") = true,
        py::arg("best") = false,
        "Packs data (any buffer of at most 65535 bytes) into one block. best gives the smallest "
        "block instead of the standard one. Raises LimitError when the data cannot be a block.");

    module.def(
        "unpack",
        [](const py::object& data, std::int64_t offset, std::optional<std::int64_t> size,
           bool bigEndian) {
            const BufferView input(data);
            const auto layout = ReadLayout(size, bigEndian);
            const auto block = From(input.Bytes(), offset);
            LZSS::ByteArray unpacked(
                size ? std::min<std::size_t>(layout.unpackedSize, LZSS::MaxUnpackedSize)
                     : LZSS::MaxUnpackedSize);
            LZSS::UnpackResult result{};
            {
                py::gil_scoped_release released;
                result = LZSS::Unpack(block, unpacked, layout);
            }
            return BytesOf(std::span(unpacked).first(result.size));
        },
        py::arg("data"), py::kw_only(), py::arg("offset") = 0, py::arg("size") = py::none(),
        py::arg("big_endian") = true,
        "Unpacks the block at offset of data (any buffer). size=None reads the block's size "
        "header; size=N reads a block without one that unpacks to N bytes. Raises "
        "CorruptBlockError for a block that breaks the format.");

    module.def(
        "inspect",
        [](const py::object& data, std::int64_t offset, std::optional<std::int64_t> size,
           bool bigEndian) {
            const BufferView input(data);
            const auto layout = ReadLayout(size, bigEndian);
            const auto block = From(input.Bytes(), offset);
            py::gil_scoped_release released;
            return Block(static_cast<std::uint64_t>(offset), LZSS::InspectBlock(block, layout));
        },
        py::arg("data"), py::kw_only(), py::arg("offset") = 0, py::arg("size") = py::none(),
        py::arg("big_endian") = true,
        "Inspects the block at offset of data without unpacking it: its sizes, and whether it is "
        "well formed (fault None) or what is wrong with it.");

    module.def(
        "scan",
        [](const py::object& data, bool bigEndian, std::uint32_t minSize) {
            const BufferView input(data);
            py::gil_scoped_release released;
            return ScanBlocks(input.Bytes(), bigEndian, minSize);
        },
        py::arg("data"), py::kw_only(), py::arg("big_endian") = true,
        py::arg("min_size") = Commands::DefaultScanMinSize,
        "Every well-formed block with a size header in data (any buffer, such as an mmap of an "
        "image), unpacking to at least min_size bytes, in offset order. Uses every core.");
}
