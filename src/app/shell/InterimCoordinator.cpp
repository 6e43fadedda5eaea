/*
 * Turns application events into work on the window-manager engine, the configuration store, the
 * permissions and the status menu. Menu edits, timer ticks and permission reads go through `send`,
 * which reduces them in the state machine and hands each resulting effect to `perform`. Starting
 * the engine and reading permissions produce new events, so `perform` calls `send` again from
 * inside the outer loop. `engineRunning_` is the shared record of whether there is an engine to
 * apply to or stop.
 */
#include "app/shell/InterimCoordinator.hpp"

#include <QTimer>

#include "app/menu/MenuBarController.hpp"
#include "app/shell/LoginItem.hpp"
#include "kit/identity/AppIdentity.hpp"
#include "kit/support/Log.hpp"

namespace quorlane {

// The feature host is built from `machine_` and `permissions_`, not from the parameters:
// `permissions` has been moved from by then. Both members must stay declared before
// `featureHost_`, as members are initialised in declaration order.
InterimCoordinator::InterimCoordinator(Configuration configuration, std::shared_ptr<PermissionChecking> permissions,
                                       std::shared_ptr<ConfigurationStoring> store, Engine engine,
                                       std::vector<FeatureDescriptor> descriptors, MenuBarController* menu)
    : machine_(configuration),
      permissions_(std::move(permissions)),
      store_(std::move(store)),
      engine_(std::move(engine)),
      featureHost_(std::make_unique<FeatureHost>(std::move(descriptors), machine_.configuration(),
                                                 permissions_->current())),
      menu_(menu),
      context_(std::make_unique<QObject>()) {}

InterimCoordinator::~InterimCoordinator() { shutdown(); }

// A nested `send` applies and renders too: an event whose one effect is `startEngine` renders
// first for the start result, then again here with the state the machine holds by then.
void InterimCoordinator::send(const AppStateMachine::Event& event) {
    for (const auto& effect : machine_.reduce(event)) perform(effect);
    featureHost_->apply(machine_.configuration());
    render();
}

// The start, apply and persist effects must carry a configuration, as it is dereferenced
// unchecked.
void InterimCoordinator::perform(const AppStateMachine::SideEffect& effect) {
    using Kind = AppStateMachine::SideEffect::Kind;
    switch (effect.kind) {
        case Kind::startEngine: {
            // A running engine is stopped first, so a restart never leaves two. A missing `start`
            // callback counts as a failed start, and the flag is set before the result is sent
            // because the effects of that event read it.
            if (engineRunning_ && engine_.stop) engine_.stop();
            engineRunning_ = engine_.start && engine_.start(*effect.configuration);
            send(AppStateMachine::Event::engineStartResult(engineRunning_));
            break;
        }
        case Kind::applyConfig:
            if (engineRunning_ && engine_.apply) engine_.apply(*effect.configuration);
            break;
        case Kind::persistConfig:
            // A failed save is only logged; the new configuration stays in force in memory.
            if (auto saved = store_->save(*effect.configuration); !saved)
                Log::app().error("config save failed: {}", saved.error().describe());
            break;
        case Kind::stopEngine:
            if (engineRunning_ && engine_.stop) engine_.stop();
            engineRunning_ = false;
            break;
        case Kind::promptForPermission: permissions_->requestAccessibility(); break;
        case Kind::startPolling:
            // The timer exists only while polling, so a repeated start keeps the current
            // 1.5-second rhythm.
            if (!permissionPoll_) {
                permissionPoll_ = std::make_unique<QTimer>();
                permissionPoll_->setInterval(1500);
                QObject::connect(permissionPoll_.get(), &QTimer::timeout, permissionPoll_.get(), [this] {
                    send(AppStateMachine::Event::tick(permissions_->current().accessibility()));
                });
                permissionPoll_->start();
            }
            break;
        case Kind::stopPolling: permissionPoll_.reset(); break;
        case Kind::readPermission: {
            const PermissionStatus status = permissions_->current();
            // The host learns the status first, so the `apply` inside the following `send` already
            // works with it.
            featureHost_->permissionsChanged(status);
            send(AppStateMachine::Event::permissionChanged(status.accessibility()));
            break;
        }
    }
}

void InterimCoordinator::render() {
    if (!menu_) return;
    std::map<FeatureID, PermissionSet> missing;
    const auto registered = featureHost_->registeredFeatures();
    for (const FeatureID id : registered) missing[id] = featureHost_->missingPermissions(id);
    menu_->render(machine_.viewState(), LoginItem::isEnabled(), AppIdentity::version(), AppIdentity::displayName(),
                  modelStatuses, missing, sttEngineStatuses, {}, featureHost_->runStates(), registered);
}

void InterimCoordinator::grantPermission(Permission permission) {
    // Requests may block (a desktop round trip): run them after this menu action has returned.
    QTimer::singleShot(0, context_.get(), [this, permission] {
        std::stop_source stop;
        permissions_->request(permission, stop.get_token());
        featureHost_->permissionsChanged(permissions_->current());
        render();
    });
}

void InterimCoordinator::reconcileModelSelection(const std::string& reason) {
    Log::app().debug("model selection reconcile ({}): no model-bearing features in this build", reason);
}

void InterimCoordinator::refreshSttDownloadedState() {}
void InterimCoordinator::refreshModelStatuses() {}

void InterimCoordinator::showScreenInventory() {
    Log::agent().info("Screen inventory needs the Agent feature enabled with Screen Recording permission.");
}

void InterimCoordinator::abortAgent() {}

std::string InterimCoordinator::supportReport() const { return "Live state unavailable."; }

// The destructor calls this again after an explicit shutdown: the engine is not stopped twice, but
// the feature host must accept a second call.
void InterimCoordinator::shutdown() {
    featureHost_->shutdown();
    if (engineRunning_ && engine_.stop) engine_.stop();
    engineRunning_ = false;
    permissionPoll_.reset();
}

}  // namespace quorlane
