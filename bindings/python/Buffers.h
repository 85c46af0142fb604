// The module's reading of Python buffers and of offsets and sizes given for them.
#pragma once

#include "korvane/LZSS.h"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <span>

namespace KorvanePython {

// The bytes of a Python buffer (bytes, bytearray, memoryview, mmap, ...), held for the lifetime
// of the view: the data argument of the module's functions. Anything else, a buffer that is not
// contiguous among them, is refused with a TypeError naming data.
class BufferView {
public:
    explicit BufferView(const pybind11::handle& object);
    ~BufferView();
    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;

    std::span<const std::uint8_t> Bytes() const {
        return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
    }

private:
    Py_buffer view_{};
};

// The layout a block is read with: size None means a size header, a number the size of a block
// without one. Throws CommandError for a negative size and LimitError for one over the limit.
LZSS::BlockLayout ReadLayout(std::optional<std::int64_t> size, bool bigEndian);

// The bytes of buffer from offset on. Throws CommandError when offset lies outside it.
std::span<const std::uint8_t> From(std::span<const std::uint8_t> buffer, std::int64_t offset);

pybind11::bytes BytesOf(std::span<const std::uint8_t> bytes);

}  // namespace KorvanePython
