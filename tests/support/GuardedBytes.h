// A copy of some bytes whose last byte is the last before a page that may not be read: a read of
// even one byte past their end stops the test with a fault, where it would otherwise read whatever
// lies after them in memory.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>

namespace TestSupport {

class GuardedBytes {
public:
    explicit GuardedBytes(std::span<const std::uint8_t> bytes) {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t readable = (bytes.size() + page - 1) / page * page;
        length_ = readable + page;
        void* mapped =
            ::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            throw std::runtime_error("mmap failed");
        }
        mapping_ = static_cast<std::uint8_t*>(mapped);
        if (::mprotect(mapping_ + readable, page, PROT_NONE) != 0) {
            ::munmap(mapping_, length_);
            throw std::runtime_error("mprotect failed");
        }
        std::uint8_t* start = mapping_ + readable - bytes.size();
        if (!bytes.empty()) {
            std::memcpy(start, bytes.data(), bytes.size());
        }
        bytes_ = {start, bytes.size()};
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    ~GuardedBytes() { ::munmap(mapping_, length_); }

    std::span<const std::uint8_t> Bytes() const { return bytes_; }

private:
    std::uint8_t* mapping_ = nullptr;
    std::size_t length_ = 0;
    std::span<const std::uint8_t> bytes_;
};

}  // namespace TestSupport
