#pragma once

#include <cstddef>
#include <functional>

#include "appmodel/Permission.hpp"

namespace quorlane {

// Which permissions were granted when the snapshot was taken. A permission that is not in the
// set counts as missing, whatever the reason.
class PermissionStatus {
public:
    PermissionStatus() = default;
    explicit PermissionStatus(PermissionSet granted) : grants_(std::move(granted)) {}
    // {accessibility} when true, nothing when false.
    static PermissionStatus withAccessibility(bool accessibility);

    const PermissionSet& grants() const { return grants_; }
    bool isGranted(Permission permission) const { return grants_.contains(permission); }
    // True for the empty set.
    bool isGranted(const PermissionSet& allOf) const;
    bool accessibility() const { return isGranted(Permission::accessibility); }
    // Accessibility alone decides: microphone and screen recording do not enter it.
    bool isFullyGranted() const { return accessibility(); }

    bool operator==(const PermissionStatus&) const = default;

private:
    PermissionSet grants_;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::PermissionStatus> {
    std::size_t operator()(const quorlane::PermissionStatus& status) const noexcept;
};
