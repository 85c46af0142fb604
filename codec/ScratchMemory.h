// Working memory that lives as long as its owner: the packer's, kept per thread. Internal to
// codec/.
#pragma once

#include <cstddef>
#include <memory>

namespace LZSS {

// One zeroed block, every page of it touched when it is made, so that its owner's work takes no
// page fault later: the faults are paid once, on a thread's first pack, and never again.
class ScratchMemory {
public:
    explicit ScratchMemory(std::size_t bytes);
    ScratchMemory(const ScratchMemory&) = delete;
    ScratchMemory& operator=(const ScratchMemory&) = delete;

    std::byte* Data() const noexcept { return bytes_.get(); }

private:
    std::unique_ptr<std::byte[]> bytes_;
};

// Lays arrays out one after another in one block, each at the alignment of its type. With no
// block it only counts: run it once without to learn the size, then over a block of that size.
class ScratchCarver {
public:
    explicit ScratchCarver(std::byte* block) noexcept : block_(block) {}

    // Room for count items of T (trivial types only): the next bytes of the block, or null when
    // only counting.
    template <typename T>
    T* Take(std::size_t count) noexcept {
        used_ = (used_ + alignof(T) - 1) / alignof(T) * alignof(T);
        T* room = block_ != nullptr ? reinterpret_cast<T*>(block_ + used_) : nullptr;
        used_ += count * sizeof(T);
        return room;
    }
    std::size_t Used() const noexcept { return used_; }

private:
    std::byte* block_;
    std::size_t used_ = 0;
};

}  // namespace LZSS
