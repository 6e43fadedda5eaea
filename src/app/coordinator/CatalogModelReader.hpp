#pragma once

#include "app/coordinator/ModelCatalogReading.hpp"

namespace quorlane {

// The model catalogue and the text-model catalogue, as the coordinator consults them.
class CatalogModelReader final : public ModelCatalogReading {
public:
    std::optional<std::string> diskKey(std::string_view modelID, const Configuration& configuration) const override;
    bool isSupportedCustomTranscriptModel(const TextModelSpec& spec) const override;
    std::vector<TextModelSpec> normalizedCustomModels(const std::vector<TextModelSpec>& models) const override;
};

}  // namespace quorlane
