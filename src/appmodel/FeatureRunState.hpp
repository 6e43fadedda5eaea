#pragma once

#include <utility>

#include "appmodel/Permission.hpp"

namespace quorlane {

// What the feature host reports for one feature.
struct FeatureRunState {
    enum class Kind {
        gated,          // enabled, but the permissions in `missing` are not granted
        running,        // a started runtime exists
        disabled,       // not registered, or switched off in the configuration
        failedToStart,  // enabled with every permission, but no runtime: its start failed
    };

    Kind kind = Kind::disabled;
    PermissionSet missing;  // gated only

    static FeatureRunState gated(PermissionSet missing) { return {Kind::gated, std::move(missing)}; }
    static FeatureRunState running() { return {Kind::running, {}}; }
    static FeatureRunState disabled() { return {Kind::disabled, {}}; }
    static FeatureRunState failedToStart() { return {Kind::failedToStart, {}}; }

    bool operator==(const FeatureRunState& other) const {
        return kind == other.kind && (kind != Kind::gated || missing == other.missing);
    }
};

}  // namespace quorlane
