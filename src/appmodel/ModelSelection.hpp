#pragma once

#include <string_view>
#include <vector>

#include "models/BackendCategory.hpp"
#include "models/ModelModality.hpp"

namespace quorlane {

struct Configuration;

// Writes a model or a backend choice into the configuration. Callers validate afterwards.
namespace ModelSelection {

// Selects the model with this id (every form of the id scheme); an id it does not recognise,
// or a grounding model that cannot run, leaves the configuration unchanged. An endpoint id picks
// the local or remote API backend from the endpoint's address.
void apply(std::string_view id, Configuration& config);
// Switches one modality to a backend category; a category the modality does not offer changes
// nothing, and model ids stay (except that on-device grounding picks the first runnable file).
void applyCategory(BackendCategory category, ModelModality modality, Configuration& config);
// The categories the Models pane offers for a modality, in order.
std::vector<BackendCategory> availableCategories(ModelModality modality);

}  // namespace ModelSelection

}  // namespace quorlane
