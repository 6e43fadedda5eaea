/*
 * Finds out whether the local models behind the registered features are on disk, and folds such
 * observations into the statuses already shown. diskStatuses() goes from modality to feature, from
 * the selected id to its catalogue row, and from that row to a disk probe. mergedStatuses() then
 * settles, feature by feature, which of two statuses wins. Nothing is remembered between calls.
 */
#include "appmodel/FeatureModelResolver.hpp"

#include <algorithm>

#include "appmodel/ModelCatalogDescriptors.hpp"
#include "appmodel/ModelManagerRenderer.hpp"
#include "models/DiskProbe.hpp"
#include "models/ModelCatalog.hpp"
#include "settings/Configuration.hpp"

namespace quorlane {

// Built on the first call and never changed, so the reference stays valid and can be shared
// between threads.
const std::map<ModelModality, FeatureID>& FeatureModelResolver::featureForModality() {
    static const std::map<ModelModality, FeatureID> map{
        {ModelModality::speechToText, FeatureID::speechToText},
        {ModelModality::vision, FeatureID::windowSearch},
        {ModelModality::planner, FeatureID::agent},
    };
    return map;
}

FeatureModelStatuses FeatureModelResolver::diskStatuses(const Configuration& config,
                                                        const std::set<FeatureID>& registeredFeatures,
                                                        const ModelDiskLocating& disk, std::stop_token stop) {
    const auto entries = ModelCatalog::descriptors(config, registeredFeatures);
    const auto selected = ModelManagerRenderer::selectedIDs(config);
    FeatureModelStatuses out;
    for (const auto& [modality, feature] : featureForModality()) {
        if (!registeredFeatures.contains(feature)) continue;
        const auto id = selected.find(modality);
        if (id == selected.end()) continue;
        const auto descriptor = std::ranges::find(entries, id->second, &ModelDescriptor::id);
        // An endpoint's model has no files here to probe.
        if (descriptor == entries.end() || isAPICategory(descriptor->category)) continue;
        out.insert_or_assign(feature, DiskProbe::probe(*descriptor, disk, stop).status);
    }
    return out;
}

FeatureModelStatuses FeatureModelResolver::mergedStatuses(const FeatureModelStatuses& current,
                                                          const FeatureModelStatuses& baseline) {
    FeatureModelStatuses out = current;
    for (const auto& [feature, status] : baseline) {
        auto it = out.find(feature);
        if (it == out.end()) {
            out.emplace(feature, status);
            continue;
        }
        const auto kind = it->second.kind;
        // Loading is kept as well as downloads and failures, since a probe that looks only at the
        // disk cannot see a load in progress.
        if (kind == ModelStatus::Kind::downloading || kind == ModelStatus::Kind::loading || kind == ModelStatus::Kind::failed)
            continue;
        it->second = status;
    }
    return out;
}

}  // namespace quorlane
