#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inference/CapabilitySet.hpp"
#include "models/ModelCoordinateSpace.hpp"

namespace quorlane {

// One layer of per-request settings; every field is optional and absent unless given.
struct SettingsOverride {
    std::optional<std::string> systemPrompt;
    std::optional<std::int64_t> maxTokens;
    std::optional<std::int64_t> reasoningEffort;
    std::optional<std::int64_t> maxImages;
    std::optional<ModelCoordinateSpace> coordinateSpace;
    std::optional<CapabilitySet> allowedCapabilities;
    std::optional<std::string> customAdapterID;

    bool operator==(const SettingsOverride&) const = default;
};

// The settings of one request after layering, as an adapter reads them.
struct ResolvedSettings {
    std::string systemPrompt;
    std::int64_t maxTokens = 0;
    std::optional<std::int64_t> reasoningEffort;
    std::int64_t maxImages = 0;
    std::optional<ModelCoordinateSpace> coordinateSpace;
    CapabilitySet capabilities;
    std::optional<std::string> customAdapterID;

    bool operator==(const ResolvedSettings&) const = default;
};

// Lays the overrides over the model's defaults in order: a present field replaces the value
// (the last one wins, and nothing can clear an optional again), except allowed capabilities,
// which narrow by intersection. Nothing is clamped.
ResolvedSettings resolve(const std::vector<SettingsOverride>& overrides, const ResolvedSettings& modelDefaults);

}  // namespace quorlane
