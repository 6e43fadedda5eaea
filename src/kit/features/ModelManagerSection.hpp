#pragma once

#include <string>
#include <vector>

#include "kit/features/ModelModality.hpp"
#include "kit/features/ModelRow.hpp"

namespace quorlane {

// The rows of one modality in the Models pane; identified by the modality's name.
struct ModelManagerSection {
    ModelModality modality = ModelModality::speechToText;
    std::string title;
    std::vector<ModelRow> rows;

    bool operator==(const ModelManagerSection&) const = default;
};

}  // namespace quorlane
