/*
 * Computes SHA-256 through OpenSSL's EVP interface, for bytes fed in pieces, for an open file, and
 * for `ReadDigest` through a small adapter. The constructor starts the digest, `update` may follow
 * any number of times, and `finishHex` ends it.
 */
#include "models/Sha256.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

namespace quorlane {

struct Sha256::Context {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    // If this throws, the already built `context_` is still destroyed and frees the OpenSSL
    // context; freeing a null one does nothing.
    if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

// Defined here because the unique_ptr needs the complete `Context` to delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(context_->md, bytes.data(), bytes.size());
}

std::string Sha256::finishHex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->md, digest.data(), &length);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High four bits first: the byte 0xa3 becomes "a3", and 32 bytes give 64 digits.
        text.push_back(digits[digest[i] >> 4]);
        text.push_back(digits[digest[i] & 0xf]);
    }
    return text;
}

bool Sha256::isHexDigest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               // isxdigit is undefined for negative values, which a plain char may hold, hence the
               // cast.
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
           });
}

// Reading starts at the descriptor's current offset and moves it, so a caller wanting the whole
// file must be at its beginning.
std::optional<std::string> Sha256::ofFile(int fd, std::stop_token stop) {
    Sha256 digest;
    std::string buffer(1 << 20, '\0');
    for (;;) {
        // Checked before each read of at most 1 MiB, so a stop waits for one piece, not the whole
        // file.
        if (stop.stop_requested()) return std::nullopt;
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        // A read interrupted by a signal is no failure; it is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return digest.finishHex();
        digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
}

namespace {

class Sha256ReadHasher final : public ReadDigest::Hasher {
public:
    void update(std::span<const std::byte> bytes) override {
        sha_.update(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    std::string finishHex() override { return sha_.finishHex(); }

private:
    Sha256 sha_;
};

}  // namespace

std::unique_ptr<ReadDigest::Hasher> Sha256::readHasher() { return std::make_unique<Sha256ReadHasher>(); }

}  // namespace quorlane
