// An output that keeps what is written to it in memory, for tests of what a command writes.
#pragma once

#include "platform/Streams.h"

#include <cstdint>
#include <span>
#include <vector>

namespace TestSupport {

class MemoryOutput final : public Platform::OutputStream {
public:
    void WriteExactly(std::span<const std::uint8_t> more) override {
        bytes.insert(bytes.end(), more.begin(), more.end());
    }
    void Commit() override {}
    std::vector<std::uint8_t> bytes;
};

}  // namespace TestSupport
