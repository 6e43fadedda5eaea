#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// How much time engines get: one engine alone, or several racing on one clip (every limit
// stretched by a quarter, since the engines share the machine).
enum class TranscriptionTimeoutProfile { singleEngine, hyperRace };

template <>
struct EnumNames<TranscriptionTimeoutProfile> {
    static constexpr std::array entries{
        std::pair{TranscriptionTimeoutProfile::singleEngine, std::string_view("singleEngine")},
        std::pair{TranscriptionTimeoutProfile::hyperRace, std::string_view("hyperRace")},
    };
};

}  // namespace quorlane
