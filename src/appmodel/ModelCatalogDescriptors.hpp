#pragma once

#include <set>
#include <vector>

#include "appmodel/FeatureID.hpp"
#include "models/ModelDescriptor.hpp"
#include "models/ModelModality.hpp"

namespace quorlane {

struct Configuration;

namespace ModelCatalog {

// Every model and backend the configuration can use: speech engines, the speech endpoint, the
// runnable text models and the configured one, the text endpoint, the describers, the planner
// models and the configured one, the planner endpoint, and the grounding choices. Rebuilt on
// every call.
std::vector<ModelDescriptor> descriptors(const Configuration& config);
// The same, keeping the entries whose modality belongs to a registered feature.
std::vector<ModelDescriptor> descriptors(const Configuration& config, const std::set<FeatureID>& registeredFeatures);

// The feature whose registration lists a modality's models: speech and transcript models belong
// to dictation, vision models to window search, planner and grounding models to the agent.
FeatureID owningFeature(ModelModality modality);

}  // namespace ModelCatalog

}  // namespace quorlane
