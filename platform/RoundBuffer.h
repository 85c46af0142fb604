// The memory a round of reading goes into: tens of MiB that each pass fills anew.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

namespace Platform {

// length bytes, left uninitialised (the reading overwrites them, so clearing them first would
// only cost time), and asked to be backed by huge pages where the system lends them on request:
// a round's buffer is touched from end to end, and a fault for every 4 KiB page of it cost a
// quarter of a scan of a 64 MiB image. Pages a small input never reaches still cost no memory.
class RoundBuffer {
public:
    explicit RoundBuffer(std::size_t length);

    std::span<std::uint8_t> Bytes() const noexcept { return {bytes_.get(), length_}; }

private:
    struct Free {
        void operator()(std::uint8_t* bytes) const noexcept { std::free(bytes); }
    };
    std::unique_ptr<std::uint8_t[], Free> bytes_;
    std::size_t length_;
};

}  // namespace Platform
