#pragma once

#include <optional>
#include <string>
#include <vector>

#include "appmodel/EndpointEditorState.hpp"
#include "appmodel/ModelRow.hpp"
#include "models/ModelInfo.hpp"
#include "models/ModelModality.hpp"
#include "settings/Configuration.hpp"

namespace quorlane {

// Repairs the model choices of a configuration after the models were probed: per modality a
// usable choice is kept, otherwise a ready model is picked by fixed rules. A choice of an endpoint
// that cannot answer yet stays chosen (its row says what it needs), except dictation with no
// endpoint at all, which falls back to a ready engine.
namespace ModelSelectionPolicy {

// What reconciling changed: the configuration, and per modality it changed one sentence for the
// person and the log, such as "Speech to Text switched from Local API to Built-in (Local API: needs an
// endpoint)".
struct Reconciliation {
    Configuration configuration;
    std::vector<std::string> changes;
};
Reconciliation reconcile(const Configuration& config, const std::vector<ModelInfo>& infos);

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
