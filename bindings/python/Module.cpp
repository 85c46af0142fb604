// The Python module korvane: the codec, the inspector, the image scan over any buffer, and the
// whole-image commands. Each function reads the caller's buffer in place (never a copy of all of
// it) and lets other Python threads run while the codec or a command works.
#include "bindings/python/Block.h"
#include "bindings/python/BlockScan.h"
#include "bindings/python/Buffers.h"
#include "bindings/python/Errors.h"
#include "bindings/python/Images.h"
#include "commands/scan/Scan.h"
#include "korvane/Inspect.h"
#include "korvane/LZSS.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace py = pybind11;
using namespace KorvanePython;

namespace {

// The block read strictly, as korvane unpack reads it: refused with the inspector's verdict
// unless it is well formed.
LZSS::ByteArray UnpackStrictly(std::span<const std::uint8_t> block, std::uint64_t offset,
                               const LZSS::BlockLayout& layout) {
    // Inspection comes first because it yields both numbers the unpacking below needs, the exact
    // unpacked size and the packed length, and because a refused block must throw before any
    // output is allocated.
    const LZSS::BlockReport report = LZSS::InspectBlock(block, layout);
    if (!report.WellFormed())
        throw MalformedBlockError(offset, report);
    LZSS::ByteArray data(report.unpackedSize);
    // The span handed in may run on past the block, so it is cut to the length the inspector
    // measured: with 1000 bytes in the span and a packedLength of 40, Unpack sees only the first
    // 40.
    LZSS::Unpack(block.first(report.packedLength), data, layout);
    return data;
}

// The block read as far as its bytes go, forgiving what does not change the data.
LZSS::ByteArray UnpackLeniently(std::span<const std::uint8_t> block,
                                const LZSS::BlockLayout& layout) {
    // With a size header the size isn't known before Unpack reads it, so the buffer takes the
    // largest size a block can have. Without one the layout carries the size: size=300 gives a
    // buffer of 300 bytes.
    LZSS::ByteArray data(layout.noSizeHeader ? layout.unpackedSize : LZSS::MaxUnpackedSize);
    // Unpack runs first, as the argument of resize, and fills the full-sized buffer; resize then
    // drops the tail it did not reach, so a block that ends early returns only the bytes it
    // produced.
    data.resize(LZSS::Unpack(block, data, layout).size);
    return data;
}

// The next block of a scan, waiting without the interpreter's lock and answering Ctrl-C.
Block NextFound(BlockScan& scan) {
    // The longest single wait, and so roughly how long Ctrl-C can go unnoticed while no block
    // turns up.
    constexpr std::chrono::milliseconds SignalInterval{100};
    std::optional<Block> next;
    for (;;) {
        BlockScan::Outcome outcome{};
        {
            // The inner braces end the release before the outcome is looked at: the throws and
            // PyErr_CheckSignals below need the lock held again. Nothing inside the braces may
            // touch a Python object.
            py::gil_scoped_release released;
            outcome = scan.Next(next, SignalInterval);
        }
        if (outcome == BlockScan::Outcome::Found)
            return std::move(*next);
        // pybind11 turns this into StopIteration, which ends the caller's for loop normally.
        if (outcome == BlockScan::Outcome::Finished)
            throw py::stop_iteration();
        // Reached when the wait brought neither a block nor the end. Python only notes a signal
        // when it arrives; this call runs its handler, and a nonzero result means the handler
        // raised, usually KeyboardInterrupt. error_already_set carries that exception to the
        // caller; otherwise the loop waits again.
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
    }
}

void DefineBlock(py::module_& module) {
    // No constructor is bound, so Python code gets a Block only from inspect or a scan, and every
    // field is read-only.
    py::class_<Block>(module, "Block", "A block found in a buffer, well formed or not.")
        .def_readonly("offset", &Block::offset, "Offset of the block's first byte.")
        .def_readonly("size_header", &Block::sizeHeader, "True when the block has a size field.")
        .def_readonly("big_endian", &Block::bigEndian, "The byte order of its header fields.")
        .def_readonly("size", &Block::size, "Unpacked size.")
        .def_readonly("packed", &Block::packed,
                      "Packed length (for a faulty block: how far the reader got).")
        .def_property_readonly("end", &Block::End, "Offset just past the block.")
        .def_readonly("literals", &Block::literals, "Bytes in the literal area.")
        .def_property_readonly("well_formed", &Block::WellFormed,
                               "True when the block is exactly what a careful packer writes.")
        .def_readonly("fault", &Block::fault, "None, or what is wrong and where.")
        .def("__repr__", &Block::Repr);

    // __iter__ hands back the same object, so a scan is a single pass: a second for loop carries
    // on where the first stopped instead of starting over.
    py::class_<BlockScan>(module, "BlockScan",
                          "The blocks of a scan, in offset order, as they are found.")
        .def("__iter__", [](BlockScan& scan) -> BlockScan& { return scan; })
        .def("__next__", &NextFound);
}

}  // namespace

PYBIND11_MODULE(korvane, module) {
    module.doc() =
        "Korvane block codec: pack, unpack, inspect and scan for blocks in any buffer; "
        "extract and rebuild whole images.";
    module.attr("__version__") = KORVANE_VERSION;
    module.attr("MAX_UNPACKED_SIZE") = LZSS::MaxUnpackedSize;

    // The classes are registered before the functions below that take or return them, so that
    // pybind11 can write their Python names into the signatures it generates.
    DefineErrors(module);
    DefineBlock(module);
    DefineImageCommands(module);

    module.def(
        "pack",
        [](const py::object& data, bool sizeHeader, bool bigEndian, bool best) {
            // The view is made before the lock is released and outlives the inner braces, so it is
            // both set up and torn down with the lock held.
            const BufferView input(data);
            LZSS::ByteArray block;
            {
                py::gil_scoped_release released;
                // size_header is inverted on its way into the layout: the defaults give
                // noSizeHeader=false, bigEndian=true and the greedy parse.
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
        [](const py::object& data, const Block* found, std::int64_t offset,
           std::optional<std::int64_t> size, bool bigEndian, bool lenient) {
            const BufferView input(data);
            // found is null when block is None. When a Block is given, its own layout and offset
            // win, and the offset, size and big_endian arguments are ignored without an error.
            const auto layout = found ? found->Layout() : ReadLayout(size, bigEndian);
            const std::int64_t at = found ? static_cast<std::int64_t>(found->offset) : offset;
            const auto block = From(input.Bytes(), at);
            LZSS::ByteArray unpacked;
            {
                // UnpackStrictly may throw while the lock is released. Unwinding destroys released
                // first, which takes the lock back before pybind11 turns the exception into a
                // Python one.
                py::gil_scoped_release released;
                // The strict path also gets the offset, since its error has to name a place in the
                // whole buffer, while block starts at that offset.
                unpacked = lenient ? UnpackLeniently(block, layout)
                                   : UnpackStrictly(block, static_cast<std::uint64_t>(at), layout);
            }
            return BytesOf(unpacked);
        },
        py::arg("data"), py::arg("block") = py::none(), py::kw_only(), py::arg("offset") = 0,
        py::arg("size") = py::none(), py::arg("big_endian") = true, py::arg("lenient") = false,
        "Unpacks the block at offset of data (any buffer), or the Block a scan or inspect gave, "
        "with its offset and layout. size=None reads the block's size header; size=N reads a "
        "block without one that unpacks to N bytes. As korvane unpack, refuses a block that is "
        "not well formed with CorruptBlockError (the inspector's verdict, .fault and .position); "
        "lenient=True unpacks it as far as its bytes go.");

    module.def(
        "inspect",
        [](const py::object& data, std::int64_t offset, std::optional<std::int64_t> size,
           bool bigEndian) {
            const BufferView input(data);
            const auto layout = ReadLayout(size, bigEndian);
            const auto block = From(input.Bytes(), offset);
            // This release lasts to the end of the lambda, so the Block is built without the lock
            // and its constructor must not use Python. Locals are destroyed in reverse order:
            // released goes before input, so the lock is back when the view is torn down, and
            // pybind11 converts the result after that.
            py::gil_scoped_release released;
            // A faulty block is not an exception here, unlike in a strict unpack: the report goes
            // into the Block, where fault and well_formed show it.
            return Block(static_cast<std::uint64_t>(offset), layout,
                         LZSS::InspectBlock(block, layout));
        },
        py::arg("data"), py::kw_only(), py::arg("offset") = 0, py::arg("size") = py::none(),
        py::arg("big_endian") = true,
        "Inspects the block at offset of data without unpacking it: its sizes, and whether it is "
        "well formed (fault None) or what is wrong with it.");

    module.def(
        "scan",
        [](const py::object& data, const std::string& order, const ScanAlign& align,
           std::uint32_t minSize) {
            // The scan outlives this call, so it is given the Python object itself and not a view
            // local to the lambda. The unique_ptr passes ownership to Python, and the blocks are
            // then drawn one by one through __next__.
            return std::make_unique<BlockScan>(data, ScanOptionsOf(order, align, minSize));
        },
        py::arg("data"), py::kw_only(), py::arg("order") = "big", py::arg("align") = 1,
        py::arg("min_size") = Commands::DefaultScanMinSize,
        "Every well-formed block with a size header in data (any buffer, such as an mmap of an "
        "image) unpacking to at least min_size bytes, at the offsets align divides, in offset "
        "order, yielded as it is found; align=\"auto\" keeps those at the alignment nearly all "
        "of the blocks found share, yielded once the whole of data is scanned. order is \"big\", "
        "\"little\" or \"both\" (at one offset a "
        "big-endian block before a little-endian one). Uses every core, without the "
        "interpreter's lock.");
}
