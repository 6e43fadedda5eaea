/*
 * Decides what the application should do as accessibility permission, engine results and settings
 * change. Each event goes through reduce(), which updates the mode or the stored configuration and
 * returns effects for the caller to carry out; permission readings from launch, poll and menu
 * share one rule, and configuration changes share another. Some effects lead back to new events,
 * such as an engine start that is answered by its result. The view state is computed afresh from
 * the mode and configuration, so it cannot drift from them.
 */
#include "appmodel/AppStateMachine.hpp"

#include <utility>

namespace quorlane {

namespace {

// The two switches are kept in the file for older readers but can no longer be turned off.
Configuration withSwitchesOn(Configuration configuration) {
    // Applied in the constructor and on each configuration change, so configuration_ never holds
    // either switch off, whatever was loaded or edited.
    configuration.userWantsEnabled = true;
    configuration.aiEnabled = true;
    return configuration;
}

}  // namespace

AppStateMachine::AppStateMachine(Configuration configuration)
    : configuration_(withSwitchesOn(std::move(configuration))) {}

std::vector<AppStateMachine::SideEffect> AppStateMachine::reduce(const Event& event) {
    using Kind = Event::Kind;
    switch (event.kind) {
        case Kind::launched: return permissionRule(event.flag, true);
        case Kind::permissionChanged:
        case Kind::tick: return permissionRule(event.flag, false);
        case Kind::configChanged:
        case Kind::configReconciled:
            // An event built without a configuration carries nothing to store.
            if (!event.configuration) return {};
            return configurationRule(*event.configuration);
        case Kind::engineStartResult:
            // Only a pending start takes the result. If permission is withdrawn while starting, a
            // late success finds permissionRevoked and must not turn it into active.
            if (mode_ == Mode::starting) mode_ = event.flag ? Mode::active : Mode::failedToStart;
            return {};
        case Kind::menuOpened: return {SideEffect::readPermission()};
        case Kind::userRequestedPermission:
            switch (mode_) {
                case Mode::starting:
                case Mode::active:
                case Mode::failedToStart: return {};
                case Mode::uninitialized:
                case Mode::needsPermission:
                case Mode::permissionRevoked:
                    hasPromptedThisLaunch_ = true;
                    // A revoked mode is kept, so the status line goes on saying that permission
                    // was withdrawn rather than never given.
                    if (mode_ != Mode::permissionRevoked) mode_ = Mode::needsPermission;
                    return {SideEffect::promptForPermission(), SideEffect::startPolling()};
            }
            return {};
    }
    return {};
}

std::vector<AppStateMachine::SideEffect> AppStateMachine::permissionRule(bool granted, bool fromLaunch) {
    if (granted) {
        switch (mode_) {
            case Mode::uninitialized:
            // Also the way to retry: after a failed start, opening the menu asks for a reading,
            // and a granted one starts the engine again. The poll is not running in either of
            // these modes, so there is nothing to stop.
            case Mode::failedToStart:
                mode_ = Mode::starting;
                return {SideEffect::startEngine(configuration_)};
            case Mode::needsPermission:
            case Mode::permissionRevoked:
                mode_ = Mode::starting;
                return {SideEffect::stopPolling(), SideEffect::startEngine(configuration_)};
            case Mode::starting:
            // Repeated granted readings must not start a second engine.
            case Mode::active: return {};
        }
        // Every mode returns above. A new Mode needs a case in both switches of this method, since
        // reaching this call is undefined behaviour.
        std::unreachable();
    }
    switch (mode_) {
        case Mode::uninitialized:
            mode_ = Mode::needsPermission;
            // Only the launch event may prompt here; a first reading from a tick or the menu just
            // starts the poll.
            if (fromLaunch && !hasPromptedThisLaunch_) {
                hasPromptedThisLaunch_ = true;
                return {SideEffect::promptForPermission(), SideEffect::startPolling()};
            }
            return {SideEffect::startPolling()};
        case Mode::starting:
        case Mode::active:
            mode_ = Mode::permissionRevoked;
            return {SideEffect::stopEngine(), SideEffect::startPolling()};
        case Mode::failedToStart:
            // No stopEngine here, because the start did not succeed.
            mode_ = Mode::needsPermission;
            return {SideEffect::startPolling()};
        case Mode::needsPermission:
        // The poll was started on entering these modes, so an ungranted tick changes nothing.
        case Mode::permissionRevoked: return {};
    }
    std::unreachable();
}

std::vector<AppStateMachine::SideEffect> AppStateMachine::configurationRule(const Configuration& configuration) {
    configuration_ = withSwitchesOn(configuration);
    // Only an active engine is handed the change. While permission is lacking, saving is enough,
    // as the later startEngine carries configuration_.
    if (mode_ == Mode::active)
        return {SideEffect::applyConfig(configuration_), SideEffect::persistConfig(configuration_)};
    return {SideEffect::persistConfig(configuration_)};
}

AppViewState AppStateMachine::viewState() const {
    AppViewState out;
    out.configuration = configuration_;
    switch (mode_) {
        case Mode::uninitialized:
            out.statusLine = "\u2026";
            out.accessibilityRow = AccessibilityRow::needsGrant;
            break;
        case Mode::needsPermission:
            out.statusLine = "\u26A0 Needs Accessibility permission";
            out.accessibilityRow = AccessibilityRow::needsGrant;
            break;
        case Mode::starting:
            out.statusLine = "\u25CF Starting\u2026";
            out.accessibilityRow = AccessibilityRow::granted;
            break;
        case Mode::active:
            out.statusLine = "\u25CF Active";
            out.accessibilityRow = AccessibilityRow::granted;
            break;
        // Granted although nothing runs: this mode follows a granted reading, so offering the
        // grant again would not help.
        case Mode::failedToStart:
            out.statusLine = "\u26A0 Couldn\u2019t start (tap unavailable)";
            out.accessibilityRow = AccessibilityRow::granted;
            break;
        case Mode::permissionRevoked:
            out.statusLine = "\u26A0 Permission revoked \u2014 re-grant to resume";
            out.accessibilityRow = AccessibilityRow::needsGrant;
            break;
    }
    return out;
}

}  // namespace quorlane
