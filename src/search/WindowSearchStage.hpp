/*
 * Defines the stages of a window search together with a short name and a display title for each.
 * WindowSearchTrace builds one row per stage from them and shows both strings.
 */
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// The pipeline stages of one window search, in pipeline order.
enum class WindowSearchStage { enumerate, capture, vur, describe, embed, rank, act };

template <>
struct EnumNames<WindowSearchStage> {
    // A new stage needs an entry and a larger size here, a case in displayName, and a larger row
    // array in WindowSearchTrace, which is also fixed at 7.
    static constexpr std::array<std::pair<WindowSearchStage, std::string_view>, 7> entries{{
        {WindowSearchStage::enumerate, "enumerate"},
        {WindowSearchStage::capture, "capture"},
        {WindowSearchStage::vur, "vur"},
        {WindowSearchStage::describe, "describe"},
        {WindowSearchStage::embed, "embed"},
        {WindowSearchStage::rank, "rank"},
        {WindowSearchStage::act, "act"},
    }};
};

constexpr std::string_view displayName(WindowSearchStage stage) {
    switch (stage) {
        case WindowSearchStage::enumerate: return "Enumerate windows";
        case WindowSearchStage::capture: return "Capture pixels";
        case WindowSearchStage::vur: return "Recognize text";
        case WindowSearchStage::describe: return "Describe (VLM)";
        case WindowSearchStage::embed: return "Embed";
        case WindowSearchStage::rank: return "Rank";
        case WindowSearchStage::act: return "Act";
    }
    // Reaching this is undefined behaviour, so each enumerator must have its case above.
    std::unreachable();
}

}  // namespace quorlane
