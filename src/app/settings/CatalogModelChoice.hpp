#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "models/ModelModality.hpp"

namespace quorlane {

// What the catalogue model picker offers and how its selection maps onto the stored repository
// id: catalogue rows of one modality, then "Custom…".
struct CatalogModelChoice {
    struct Option {
        std::string repoID;
        std::string displayName;
        bool runtimeSupported = false;

        // The menu text: the name, with " — coming soon" when the runtime cannot run it.
        std::string menuText() const;
        bool operator==(const Option&) const = default;
    };

    static constexpr std::string_view customTag = "__quorlane.custom__";

    // The built-in text models for transcriptProcessing, the vision-language rows otherwise.
    static std::vector<Option> catalog(ModelModality modality);
    // No option has exactly this id.
    static bool isCustom(const std::vector<Option>& options, std::string_view repoID);
    // The picker's selection for a stored id: the custom tag, or the id itself.
    static std::string selection(const std::vector<Option>& options, std::string_view repoID);
    // The id to store when the user picks `selection`: empty for "Custom…".
    static std::string repoIDFor(std::string_view selection);
};

}  // namespace quorlane
