#include "appmodel/FeatureID.hpp"

namespace quorlane {

PermissionSet requiredPermissions(FeatureID id) {
    switch (id) {
        case FeatureID::windowManager: return {Permission::accessibility};
        case FeatureID::speechToText: return {Permission::accessibility, Permission::microphone};
        case FeatureID::windowSearch:
        case FeatureID::agent: return {Permission::accessibility, Permission::screenRecording};
    }
    return {Permission::accessibility};
}

}  // namespace quorlane
