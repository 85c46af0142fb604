#include "platform/RoundBuffer.h"

#include <new>
#include <sys/mman.h>

namespace Platform {

namespace {

// The size of a huge page on x86-64 and most 64-bit Arm systems; where it differs, the advice
// below covers fewer pages and changes nothing else.
constexpr std::size_t HugePage = std::size_t{2} << 20;

std::uint8_t* Allocate(std::size_t length) {
    const std::size_t rounded = (length + HugePage - 1) / HugePage * HugePage;
    void* bytes = std::aligned_alloc(HugePage, rounded == 0 ? HugePage : rounded);
    if (bytes == nullptr) {
        throw std::bad_alloc();
    }
    // Only advice: where the system has no huge pages to lend, the buffer is made of small ones.
    ::madvise(bytes, rounded, MADV_HUGEPAGE);
    return static_cast<std::uint8_t*>(bytes);
}

}  // namespace

RoundBuffer::RoundBuffer(std::size_t length) : bytes_(Allocate(length)), length_(length) {}

}  // namespace Platform
