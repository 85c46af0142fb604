/*
 * Computes SHA-256 through libcrypto's EVP calls, over one span or over pieces added in turn, and
 * gives it as text. Both ways end in HexText, and a libcrypto failure throws CommandError through
 * Fail.
 */
#include "commands/Digest.h"

#include "commands/CommandError.h"

#include <openssl/evp.h>

#include <array>

namespace Commands {

namespace {

[[noreturn]] void Fail() { throw CommandError("SHA-256 could not be computed"); }

std::string HexText(std::span<const unsigned char> digest) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const unsigned char byte : digest) {
        // The high four bits go first, so 0xA3 becomes "a3".
        text.push_back(Digits[byte >> 4]);
        text.push_back(Digits[byte & 0x0F]);
    }
    return text;
}

}  // namespace

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
        1) {
        Fail();
    }
    // Only the 32 bytes that length reports are digest; the buffer has room for longer ones.
    return HexText(std::span(digest).first(length));
}

struct Sha256Stream::Context {
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> digest{EVP_MD_CTX_new()};
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {
    // EVP_MD_CTX_new gives null when it cannot allocate, so that is tested before the context is
    // used.
    if (!context_->digest ||
        EVP_DigestInit_ex(context_->digest.get(), EVP_sha256(), nullptr) != 1) {
        Fail();
    }
}

// Defined here because unique_ptr can delete Context only where that type is complete.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::Add(std::span<const std::uint8_t> bytes) {
    if (EVP_DigestUpdate(context_->digest.get(), bytes.data(), bytes.size()) != 1) {
        Fail();
    }
}

std::string Sha256Stream::Hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // Finalising ends the context: it takes no more bytes without a new init.
    if (EVP_DigestFinal_ex(context_->digest.get(), digest.data(), &length) != 1) {
        Fail();
    }
    return HexText(std::span(digest).first(length));
}

}  // namespace Commands
