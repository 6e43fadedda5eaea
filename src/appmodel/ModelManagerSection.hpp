#pragma once

#include <string>
#include <vector>

#include "appmodel/ModelRow.hpp"
#include "models/ModelModality.hpp"

namespace quorlane {

// The rows of one modality in the Models pane; identified by the modality's name.
struct ModelManagerSection {
    ModelModality modality = ModelModality::speechToText;
    std::string title;
    std::vector<ModelRow> rows;

    bool operator==(const ModelManagerSection&) const = default;
};

}  // namespace quorlane
