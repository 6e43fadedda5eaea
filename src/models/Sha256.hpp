#pragma once

#include <memory>
#include <string>
#include <string_view>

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

    // Whether `text` is 64 hexadecimal digits (either case).
    static bool isHexDigest(std::string_view text);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace quorlane
