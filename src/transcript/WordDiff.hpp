#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/EnumNames.hpp"

namespace quorlane {

// Compares two texts word by word: runs both share (equal), runs only in the second (insert) and
// runs only in the first (delete). Pure; any thread.
namespace WordDiff {

// Loosenings for transcripts of different engines that say the same thing in different forms.
struct Options {
    std::uint32_t rawValue = 0;

    constexpr bool contains(Options other) const { return (rawValue & other.rawValue) == other.rawValue; }
    friend constexpr Options operator|(Options a, Options b) { return {a.rawValue | b.rawValue}; }
    bool operator==(const Options&) const = default;
};

// "e-mail", "e mail" and "email" match, and so do "can not" and "cannot".
inline constexpr Options ignoreSpacingAndDashes{1};
// "twenty one", "twenty-one" and "21" match, as do "three point five" and "3.5".
inline constexpr Options ignoreNumberFormatting{2};

enum class Op { equal, insert, delete_ };

struct Segment {
    Op op = Op::equal;
    std::string text;  // the run's words joined by single spaces, as written

    bool operator==(const Segment& other) const;  // texts by canonical equivalence
};

// Equal and inserted runs carry the second text's words, deleted runs the first text's.
std::vector<Segment> diff(std::string_view first, std::string_view second, Options options = {});

// True when every segment is equal (also when neither text holds a word).
bool areEqual(std::string_view first, std::string_view second, Options options = {});

}  // namespace WordDiff

template <>
struct EnumNames<WordDiff::Op> {
    using E = WordDiff::Op;
    static constexpr std::array<std::pair<E, std::string_view>, 3> entries{{
        {E::equal, "equal"},
        {E::insert, "insert"},
        {E::delete_, "delete"},
    }};
};

}  // namespace quorlane
