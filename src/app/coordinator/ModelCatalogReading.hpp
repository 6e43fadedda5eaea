#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/TextModelSpec.hpp"

namespace quorlane {

struct Configuration;

// The parts of the model catalogue the coordinator consults. Pure reads.
class ModelCatalogReading {
public:
    virtual ~ModelCatalogReading() = default;

    // The disk key of the first catalogue entry of the configuration with this id; none when no
    // entry has the id or the entry keeps no files of its own.
    virtual std::optional<std::string> diskKey(std::string_view modelID, const Configuration& configuration) const = 0;
    // A Hub text model the on-device runtime can run: runtime supported, a valid repository id
    // and a supported model type.
    virtual bool isSupportedCustomTranscriptModel(const TextModelSpec& spec) const = 0;
    // The user's text-model list cleaned: ids trimmed, invalid, built-in and repeated ids dropped.
    virtual std::vector<TextModelSpec> normalizedCustomModels(const std::vector<TextModelSpec>& models) const = 0;
};

}  // namespace quorlane
