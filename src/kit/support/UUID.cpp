/*
 * Generates random identifiers and formats them as text; the generator belongs to the calling
 * thread, so no lock is needed.
 */
#include "kit/support/UUID.hpp"

#include <random>

namespace quorlane {

UUID UUID::random() {
    // One generator per thread, seeded from the system's entropy source.
    thread_local std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    UUID id;
    // Two 64-bit draws fill the 16 bytes, each written lowest byte first.
    for (std::size_t i = 0; i < id.bytes.size(); i += 8) {
        auto value = generator();
        for (std::size_t k = 0; k < 8; ++k, value >>= 8) id.bytes[i + k] = static_cast<std::uint8_t>(value & 0xFF);
    }
    // The mask keeps the low four random bits and the high four become 4, so 0xAB turns into 0x4B.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return id;
}

std::string UUID::string() const {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, which makes 32 digits and 4 dashes.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0x0F]);
    }
    return out;
}

}  // namespace quorlane
