#include "appmodel/PermissionStatus.hpp"

#include <algorithm>

namespace quorlane {

PermissionStatus PermissionStatus::withAccessibility(bool accessibility) {
    if (accessibility) return PermissionStatus({Permission::accessibility});
    return PermissionStatus();
}

bool PermissionStatus::isGranted(const PermissionSet& allOf) const {
    return std::all_of(allOf.begin(), allOf.end(), [&](Permission p) { return grants_.contains(p); });
}

}  // namespace quorlane

std::size_t std::hash<quorlane::PermissionStatus>::operator()(const quorlane::PermissionStatus& status) const noexcept {
    // The set as a bit mask: equal sets hash alike whatever order they were built in.
    std::size_t mask = 0;
    for (const auto p : status.grants()) mask |= std::size_t{1} << static_cast<unsigned>(p);
    return std::hash<std::size_t>{}(mask);
}
