#pragma once

#include <string>

#include "models/BackendCategory.hpp"
#include "models/ModelModality.hpp"
#include "net/APIEndpointConfig.hpp"

namespace quorlane {

// The backend choice and endpoint of one modality, as the Models pane edits them. Identified by
// the modality's name.
struct EndpointEditorState {
    ModelModality modality = ModelModality::speechToText;
    std::string title;
    BackendCategory selectedCategory = BackendCategory::system;
    APIEndpointConfig api;

    bool usesAPI() const { return isAPICategory(selectedCategory); }
    bool isConfigured() const { return api.isConfigured(); }

    bool operator==(const EndpointEditorState&) const = default;
};

}  // namespace quorlane
