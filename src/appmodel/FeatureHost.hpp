#pragma once

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "appmodel/FeatureDescriptor.hpp"
#include "appmodel/FeatureID.hpp"
#include "appmodel/FeatureRunState.hpp"
#include "appmodel/FeatureRuntime.hpp"
#include "appmodel/PermissionStatus.hpp"
#include "settings/Configuration.hpp"

namespace quorlane {

// Keeps the running feature runtimes in line with the configuration and the granted permissions.
// Used only on the main thread; it takes no locks. A feature is wanted when its descriptor says
// it is enabled and every permission it needs is granted: a wanted feature is built and started,
// a running feature that is no longer wanted is stopped, an enabled feature that lacks a
// permission is reported as gated.
class FeatureHost {
public:
    // Starts nothing: the first reconciliation comes with the first permissionsChanged() or
    // apply(). Descriptors keep their order; a repeated id is dropped (logged).
    FeatureHost(std::vector<FeatureDescriptor> descriptors, Configuration configuration, PermissionStatus permissions);

    FeatureHost(const FeatureHost&) = delete;
    FeatureHost& operator=(const FeatureHost&) = delete;

    // Every registered id, running or not.
    std::set<FeatureID> registeredFeatures() const;
    bool isRunning(FeatureID id) const;
    // The running runtime, or null. Callers cast it to the feature's controlling interface.
    std::shared_ptr<FeatureRuntime> runtime(FeatureID id) const;
    FeatureRunState runState(FeatureID id) const;
    // One entry per registered feature.
    std::map<FeatureID, FeatureRunState> runStates() const;
    // The required permissions not granted, whether or not the feature is enabled; empty for an
    // unregistered id.
    PermissionSet missingPermissions(FeatureID id) const;

    const Configuration& configuration() const { return configuration_; }
    const PermissionStatus& permissions() const { return status_; }

    // Starts wanted features that are not running and stops running ones no longer wanted, in
    // registration order. A running feature that stays wanted is left alone.
    void reconcile();
    // Hands the configuration to every running runtime, then reconciles. Features started by that
    // reconciliation are built from the new configuration and receive no separate apply().
    void apply(const Configuration& configuration);
    void permissionsChanged(const PermissionStatus& status);
    // Stops every running runtime. A later reconcile() starts wanted features again.
    void shutdown();
    // Stops every running runtime for good: from now on nothing starts, whatever the
    // configuration or the permissions say (a quit is under way).
    void close();
    bool closed() const { return closed_; }

private:
    const FeatureDescriptor* descriptor(FeatureID id) const;
    bool enabled(const FeatureDescriptor& d) const;
    PermissionSet missing(const FeatureDescriptor& d) const;

    std::vector<FeatureDescriptor> descriptors_;
    Configuration configuration_;
    PermissionStatus status_;
    std::map<FeatureID, std::shared_ptr<FeatureRuntime>> runtimes_;
    bool closed_ = false;
};

}  // namespace quorlane
