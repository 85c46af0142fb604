// The digest by which a manifest recognises its image and each block's file as extracted.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace Commands {

// The SHA-256 of bytes as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

// The SHA-256 of bytes given in pieces, in order: for an image read in rounds, hashed as it is
// read instead of in a pass of its own. libcrypto uses the processor's SHA instructions where it
// has them.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void Add(std::span<const std::uint8_t> bytes);
    // The digest of everything added, as Sha256Hex gives it; once.
    std::string Hex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace Commands
