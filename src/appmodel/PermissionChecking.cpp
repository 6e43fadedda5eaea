/*
 * Gives the default permission request, in which a stop already requested answers false before
 * anything is asked.
 */
#include "appmodel/PermissionChecking.hpp"

namespace quorlane {

bool PermissionChecking::request(Permission permission, std::stop_token stop) {
    if (stop.stop_requested()) return false;
    if (permission == Permission::accessibility) return requestAccessibility();
    return current().isGranted(permission);
}

}  // namespace quorlane
