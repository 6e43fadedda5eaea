#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "appmodel/EndpointEditorState.hpp"
#include "appmodel/ModelManagerViewState.hpp"
#include "appmodel/ModelRow.hpp"
#include "models/BackendCategory.hpp"
#include "models/ModelInfo.hpp"
#include "models/ModelModality.hpp"
#include "models/ModelStatus.hpp"

namespace quorlane {

struct Configuration;

// Turns probed models and the configuration into the Models pane's content. Pure.
namespace ModelManagerRenderer {

// "Speech to Text", "Transcript Processing", "Search", "Agent Planner", "Agent Grounding".
std::string_view title(ModelModality modality);

// The model id the configuration currently selects per modality. Vision has none while window
// descriptions are off; grounding falls back to the planner itself unless a runnable grounding
// model is chosen.
std::map<ModelModality, std::string> selectedIDs(const Configuration& config);

// One section per modality that has models, in modality order; the total counts files shared
// by several models once; the summary counts the ready models.
ModelManagerViewState render(const std::vector<ModelInfo>& infos, const Configuration& config,
                             std::int64_t cacheOnDiskBytes);

ModelRow row(const ModelInfo& info, bool isSelected, const std::set<std::string>& sharedKeys);
// Why this build cannot run a model at all (the on-device text and vision models); none when it can.
std::optional<std::string> missingRuntimeReason(BackendCategory category, ModelModality modality);
std::optional<std::string> missingRuntimeReason(const ModelDescriptor& descriptor);
// What a person can do about a failure that downloading again cannot mend (something in the way
// of the model's file, a file of a type this version cannot read); none for any other status.
std::optional<std::string> remedy(const ModelStatus& status);
// The five backend choices with their endpoints, in modality order.
std::vector<EndpointEditorState> buildEndpointStates(const Configuration& config);

}  // namespace ModelManagerRenderer

}  // namespace quorlane
