/*
 * Computes SHA-256 through libcrypto's EVP calls, either in one go or over pieces fed to a
 * context. Both ways end in DigestHex, and a failing library call becomes a CommandError through
 * DigestFailed.
 */
#include "commands/image/Digest.h"

#include "commands/common/CommandError.h"

#include <openssl/evp.h>

#include <array>

namespace Commands {

namespace {

[[noreturn]] void DigestFailed() { throw CommandError("SHA-256 could not be computed"); }

std::string DigestHex(const std::array<unsigned char, EVP_MAX_MD_SIZE>& digest,
                      unsigned int length) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    // Only the first length bytes hold the digest, as the array is sized for the longest one EVP
    // supports. The high half of a byte goes first: 0xA7 gives "a7".
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(Digits[digest[i] >> 4]);
        text.push_back(Digits[digest[i] & 0x0F]);
    }
    return text;
}

}  // namespace

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
        1) {
        DigestFailed();
    }
    return DigestHex(digest, length);
}

Sha256::Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    // If this throws, the destructor does not run, but context_ is already built and still frees
    // its context.
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
        DigestFailed();
    }
}

Sha256::~Sha256() = default;

void Sha256::Add(std::span<const std::uint8_t> bytes) {
    if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) {
        DigestFailed();
    }
}

std::string Sha256::Hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // Finalising ends the context's use, so neither Add nor a second Hex may follow.
    if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1) {
        DigestFailed();
    }
    return DigestHex(digest, length);
}

}  // namespace Commands
