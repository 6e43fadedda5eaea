/*
 * Lists the feature slots and gives each its text form through EnumNames.
 */
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// The feature slot a model serves.
enum class ModelModality { speechToText, transcriptProcessing, vision, planner, grounding };

template <>
struct EnumNames<ModelModality> {
    // The count is written by hand: a new enumerator needs its own pair here and a larger count.
    static constexpr std::array<std::pair<ModelModality, std::string_view>, 5> entries{{
        {ModelModality::speechToText, "speechToText"},
        {ModelModality::transcriptProcessing, "transcriptProcessing"},
        {ModelModality::vision, "vision"},
        {ModelModality::planner, "planner"},
        {ModelModality::grounding, "grounding"},
    }};
};

}  // namespace quorlane
