// The digest by which a manifest recognises its image and each block's file as extracted.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

// libcrypto's digest context (EVP_MD_CTX), named here without its header.
struct evp_md_ctx_st;

namespace Commands {

// The SHA-256 of bytes as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

// The SHA-256 of bytes given in pieces, for an image read in rounds.
class Sha256 {
public:
    Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    ~Sha256();

    void Add(std::span<const std::uint8_t> bytes);
    // The digest of everything added, as Sha256Hex gives it; once.
    std::string Hex();

private:
    std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> context_;
};

}  // namespace Commands
