/*
 * Answers the coordinator's catalogue questions from the static catalogues, keeping no state, so
 * every disk key lookup works from the configuration passed in.
 */
#include "app/coordinator/CatalogModelReader.hpp"

#include <algorithm>

#include "appmodel/ModelCatalogDescriptors.hpp"
#include "base/Text.hpp"
#include "models/ModelCatalog.hpp"
#include "models/TextModelCatalog.hpp"
#include "settings/Configuration.hpp"

namespace quorlane {

std::optional<std::string> CatalogModelReader::diskKey(std::string_view modelID,
                                                       const Configuration& configuration) const {
    // Kept in a local because the iterator found below points into it.
    const auto entries = ModelCatalog::descriptors(configuration);
    const auto entry = std::ranges::find(entries, modelID, &ModelDescriptor::id);
    if (entry == entries.end()) return std::nullopt;
    return entry->diskKey;
}

bool CatalogModelReader::isSupportedCustomTranscriptModel(const TextModelSpec& spec) const {
    // The modelType test must stay ahead of the dereference below. The type is looked up in lower
    // case, so "ABC" is searched as "abc".
    if (!spec.runtimeSupported || !TextModelCatalog::isValidRepoID(spec.repoID) || !spec.modelType) return false;
    return TextModelCatalog::supportedModelTypes().contains(Text::lowercased(*spec.modelType));
}

std::vector<TextModelSpec> CatalogModelReader::normalizedCustomModels(const std::vector<TextModelSpec>& models) const {
    return TextModelCatalog::normalizedCustomModels(models);
}

}  // namespace quorlane
