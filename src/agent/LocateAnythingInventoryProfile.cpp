#include "agent/LocateAnythingInventoryProfile.hpp"

namespace quorlane {

const LocateAnythingInventoryProfile& LocateAnythingInventoryProfile::ui() {
    static const LocateAnythingInventoryProfile profile{"ui", "UI Elements"};
    return profile;
}

}  // namespace quorlane
