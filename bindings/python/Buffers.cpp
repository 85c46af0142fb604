/*
 * Opens Python buffers for reading and checks the sizes and offsets that come with them. Python's
 * own buffer errors become a TypeError about the data argument, and numbers out of range become
 * the commands' errors before they are narrowed to the codec's types.
 */
#include "bindings/python/Buffers.h"

#include "codec/BlockFields.h"
#include "commands/common/CommandError.h"
#include "commands/common/Sentences.h"

#include <string>

namespace py = pybind11;

namespace KorvanePython {

BufferView::BufferView(const py::handle& object) {
    // On failure no buffer is held, and since the constructor then throws, the destructor does not
    // release one.
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) == 0)
        return;
    // A buffer that cannot be read as one run of bytes is as unfit as an object without one.
    const std::string type = Py_TYPE(object.ptr())->tp_name;
    if (PyErr_ExceptionMatches(PyExc_BufferError)) {
        PyErr_Clear();
        throw py::type_error("data: a contiguous buffer is required, not a " + type +
                             " whose bytes are not in one run");
    }
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_Clear();
        throw py::type_error(
            "data: a buffer (bytes, bytearray, memoryview, mmap, ...) is "
            "required, not a " +
            type);
    }
    throw py::error_already_set();
}

BufferView::~BufferView() { PyBuffer_Release(&view_); }

LZSS::BlockLayout ReadLayout(std::optional<std::int64_t> size, bool bigEndian) {
    if (size && *size < 0)
        throw Commands::CommandError("an unpacked size cannot be negative: " +
                                     std::to_string(*size));
    // Checked at 64 bits, before the cast below: 2**32 + 6 would otherwise pass as 6.
    if (size)
        LZSS::Bits::RequireUnpackableSize(static_cast<std::uint64_t>(*size));
    // A size of 0 still means a block without a header; only None means one with it.
    return {.noSizeHeader = size.has_value(),
            .bigEndian = bigEndian,
            .unpackedSize = static_cast<std::uint32_t>(size.value_or(0))};
}

std::span<const std::uint8_t> From(std::span<const std::uint8_t> buffer, std::int64_t offset) {
    if (offset < 0)
        throw Commands::CommandError(Commands::OffsetBeforeStartText(offset, "buffer"));
    // An offset equal to the size is refused too, so an empty buffer has no valid offset.
    if (static_cast<std::uint64_t>(offset) >= buffer.size())
        throw Commands::CommandError(Commands::OffsetPastEndText(static_cast<std::uint64_t>(offset),
                                                                 buffer.size(), "buffer"));
    return buffer.subspan(static_cast<std::size_t>(offset));
}

py::bytes BytesOf(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace KorvanePython
