#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/config/Configuration.hpp"
#include "kit/config/ConfigurationStoring.hpp"
#include "kit/features/FeatureDescriptor.hpp"
#include "kit/features/FeatureHost.hpp"
#include "kit/features/ModelStatus.hpp"
#include "kit/permissions/PermissionChecking.hpp"
#include "kit/state/AppStateMachine.hpp"

class QObject;
class QTimer;

namespace quorlane {

class MenuBarController;

// Runs the application state machine for the shell: performs its effects (the window-manager
// engine, saving the configuration, the accessibility prompt and poll), keeps the feature host in
// line and renders the status menu. A small stand-in with the members the shell uses, until the
// application coordinator with its overlays, panels and model operations takes its place.
// Main thread only.
class InterimCoordinator {
public:
    // Starts the window-manager engine for a configuration; false when it could not start.
    // `stopEngine` stops whatever it started.
    struct Engine {
        std::function<bool(const Configuration&)> start;
        std::function<void(const Configuration&)> apply;
        std::function<void()> stop;
    };

    InterimCoordinator(Configuration configuration, std::shared_ptr<PermissionChecking> permissions,
                       std::shared_ptr<ConfigurationStoring> store, Engine engine,
                       std::vector<FeatureDescriptor> descriptors, MenuBarController* menu);
    ~InterimCoordinator();
    InterimCoordinator(const InterimCoordinator&) = delete;
    InterimCoordinator& operator=(const InterimCoordinator&) = delete;

    // The configuration the state machine holds: where every menu edit starts.
    const Configuration& configuration() const { return machine_.configuration(); }
    const AppStateMachine& stateMachine() const { return machine_; }
    FeatureHost& featureHost() { return *featureHost_; }
    PermissionChecking& permissions() { return *permissions_; }

    // Reduces the event, performs its effects in order (an effect that sends an event runs that
    // event's whole road first), brings the feature host in line and renders.
    void send(const AppStateMachine::Event& event);
    void render();

    void grantPermission(Permission permission);
    void reconcileModelSelection(const std::string& reason);
    void refreshSttDownloadedState();
    void refreshModelStatuses();
    void showScreenInventory();
    void abortAgent();
    std::string supportReport() const;
    void shutdown();

    std::map<FeatureID, ModelStatus> modelStatuses;
    std::map<SpeechToTextBackend, ModelStatus> sttEngineStatuses;

private:
    void perform(const AppStateMachine::SideEffect& effect);

    AppStateMachine machine_;
    std::shared_ptr<PermissionChecking> permissions_;
    std::shared_ptr<ConfigurationStoring> store_;
    Engine engine_;
    bool engineRunning_ = false;
    std::unique_ptr<FeatureHost> featureHost_;
    MenuBarController* menu_;
    std::unique_ptr<QTimer> permissionPoll_;
    std::unique_ptr<QObject> context_;  // ends pending main-thread work with this object
};

}  // namespace quorlane
