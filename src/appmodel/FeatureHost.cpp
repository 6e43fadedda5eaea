/*
 * Every change of configuration or permissions is stored first and then ends in reconcile(), which
 * compares the stored state with the table of started runtimes and starts or stops the difference.
 * A runtime enters that table only after its start() answered true, so the table alone says what
 * runs. Run states are not stored: runState() derives them from the table, the descriptor and the
 * stored state at the moment of the call. Once close() has set its flag, reconcile() does nothing
 * for the rest of the host's life.
 */
#include "appmodel/FeatureHost.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "base/Log.hpp"

namespace quorlane {

namespace {

std::string joinedNames(const PermissionSet& permissions) {
    std::string out;
    for (const auto p : permissions) {
        if (!out.empty()) out += ',';
        out += enumName(p);
    }
    return out;
}

}  // namespace

FeatureHost::FeatureHost(std::vector<FeatureDescriptor> descriptors, Configuration configuration,
                         PermissionStatus permissions)
    : configuration_(std::move(configuration)), status_(std::move(permissions)) {
    descriptors_.reserve(descriptors.size());
    for (auto& d : descriptors) {
        // The lookup searches the descriptors accepted so far, which is why the first of two equal
        // ids wins.
        if (descriptor(d.id)) {
            Log::features().error("feature {}: registered twice; keeping the first descriptor", enumName(d.id));
            continue;
        }
        descriptors_.push_back(std::move(d));
    }
}

// The pointer leads into descriptors_, which only the constructor fills, so it stays valid as long
// as the host lives.
const FeatureDescriptor* FeatureHost::descriptor(FeatureID id) const {
    auto it = std::find_if(descriptors_.begin(), descriptors_.end(), [&](const auto& d) { return d.id == id; });
    return it == descriptors_.end() ? nullptr : &*it;
}

// A descriptor without an isEnabled function counts as switched off; calling the empty function
// would throw.
bool FeatureHost::enabled(const FeatureDescriptor& d) const { return d.isEnabled && d.isEnabled(configuration_); }

PermissionSet FeatureHost::missing(const FeatureDescriptor& d) const {
    PermissionSet out;
    for (const auto p : d.requiredPermissions)
        if (!status_.isGranted(p)) out.insert(p);
    return out;
}

std::set<FeatureID> FeatureHost::registeredFeatures() const {
    std::set<FeatureID> out;
    for (const auto& d : descriptors_) out.insert(d.id);
    return out;
}

bool FeatureHost::isRunning(FeatureID id) const { return runtimes_.contains(id); }

std::shared_ptr<FeatureRuntime> FeatureHost::runtime(FeatureID id) const {
    auto it = runtimes_.find(id);
    return it == runtimes_.end() ? nullptr : it->second;
}

FeatureRunState FeatureHost::runState(FeatureID id) const {
    const auto* d = descriptor(id);
    if (!d) return FeatureRunState::disabled();
    // Asked before the configuration: during apply() a feature that was just switched off is still
    // reported as running until reconcile() takes it out of the table.
    if (isRunning(id)) return FeatureRunState::running();
    if (!enabled(*d)) return FeatureRunState::disabled();
    auto lacking = missing(*d);
    if (lacking.empty()) return FeatureRunState::failedToStart();
    return FeatureRunState::gated(std::move(lacking));
}

std::map<FeatureID, FeatureRunState> FeatureHost::runStates() const {
    std::map<FeatureID, FeatureRunState> out;
    for (const auto& d : descriptors_) out.emplace(d.id, runState(d.id));
    return out;
}

PermissionSet FeatureHost::missingPermissions(FeatureID id) const {
    const auto* d = descriptor(id);
    return d ? missing(*d) : PermissionSet{};
}

void FeatureHost::reconcile() {
    // Closed, nothing runs and nothing is started.
    if (closed_) return;
    auto& log = Log::features();
    for (const auto& d : descriptors_) {
        const auto name = enumName(d.id);
        const bool isEnabled = enabled(d);
        const auto lacking = missing(d);
        const bool wanted = isEnabled && lacking.empty();

        if (auto it = runtimes_.find(d.id); it != runtimes_.end()) {
            if (wanted) continue;
            // Out of the table before stop(), so a runtime that calls back finds it gone.
            auto runtime = std::move(it->second);
            runtimes_.erase(it);
            runtime->stop();
            log.info("feature {}: STOPPED", name);
            continue;
        }

        if (wanted) {
            // Without a makeRuntime function the result is null and takes the same path as a
            // failed start.
            auto runtime = d.makeRuntime ? d.makeRuntime(configuration_) : nullptr;
            if (runtime && runtime->start()) {
                // A failed start leaves no entry, so the next reconcile() builds a new runtime and
                // tries again.
                runtimes_[d.id] = std::move(runtime);
                log.info("feature {}: STARTED", name);
            } else {
                if (runtime) runtime->stop();
                log.error("feature {}: start FAILED (runtime/tap unavailable)", name);
            }
        } else if (isEnabled) {
            log.info("feature {}: GATED \u2014 missing permission(s): {}", name, joinedNames(lacking));
        }
    }
}

void FeatureHost::apply(const Configuration& configuration) {
    configuration_ = configuration;
    // A copy of the table: a runtime's apply() may reach back into the host.
    const auto running = runtimes_;
    // A runtime that the new configuration switches off still receives it here, and is stopped
    // only by the reconcile() that follows. The copied pointers keep each runtime alive until the
    // loop is over.
    for (const auto& [id, runtime] : running) runtime->apply(configuration_);
    reconcile();
}

void FeatureHost::permissionsChanged(const PermissionStatus& status) {
    status_ = status;
    reconcile();
}

void FeatureHost::shutdown() {
    // The table is empty before the first runtime shuts down, so isRunning() already answers false
    // for all of them.
    auto running = std::exchange(runtimes_, {});
    for (const auto& [id, runtime] : running) runtime->shutdown();
}

void FeatureHost::close() {
    // Closed first: a runtime that reaches back while it shuts down starts nothing.
    closed_ = true;
    shutdown();
}

}  // namespace quorlane
