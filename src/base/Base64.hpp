#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorlane {

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64Encoded(std::string_view bytes);

// Strict decoding: the length is a multiple of four, padding only at the end, and every other
// character from the alphabet (white space included, nothing is skipped). None otherwise.
std::optional<std::string> base64Decoded(std::string_view text);

}  // namespace quorlane
