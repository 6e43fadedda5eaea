/*
 * Reduces the recorded `infos` to three answers: the text models that can be offered, the usable
 * speech backends and the status behind each feature. Each method scans `infos` afresh and builds
 * its own container, so nothing is cached and the snapshot stays unchanged. Catalogue ids tie a
 * probed model to a repository, a backend or the configuration's selection.
 */
#include "appmodel/ModelInventorySnapshot.hpp"

#include <map>
#include <string>

#include "appmodel/ModelManagerRenderer.hpp"
#include "models/ModelCatalog.hpp"
#include "models/TextModelCatalog.hpp"

namespace quorlane {

std::vector<TextModelSpec> ModelInventorySnapshot::downloadedTextModels(
    std::string_view including, std::span<const TextModelSpec> customModels) const {
    std::set<std::string, std::less<>> ready;
    for (const auto& info : infos) {
        if (info.descriptor.modality != ModelModality::transcriptProcessing || !info.status.isReady()) continue;
        // Readiness is matched by repository, because `TextModelSpec` is compared by `repoID`; a
        // row whose id gives no repository adds nothing.
        if (auto repo = ModelCatalog::transcriptRepoID(info.descriptor.id)) ready.insert(std::move(*repo));
    }
    return TextModelCatalog::selectableModels(including, customModels,
                                              [&](const TextModelSpec& spec) { return ready.contains(spec.repoID); });
}

std::set<SpeechToTextBackend> ModelInventorySnapshot::downloadedSpeechBackends() const {
    std::set<std::string, std::less<>> ready;
    for (const auto& info : infos)
        if (info.descriptor.modality == ModelModality::speechToText &&
            (info.status.isReady() || info.status.kind == ModelStatus::Kind::checking))
            ready.insert(info.descriptor.id);
    std::set<SpeechToTextBackend> out;
    // The result can hold only members of `inProcessSpeechBackends`, whichever other speech ids
    // are in `ready`.
    for (auto backend : inProcessSpeechBackends)
        if (ready.contains(modelID(backend))) out.insert(backend);
    return out;
}

FeatureModelStatuses ModelInventorySnapshot::selectedFeatureStatuses() const {
    std::map<std::string, const ModelInfo*, std::less<>> byID;
    // The map points into `infos`, so it must not outlive this call.
    for (const auto& info : infos) byID.try_emplace(info.descriptor.id, &info);
    const auto selected = ModelManagerRenderer::selectedIDs(configuration);
    FeatureModelStatuses out;
    for (const auto& [modality, feature] : FeatureModelResolver::featureForModality()) {
        if (!registeredFeatures.contains(feature)) continue;
        const auto id = selected.find(modality);
        if (id == selected.end()) continue;
        const auto info = byID.find(id->second);
        if (info == byID.end() || isAPICategory(info->second->descriptor.category)) continue;
        out.insert_or_assign(feature, info->second->status);
    }
    return out;
}

}  // namespace quorlane
