#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "appmodel/FeatureID.hpp"
#include "appmodel/FeatureModelResolver.hpp"
#include "base/Clock.hpp"
#include "models/ModelDiskSnapshot.hpp"
#include "models/ModelInfo.hpp"
#include "models/SpeechToTextBackend.hpp"
#include "models/TextModelSpec.hpp"
#include "settings/Configuration.hpp"

namespace quorlane {

// One complete observation of the models available to one configuration. Immutable once made.
struct ModelInventorySnapshot {
    std::uint64_t version = 0;  // the producer counts its loads from 1
    Configuration configuration;
    std::set<FeatureID> registeredFeatures;
    std::vector<ModelInfo> infos;  // one per catalogue entry, in catalogue order; ids are unique
    ModelDiskSnapshot disk;
    WallTime observedAt;

    // The runnable text models whose files are ready, with the selected id first when no
    // catalogue row has it.
    std::vector<TextModelSpec> downloadedTextModels(std::string_view including,
                                                    std::span<const TextModelSpec> customModels) const;
    // The on-device speech engines whose model is ready, or on disk with its bytes being proved
    // (a take's load proves them again); never an endpoint.
    std::set<SpeechToTextBackend> downloadedSpeechBackends() const;
    // The status of each registered feature's selected on-device model; none for a feature whose
    // model runs on an endpoint, is switched off or is not in the inventory.
    FeatureModelStatuses selectedFeatureStatuses() const;

    bool operator==(const ModelInventorySnapshot&) const = default;
};

}  // namespace quorlane
