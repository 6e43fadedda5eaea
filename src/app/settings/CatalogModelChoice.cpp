/*
 * Translates between stored repository ids and the entries of the model menu, without keeping
 * state. An id that matches a catalogue row stands for itself, and any other is represented by one
 * shared custom tag.
 */
#include "app/settings/CatalogModelChoice.hpp"

#include <algorithm>

#include "models/TextModelCatalog.hpp"
#include "models/VLMModelCatalog.hpp"

namespace quorlane {

std::string CatalogModelChoice::Option::menuText() const {
    return runtimeSupported ? displayName : displayName + " — coming soon";
}

std::vector<CatalogModelChoice::Option> CatalogModelChoice::catalog(ModelModality modality) {
    std::vector<Option> out;
    if (modality == ModelModality::transcriptProcessing) {
        for (const auto& spec : TextModelCatalog::known()) out.push_back({spec.repoID, spec.displayName, spec.runtimeSupported});
    } else {
        for (const auto& spec : VLMModelCatalog::models(modality))
            out.push_back({spec.repoID, spec.displayName, spec.runtimeSupported});
    }
    return out;
}

// The comparison is exact and case-sensitive. With no options at all, every id counts as custom.
bool CatalogModelChoice::isCustom(const std::vector<Option>& options, std::string_view repoID) {
    return std::none_of(options.begin(), options.end(), [&](const Option& o) { return o.repoID == repoID; });
}

std::string CatalogModelChoice::selection(const std::vector<Option>& options, std::string_view repoID) {
    return isCustom(options, repoID) ? std::string(customTag) : std::string(repoID);
}

// Not a full inverse of selection(): an uncatalogued "org/Own" becomes the tag, and the tag
// becomes an empty id.
std::string CatalogModelChoice::repoIDFor(std::string_view selection) {
    return selection == customTag ? std::string() : std::string(selection);
}

}  // namespace quorlane
