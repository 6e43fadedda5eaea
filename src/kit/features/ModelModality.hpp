/*
 * Lists the features a model can serve and ties each to the text that names it.
 */
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "kit/support/EnumNames.hpp"

namespace quorlane {

// Which feature a model serves.
enum class ModelModality {
    speechToText,
    transcriptProcessing,
    vision,
    planner,
    grounding,
};

// The array's length is deduced from its entries, so a new enumerator left out here still
// compiles; add its pair along with it.
template <>
struct EnumNames<ModelModality> {
    static constexpr std::array entries{
        std::pair{ModelModality::speechToText, std::string_view("speechToText")},
        std::pair{ModelModality::transcriptProcessing, std::string_view("transcriptProcessing")},
        std::pair{ModelModality::vision, std::string_view("vision")},
        std::pair{ModelModality::planner, std::string_view("planner")},
        std::pair{ModelModality::grounding, std::string_view("grounding")},
    };
};

}  // namespace quorlane
