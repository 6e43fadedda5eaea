/*
 * Makes, reads and prints 16-byte identifiers. JSON goes through the same parse and uuidString as
 * plain text, so lower-case input is accepted but comes out upper-case, while equality and hashing
 * see only the bytes.
 */
#include "base/UUID.hpp"

#include <random>

#include "base/Json.hpp"

namespace quorlane {

namespace {

constexpr bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

UUID UUID::random() {
    static thread_local std::random_device device;
    UUID out;
    for (std::size_t i = 0; i < out.bytes.size(); i += 4) {
        const std::uint32_t word = device();
        // Each 32-bit word fills four bytes, lowest first: 0x11223344 is stored as 44 33 22 11.
        for (std::size_t j = 0; j < 4; ++j) out.bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
    // Keeps the low four random bits and replaces the high four: 0xC7 becomes 0x47.
    out.bytes[6] = static_cast<std::uint8_t>((out.bytes[6] & 0x0F) | 0x40);  // version 4
    out.bytes[8] = static_cast<std::uint8_t>((out.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return out;
}

std::optional<UUID> UUID::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    UUID out;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexValue(text[i]);
        // In bounds: the size is 36 and each group between hyphen positions has an even length, so
        // a pair never spans one and the last pair starts at 34.
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::string UUID::uuidString() const {
    constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // These are byte indexes: two digits per byte plus the hyphens already written put the
        // hyphens at text positions 8, 13, 18 and 23, where parse expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

nlohmann::json UUID::toJson() const { return uuidString(); }

std::expected<UUID, JsonDecodeError> UUID::fromJson(const nlohmann::json& value) {
    if (!value.is_string()) return std::unexpected(JsonDecodeError::typeMismatch("a string", value));
    if (auto id = parse(value.get_ref<const std::string&>())) return *id;
    return std::unexpected(JsonDecodeError{"", "not a UUID"});
}

}  // namespace quorlane

std::size_t std::hash<quorlane::UUID>::operator()(const quorlane::UUID& id) const noexcept {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size()));
}
