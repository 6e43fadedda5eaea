#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "appmodel/AppViewState.hpp"
#include "settings/Configuration.hpp"

namespace quorlane {

// The pure reducer of the application's top-level lifecycle: the accessibility permission, the
// window-manager engine (starting, running, failed, stopped), whether the permission prompt was
// shown in this run, and the current configuration. It performs nothing: the coordinator feeds it
// events on the main thread and performs the returned effects in order.
class AppStateMachine {
public:
    enum class Mode {
        uninitialized,      // before the launch event
        needsPermission,    // accessibility not granted; the permission is polled
        starting,           // granted; the engine is being started
        active,             // the engine started
        failedToStart,      // the engine could not start (event tap unavailable)
        permissionRevoked,  // withdrawn while starting or running; engine stopped, permission polled
    };

    struct Event {
        enum class Kind {
            launched,                 // granted: accessibility at launch
            permissionChanged,        // granted: a fresh reading (answer to readPermission)
            configChanged,            // configuration: edited by the user or another part
            configReconciled,         // configuration: corrected by the model selection
            engineStartResult,        // ok: whether the engine started
            tick,                     // granted: one tick of the permission poll
            menuOpened,               // the status menu is about to open
            userRequestedPermission,  // the user asked to grant accessibility
        };

        Kind kind = Kind::menuOpened;
        bool flag = false;  // granted or ok
        std::optional<Configuration> configuration;

        static Event launched(bool granted) { return {Kind::launched, granted, std::nullopt}; }
        static Event permissionChanged(bool granted) { return {Kind::permissionChanged, granted, std::nullopt}; }
        static Event configChanged(Configuration c) { return {Kind::configChanged, false, std::move(c)}; }
        static Event configReconciled(Configuration c) { return {Kind::configReconciled, false, std::move(c)}; }
        static Event engineStartResult(bool ok) { return {Kind::engineStartResult, ok, std::nullopt}; }
        static Event tick(bool granted) { return {Kind::tick, granted, std::nullopt}; }
        static Event menuOpened() { return {Kind::menuOpened, false, std::nullopt}; }
        static Event userRequestedPermission() { return {Kind::userRequestedPermission, false, std::nullopt}; }
    };

    struct SideEffect {
        enum class Kind {
            startEngine,          // build the window-manager engine from `configuration`, start it,
                                  // send engineStartResult
            applyConfig,          // hand `configuration` to the running engine
            persistConfig,        // save `configuration`
            stopEngine,           // stop the engine
            promptForPermission,  // ask the desktop for accessibility (shows the prompt)
            startPolling,         // start the accessibility poll; a running poll stays as it is
            stopPolling,          // stop the poll
            readPermission,       // read accessibility and send permissionChanged
        };

        Kind kind = Kind::readPermission;
        std::optional<Configuration> configuration;  // startEngine, applyConfig, persistConfig

        static SideEffect startEngine(Configuration c) { return {Kind::startEngine, std::move(c)}; }
        static SideEffect applyConfig(Configuration c) { return {Kind::applyConfig, std::move(c)}; }
        static SideEffect persistConfig(Configuration c) { return {Kind::persistConfig, std::move(c)}; }
        static SideEffect stopEngine() { return {Kind::stopEngine, std::nullopt}; }
        static SideEffect promptForPermission() { return {Kind::promptForPermission, std::nullopt}; }
        static SideEffect startPolling() { return {Kind::startPolling, std::nullopt}; }
        static SideEffect stopPolling() { return {Kind::stopPolling, std::nullopt}; }
        static SideEffect readPermission() { return {Kind::readPermission, std::nullopt}; }

        bool operator==(const SideEffect&) const = default;
    };

    // Stores the configuration with both always-on switches set; mode uninitialized.
    explicit AppStateMachine(Configuration configuration);

    // Applies one event and returns the effects to perform, in order. Total: an event that does
    // not apply in the current mode changes nothing and returns nothing.
    std::vector<SideEffect> reduce(const Event& event);

    Mode mode() const { return mode_; }
    const Configuration& configuration() const { return configuration_; }

    // What the menu renders.
    AppViewState viewState() const;

private:
    std::vector<SideEffect> permissionRule(bool granted, bool fromLaunch);
    std::vector<SideEffect> configurationRule(const Configuration& configuration);

    bool hasPromptedThisLaunch_ = false;  // only ever goes from false to true
    Configuration configuration_;
    Mode mode_ = Mode::uninitialized;
};

}  // namespace quorlane
