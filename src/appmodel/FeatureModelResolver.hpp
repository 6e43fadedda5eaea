#pragma once

#include <map>
#include <set>
#include <stop_token>

#include "appmodel/FeatureID.hpp"
#include "models/ModelDiskLocating.hpp"
#include "models/ModelModality.hpp"
#include "models/ModelStatus.hpp"

namespace quorlane {

struct Configuration;

// The status of the model each feature runs on.
using FeatureModelStatuses = std::map<FeatureID, ModelStatus>;

// Relates the selected models to the features that depend on them.
namespace FeatureModelResolver {

// Dictation depends on the speech model, window search on the describer, the agent on the
// planner; the transcript and grounding models belong to no feature here.
const std::map<ModelModality, FeatureID>& featureForModality();

// Each registered feature's selected model judged from the disk alone. A feature whose model
// runs on an endpoint, or is not in the catalogue, gets no entry.
FeatureModelStatuses diskStatuses(const Configuration& config, const std::set<FeatureID>& registeredFeatures,
                                  const ModelDiskLocating& disk, std::stop_token stop = {});

// Merges freshly observed statuses into the shown ones: a shown download or failure stays (live
// reports are newer than any observation), every other shown status gives way to the observed
// one, and features the observation does not mention keep theirs.
FeatureModelStatuses mergedStatuses(const FeatureModelStatuses& current, const FeatureModelStatuses& baseline);

}  // namespace FeatureModelResolver

}  // namespace quorlane
