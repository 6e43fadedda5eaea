#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quorlane {

// A digest of bytes that stays the same across builds and versions (std::hash promises no such
// thing): FNV-1a over 64 bits. For names and marks that later runs must recompute, never for
// anything an adversary could aim at.
inline std::uint64_t stableDigest(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// The digest as 16 lower-case hexadecimal digits.
inline std::string stableDigestText(std::string_view bytes) { return fmt::format("{:016x}", stableDigest(bytes)); }

}  // namespace quorlane
