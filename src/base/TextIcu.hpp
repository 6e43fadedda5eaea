#pragma once

// ICU glue shared by the Text sources. Include it from .cpp files only: Text.hpp stays free of ICU.

#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Text.hpp"

namespace quorlane::Text::detail {

// A UTF-16 copy of UTF-8 text that remembers which bytes each unit came from, so offsets that ICU
// reports map back onto the caller's own string, ill-formed bytes included.
class Utf16Text {
public:
    explicit Utf16Text(std::string_view text);

    const icu::UnicodeString& units() const { return units_; }
    int32_t length() const { return units_.length(); }
    std::size_t byteSize() const { return byteOffsets_.back(); }

    // Byte offset of the code point that unit `index` belongs to; the length maps to the end.
    std::size_t byteAt(int32_t index) const;
    Segment segment(int32_t start, int32_t limit) const;
    std::string utf8(int32_t start, int32_t limit) const;

private:
    icu::UnicodeString units_;
    std::vector<std::size_t> byteOffsets_;  // one per unit, plus the end
};

std::string toUtf8(const icu::UnicodeString& text);
icu::UnicodeString toUnicode(std::string_view text);

}  // namespace quorlane::Text::detail
