#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "agent/LocateAnythingRequest.hpp"
#include "base/JsonFwd.hpp"

namespace quorlane {

// One way of building a screen inventory: which things the grounding model is asked to number.
struct LocateAnythingInventoryProfile {
    std::string id;           // short identifier, also the prefix of item ids
    std::string displayName;  // shown to the user; the fallback item label
    LocateAnythingRequest request;

    // The built-in profiles: interface elements ("ui", which the application's Show Screen
    // Inventory action asks for), document layout ("document") and common objects ("objects").
    static const LocateAnythingInventoryProfile& ui();
    static const LocateAnythingInventoryProfile& document();
    static const LocateAnythingInventoryProfile& commonObjects();
    // ui, document, commonObjects.
    static const std::vector<LocateAnythingInventoryProfile>& builtIn();
    // The built-in whose id is exactly `id`.
    static std::optional<LocateAnythingInventoryProfile> builtIn(const std::string& id);

    static const std::vector<std::string>& uiCategories();
    static const std::vector<std::string>& documentCategories();
    static const std::vector<std::string>& commonObjectCategories();

    // {"id", "displayName", "request"}, all required.
    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<LocateAnythingInventoryProfile, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const LocateAnythingInventoryProfile&) const = default;
};

}  // namespace quorlane
