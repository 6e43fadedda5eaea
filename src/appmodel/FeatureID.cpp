/*
 * A fixed table from feature to needed permissions; every feature needs accessibility, and window
 * search and the agent share one set.
 */
#include "appmodel/FeatureID.hpp"

#include <utility>

namespace quorlane {

PermissionSet requiredPermissions(FeatureID id) {
    switch (id) {
        case FeatureID::windowManager: return {Permission::accessibility};
        case FeatureID::speechToText: return {Permission::accessibility, Permission::microphone};
        case FeatureID::windowSearch:
        case FeatureID::agent: return {Permission::accessibility, Permission::screenRecording};
    }
    // Reached only by a value outside the enumeration.
    std::unreachable();
}

}  // namespace quorlane
