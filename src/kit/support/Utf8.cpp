/*
 * Checks and repairs UTF-8. Both public functions walk the text with one sequence scanner, whose
 * signed result gives either the length to accept or the length to replace, so they agree on what
 * is well-formed.
 */
#include "kit/support/Utf8.hpp"

#include <cstdint>

namespace quorlane {

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// The length of the well-formed sequence at `at`, or the length of the maximal ill-formed
// subpart there as a negative number.
int sequenceLength(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80) return 1;
    int length = 0;
    // These bounds apply to the second byte only; later bytes take the full 0x80 to 0xBF range.
    // Narrowing them for certain leads rejects overlong forms, such as E0 80 80, at the second
    // byte.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        // Covers stray continuation bytes, the always overlong leads C0 and C1, and F5 to FF.
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        if (at + i >= bytes.size()) return -i;
        const std::uint8_t b = byte(at + i);
        const std::uint8_t lo = i == 1 ? low : 0x80;
        const std::uint8_t hi = i == 1 ? high : 0xBF;
        // The offending byte is not counted: E2 82 41 gives -2, so E2 82 becomes one replacement
        // and 41 is read afresh as a letter.
        if (b < lo || b > hi) return -i;
    }
    return length;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (static_cast<std::uint8_t>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        const int length = sequenceLength(bytes, at);
        if (length < 0) return false;
        at += static_cast<std::size_t>(length);
    }
    return true;
}

std::string replacingInvalidUtf8(std::string_view bytes) {
    if (isValidUtf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t at = 0;
    while (at < bytes.size()) {
        const int length = sequenceLength(bytes, at);
        if (length > 0) {
            out.append(bytes.substr(at, static_cast<std::size_t>(length)));
            at += static_cast<std::size_t>(length);
        } else {
            out.append(replacementCharacter);
            // The scanner never returns 0, so each pass moves forward and the loop ends.
            at += static_cast<std::size_t>(-length);
        }
    }
    return out;
}

}  // namespace quorlane
