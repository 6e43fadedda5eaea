#pragma once

#include <string>

namespace quorlane {

// One way of building a screen inventory: which things the grounding model is asked to number.
struct LocateAnythingInventoryProfile {
    std::string id;           // short identifier, also the prefix of item ids
    std::string displayName;  // shown to the user; the fallback item label

    // The built-in profile of interface elements ("ui", "UI Elements"), which the application's
    // Show Screen Inventory action asks for.
    static const LocateAnythingInventoryProfile& ui();

    bool operator==(const LocateAnythingInventoryProfile&) const = default;
};

}  // namespace quorlane
