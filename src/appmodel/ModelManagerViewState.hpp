#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "appmodel/EndpointEditorState.hpp"
#include "appmodel/ModelManagerSection.hpp"

namespace quorlane {

// The whole content of the Models pane, free of any toolkit.
struct ModelManagerViewState {
    std::vector<ModelManagerSection> sections;
    std::int64_t totalOnDiskBytes = 0;  // shared model files counted once
    std::int64_t cacheOnDiskBytes = 0;  // everything in the models directory
    std::string summaryLine;
    std::vector<EndpointEditorState> endpoints;

    // What the cache holds beyond the listed models; never negative.
    std::int64_t reclaimableBytes() const;
    // "Cache folder: 200.0 MB (140.0 MB reclaimable)" from 50 MiB reclaimable on, else empty.
    std::string cacheLine() const;

    bool operator==(const ModelManagerViewState&) const = default;
};

}  // namespace quorlane
