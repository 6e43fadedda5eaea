#pragma once

#include <string>
#include <string_view>

namespace quorlane {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one replacement for each maximal
// ill-formed subpart (the way most decoders count). Text from outside is passed through this
// before it is parsed or shown, so bad bytes never make a reader fail.
std::string replacingInvalidUtf8(std::string_view bytes);

}  // namespace quorlane
