/*
 * Merges override layers into a copy of the model's defaults, one field at a time, so each layer
 * works on the result of those before it.
 */
#include "inference/ResolvedSettings.hpp"

namespace quorlane {

ResolvedSettings resolve(const std::vector<SettingsOverride>& overrides, const ResolvedSettings& modelDefaults) {
    ResolvedSettings out = modelDefaults;
    for (const auto& layer : overrides) {
        if (layer.systemPrompt) out.systemPrompt = *layer.systemPrompt;
        if (layer.maxTokens) out.maxTokens = *layer.maxTokens;
        if (layer.reasoningEffort) out.reasoningEffort = layer.reasoningEffort;
        if (layer.maxImages) out.maxImages = *layer.maxImages;
        if (layer.coordinateSpace) out.coordinateSpace = layer.coordinateSpace;
        // Intersection can only remove: if the result so far holds plan alone, a layer allowing
        // plan and act leaves plan.
        if (layer.allowedCapabilities) out.capabilities = out.capabilities & *layer.allowedCapabilities;
        if (layer.customAdapterID) out.customAdapterID = layer.customAdapterID;
    }
    return out;
}

}  // namespace quorlane
