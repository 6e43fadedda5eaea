#pragma once

#include <optional>
#include <string>
#include <vector>

#include "appmodel/EndpointEditorState.hpp"
#include "appmodel/ModelRow.hpp"
#include "models/ModelInfo.hpp"
#include "models/ModelModality.hpp"

namespace quorlane {

struct Configuration;

// Repairs the model choices of a configuration after the models were probed: per modality a
// usable choice is kept, otherwise a ready model is picked by fixed rules.
namespace ModelSelectionPolicy {

// The configuration with a usable model per modality where one can be picked, validated. Equal
// to the input (once validated) when nothing needs to change. An on-device speech engine is
// never replaced, and window descriptions that are off stay off.
Configuration reconciledConfiguration(const Configuration& config, const std::vector<ModelInfo>& infos);

// The id to select for one modality's rows, or none to leave the modality alone.
std::optional<std::string> preferredSelection(ModelModality modality, const std::vector<ModelRow>& rows,
                                              const EndpointEditorState& endpoint, const Configuration& config);
// The only built-in row that is ready, when there is exactly one.
std::optional<ModelRow> singleReadySystemRow(const std::vector<ModelRow>& rows);

}  // namespace ModelSelectionPolicy

}  // namespace quorlane
