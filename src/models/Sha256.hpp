#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/ReadDigest.hpp"

namespace quorlane {

// A SHA-256 digest fed piece by piece (OpenSSL's libcrypto).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The digest as 64 lower-case hexadecimal digits; the object is spent afterwards.
    std::string finishHex();

    // The digest of what is left to read from the open file `fd`, read to its end; none when a
    // read fails or `stop` is requested first.
    static std::optional<std::string> ofFile(int fd, std::stop_token stop);

    // A SHA-256 for `ReadDigest`, which hashes a model file as it is read for loading.
    static std::unique_ptr<ReadDigest::Hasher> readHasher();

    // Whether `text` is 64 hexadecimal digits (either case).
    static bool isHexDigest(std::string_view text);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace quorlane
