#pragma once

#include <functional>
#include <memory>

#include "appmodel/FeatureID.hpp"
#include "appmodel/FeatureRuntime.hpp"
#include "appmodel/Permission.hpp"

namespace quorlane {

struct Configuration;

// How the feature host decides whether a feature is wanted and how it builds it. The host never
// names a feature's implementation: everything feature-specific comes through here.
struct FeatureDescriptor {
    FeatureID id = FeatureID::speechToText;
    // The features of this program pass requiredPermissions(id).
    PermissionSet requiredPermissions;
    // Whether the configuration switches the feature on.
    std::function<bool(const Configuration&)> isEnabled;
    // Builds a new runtime, not yet started, on the main thread. A null result counts as a
    // failed start.
    std::function<std::shared_ptr<FeatureRuntime>(const Configuration&)> makeRuntime;
};

}  // namespace quorlane
