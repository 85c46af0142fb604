// ScratchMemory: a large block is anonymous memory aligned to huge pages and marked for them (on
// Linux); a small one, or any elsewhere or under AddressSanitizer, is zeroed heap memory.
#include "codec/ScratchMemory.h"

#include <cstdint>
#include <new>

// Under AddressSanitizer the block comes from the heap, where the sanitizer sees its bounds.
#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_SCRATCH_ON_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_SCRATCH_ON_HEAP 1
#endif
#endif

#if defined(__linux__) && !defined(KORVANE_SCRATCH_ON_HEAP)
#define KORVANE_SCRATCH_MAPPED 1
#include <sys/mman.h>
#endif

namespace LZSS {

#ifdef KORVANE_SCRATCH_MAPPED

namespace {

// A huge page of x86-64 and of most arm64 kernels. A block of at least a quarter of one is given
// whole huge pages; a smaller one would waste most of its page, and is mostly an index or a parse
// for one small input, made and dropped again at once.
constexpr std::size_t HugePage = std::size_t{2} << 20;
constexpr std::size_t SmallPage = 4096;

}  // namespace

#endif

struct ScratchMemory::Mapping {
    std::unique_ptr<std::byte[]> heap;
    void* start = nullptr;  // of a mapping, when there is one
    std::size_t length = 0;

    Mapping() = default;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() {
#ifdef KORVANE_SCRATCH_MAPPED
        if (start != nullptr) {
            munmap(start, length);
        }
#endif
    }
};

ScratchMemory::ScratchMemory(std::size_t bytes) : mapping_(std::make_unique<Mapping>()) {
#ifdef KORVANE_SCRATCH_MAPPED
    if (bytes >= HugePage / 4) {
        const std::size_t rounded = (bytes + HugePage - 1) / HugePage * HugePage;
        const std::size_t length = rounded + HugePage;  // room to start at a huge page
        void* start =
            mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (start == MAP_FAILED) {
            throw std::bad_alloc();
        }
        mapping_->start = start;
        mapping_->length = length;
        const auto address = reinterpret_cast<std::uintptr_t>(start);
        data_ = static_cast<std::byte*>(start) + (HugePage - address % HugePage) % HugePage;
        // Only a hint: without huge pages the block works the same in small ones.
        madvise(data_, rounded, MADV_HUGEPAGE);
        for (std::size_t at = 0; at < rounded; at += SmallPage) {
            data_[at] = std::byte{0};  // the kernel zeroed it; this touches it
        }
        return;
    }
#endif
    mapping_->heap = std::make_unique<std::byte[]>(bytes);  // zeroed, so touched
    data_ = mapping_->heap.get();
}

ScratchMemory::~ScratchMemory() = default;

}  // namespace LZSS
