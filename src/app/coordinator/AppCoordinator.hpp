#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agent/ActionResult.hpp"
#include "agent/ScreenInventoryActionKind.hpp"
#include "app/coordinator/AlertPresenting.hpp"
#include "app/coordinator/AudioRouteMonitoring.hpp"
#include "app/coordinator/BluetoothAudioDelayDiagnostics.hpp"
#include "app/coordinator/DesktopIntegration.hpp"
#include "app/coordinator/DictationControlling.hpp"
#include "app/coordinator/ModelCatalogReading.hpp"
#include "app/coordinator/ModelDownloading.hpp"
#include "app/coordinator/ModelFileStoring.hpp"
#include "app/coordinator/ModelInventoryProviding.hpp"
#include "app/coordinator/ScreenInventoryPresenting.hpp"
#include "app/coordinator/SystemAudioActivityMetering.hpp"
#include "app/coordinator/WindowManaging.hpp"
#include "app/coordinator/ZonePreviewPresenting.hpp"
#include "appmodel/AppStateMachine.hpp"
#include "appmodel/FeatureDescriptor.hpp"
#include "appmodel/FeatureHost.hpp"
#include "appmodel/FeatureID.hpp"
#include "appmodel/MenuRendering.hpp"
#include "appmodel/Permission.hpp"
#include "appmodel/PermissionChecking.hpp"
#include "base/Cancellation.hpp"
#include "base/Clock.hpp"
#include "base/MainThread.hpp"
#include "base/Scheduler.hpp"
#include "models/ModelModality.hpp"
#include "models/ModelStatus.hpp"
#include "models/SpeechToTextBackend.hpp"
#include "models/TextModelSpec.hpp"
#include "net/APIEndpointConfig.hpp"
#include "search/WindowSearchInput.hpp"
#include "settings/Configuration.hpp"
#include "settings/ConfigurationStoring.hpp"

namespace quorlane {

class AgentControlling;
class SpeechModelResourceRegistry;
class WindowSearchControlling;
struct ScreenInventoryCommand;
struct ScreenInventorySnapshot;

// The one object between the application shell and everything that changes the system's state.
// It owns the application state machine, feeds it every event, performs the effects the reducer
// returns (window-manager engine, saving the configuration, the accessibility prompt and poll),
// keeps the feature host in line with the configuration and the permissions, and re-renders the
// status-item menu. It is the only writer of the configuration: the menu, the settings window
// and the model manager read the current configuration, edit a copy and send it back as a
// configChanged event.
//
// Main thread only. Work that waits (permission requests, model files, runtimes) continues on
// the main thread through posted tasks that hold the coordinator weakly.
class AppCoordinator final : public std::enable_shared_from_this<AppCoordinator> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    using Event = AppStateMachine::Event;
    using SideEffect = AppStateMachine::SideEffect;

    // What the coordinator is built from. The first four are required; the next ones have
    // defaults; without any of the rest the matching operation does nothing (or answers that
    // nothing could be done).
    struct Services {
        std::shared_ptr<MainThread> mainThread;
        std::shared_ptr<PermissionChecking> permissions;
        std::shared_ptr<ConfigurationStoring> store;
        WindowManagerFactory makeEngine;

        // The accessibility poll and short pauses; its work is posted back to the main thread.
        // The system scheduler by default.
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<const Clock> clock;  // the system clock by default
        // Runs blocking work (permission requests, removing model files) off the main thread;
        // the shared thread pool by default.
        std::function<void(std::function<void()>)> runInBackground;
        // What openConfigFile() reveals; FileConfigurationStore::defaultFileURL() by default.
        std::filesystem::path configurationFile;
        // The process-wide registry by default.
        std::shared_ptr<SpeechModelResourceRegistry> speechModelRegistry;

        std::vector<FeatureDescriptor> featureDescriptors;
        // The application's own identity (desktop-entry id), the target of practice takes.
        std::optional<std::string> ownApplicationIdentity;

        std::weak_ptr<MenuRendering> menu;
        std::shared_ptr<ZonePreviewPresenting> zonePreview;
        std::shared_ptr<ScreenInventoryPresenting> screenInventory;
        std::shared_ptr<AlertPresenting> alerts;
        std::shared_ptr<DesktopIntegration> desktop;

        std::shared_ptr<SystemAudioActivityMetering> systemAudioActivityMeter;
        std::shared_ptr<AudioRouteMonitoring> audioRoutes;

        std::shared_ptr<ModelInventoryProviding> modelInventory;
        std::shared_ptr<ModelCatalogReading> modelCatalog;
        std::shared_ptr<ModelDownloading> modelDownloads;
        std::shared_ptr<ModelFileStoring> modelFiles;
    };

    static constexpr std::chrono::milliseconds pollInterval{1500};
    static constexpr double screenInventoryOverlaySeconds = 8;
    // How long a clicked item command waits after hiding the panel, so the click lands on the item.
    static constexpr std::chrono::milliseconds panelHidePause{180};

    static constexpr std::string_view screenInventoryNeedsAgent =
        "Screen inventory needs the Agent feature enabled with Screen Recording permission.";
    static constexpr std::string_view noScreenInventoryProduced =
        "No screen inventory was produced. Check that the LocateAnything model is downloaded and try again.";
    static constexpr std::string_view speechModelInUse =
        "This speech model is in use or still finishing native work. Try again after it finishes.";

    // Builds the feature host from the descriptors with the configuration and a fresh permission
    // reading, hands the meter its settings and wires the screen-inventory panel. Sends nothing:
    // the shell sends launched afterwards. Null when a required service is missing.
    static std::shared_ptr<AppCoordinator> create(Configuration configuration, Services services);

    AppCoordinator(Passkey, Configuration configuration, Services services);
    AppCoordinator(const AppCoordinator&) = delete;
    AppCoordinator& operator=(const AppCoordinator&) = delete;

    // ---- Events, configuration, permissions --------------------------------------------------

    // Reduces the event, performs its effects in order, syncs the feature host and renders. An
    // effect that sends an event of its own runs that event's whole road first.
    void send(const Event& event);

    // A validated copy of the current configuration changed by `edit`; changes nothing itself
    // (callers send the result as configChanged).
    Configuration config(const std::function<void(Configuration&)>& edit) const;
    const Configuration& currentConfiguration() const { return machine_.configuration(); }

    // One fresh reading: accessibility, microphone and screen recording.
    std::map<Permission, bool> permissionGrants() const;
    // speechToText, windowSearch and agent; never the window manager.
    std::map<FeatureID, PermissionSet> missingPermissionsByFeature() const;
    // Asks for the permission; re-gates the features and renders; a refusal shows where the
    // permission can be granted.
    void grantPermission(Permission permission);

    void modelStatusChanged(FeatureID feature, const ModelStatus& status);
    void sttEngineStatusChanged(SpeechToTextBackend backend, const ModelStatus& status);

    BluetoothAudioDelayDiagnostics bluetoothAudioDelayDiagnostics() const;
    // Creates the configuration file, with the configuration in force, when it is missing; then
    // shows it in the file manager.
    void openConfigFile();
    // The displays changed (the shell watches them).
    void screensChanged();
    // Brings the menu in line; the shell calls it when the application becomes active.
    void render();
    // Reads the permissions again, re-gates the features and renders: a permission granted in the
    // desktop's settings takes effect when the user comes back to the application.
    void permissionsMayHaveChanged();
    // Called after a render whose configuration differs from the one last announced; the settings
    // window sets it while it is open.
    void setOnConfigDidChange(std::function<void()> callback) { onConfigDidChange_ = std::move(callback); }
    void setMenu(std::weak_ptr<MenuRendering> menu) { menu_ = std::move(menu); }
    // Cancels screen-inventory work and the model-selection reconcile, stops every feature, the
    // engine and the poll, hides the snap preview. A running agent goal ends only through
    // abortAgent().
    void shutdown();

    // The live section of the support report.
    std::string supportReport() const;

    // ---- Feature commands ---------------------------------------------------------------------

    // None when a window search can run; otherwise why not, in words for the user.
    std::optional<std::string> windowSearchUnavailableReason() const;
    PermissionSet windowSearchMissingPermissions() const;
    // Searches and raises a window; `completion` receives whether a window was acted on.
    void runWindowSearch(std::string_view query, WindowSearchInput input, std::function<void(bool)> completion);
    void warmWindowSearch();
    void cancelWindowSearch();
    // Cancels a practice take aimed at this application.
    void cancelDictation();
    // At most one goal runs; `completion` runs once on the main thread.
    void runAgentGoal(std::string goal, std::function<void(std::vector<ActionResult>)> completion);
    void abortAgent();
    void showScreenInventory();
    void runScreenInventoryCommand(const ScreenInventoryCommand& command, std::function<void(ActionResult)> completion);
    void runScreenInventoryCommand(const ScreenInventoryCommand& command, ScreenInventoryCommandExecution execution,
                                   std::function<void(ActionResult)> completion);

    // ---- Model operations ---------------------------------------------------------------------

    // Picks ready models into the configuration once the inventory is known; a configuration
    // change in the meantime wins.
    void reconcileModelSelection(std::string reason);
    void addCustomTranscriptModel(const TextModelSpec& spec);
    // Stores the endpoint of a modality; cleartext http to another machine is refused.
    void setEndpoint(ModelModality modality, const APIEndpointConfig& endpoint);
    // Downloads and prepares a model; `completion` receives whether that succeeded. `stop`
    // cancels the download.
    void downloadModel(std::string modelID, std::function<void(const ModelDownloadProgress&)> onProgress,
                       std::stop_token stop, std::function<void(bool)> completion);
    // Removes a model's files unless a speech engine is using them.
    void deleteModel(std::string modelID, std::function<void(ModelDeletionResult)> completion);
    void revealModelsDirectory();
    // Each reads the model inventory for the current configuration and features, then updates the
    // feature model statuses, respectively the downloaded speech engines, and renders. The shell
    // asks for both once launching has finished.
    void refreshModelStatuses();
    void refreshSttDownloadedState();

    // ---- State, for the shell and tests -------------------------------------------------------

    const FeatureHost& featureHost() const { return featureHost_; }
    bool hasEngine() const { return engine_ != nullptr; }
    bool isPolling() const { return pollTimer_.has_value(); }
    bool isAgentGoalRunning() const { return agentGoal_.has_value(); }
    const std::map<FeatureID, ModelStatus>& modelStatuses() const { return modelStatuses_; }
    const std::map<SpeechToTextBackend, ModelStatus>& sttEngineStatuses() const { return sttEngineStatuses_; }
    const std::set<SpeechToTextBackend>& sttDownloadedBackends() const { return sttDownloadedBackends_; }
    std::uint64_t screenInventoryGeneration() const { return screenInventoryGeneration_; }

private:
    struct PollTimer {
        std::uint64_t generation = 0;
        Cancellation pending;
    };
    struct InventoryBuild {
        std::uint64_t generation = 0;
        Cancellation cancellation;
    };

    void wireScreenInventoryPanel();
    void perform(const SideEffect& effect);
    void syncFeatureHost(const Event& event);
    void applyToFeatureHostLater();
    void requestMissingAIPermissionsIfNeeded();
    void requestPermission(Permission permission);
    void startPollTimer();
    void schedulePollTick();
    void stopPollTimer();
    void readLoginStatus();
    MenuRenderState menuState() const;

    std::shared_ptr<WindowSearchControlling> windowSearchRuntime() const;
    std::shared_ptr<AgentControlling> agentRuntime() const;
    std::shared_ptr<DictationControlling> dictationRuntime() const;
    void runScreenInventoryCommand(const ScreenInventoryCommand& command, const ScreenInventorySnapshot& snapshot,
                                   ScreenInventoryCommandExecution execution,
                                   std::function<void(ActionResult)> completion);
    void runScreenInventoryPanelCommand(const ScreenInventoryCommand& command,
                                        std::shared_ptr<const ScreenInventorySnapshot> snapshot);
    bool confirmScreenInventoryCommand(const ScreenInventoryCommand& command);
    void cancelScreenInventoryWork();
    void presentScreenInventoryFailure(std::string_view message);

    void resyncRuntimesAfterModelChange(std::function<void()> completion);

    Services services_;
    AppStateMachine machine_;
    std::weak_ptr<MenuRendering> menu_;
    FeatureHost featureHost_;
    std::shared_ptr<WindowManaging> engine_;
    std::optional<PollTimer> pollTimer_;
    std::uint64_t pollGeneration_ = 0;

    std::optional<InventoryBuild> screenInventoryTask_;
    std::uint64_t screenInventoryGeneration_ = 0;
    std::optional<Cancellation> modelSelectionReconcileTask_;
    std::uint64_t modelSelectionReconcileGeneration_ = 0;
    // The running agent goal; each goal carries its own number so a finishing goal clears only
    // its own handle.
    std::optional<std::uint64_t> agentGoal_;
    std::uint64_t agentGoalCounter_ = 0;

    bool requestedMicThisLaunch_ = false;
    bool requestedScreenRecordingThisLaunch_ = false;
    std::map<FeatureID, ModelStatus> modelStatuses_;
    std::map<SpeechToTextBackend, ModelStatus> sttEngineStatuses_;
    std::set<SpeechToTextBackend> sttDownloadedBackends_;
    bool startsAtLoginCached_ = false;
    bool loadedLoginStatus_ = false;
    std::function<void()> onConfigDidChange_;
    std::optional<Configuration> lastNotifiedConfig_;
    std::stop_source stopSource_;  // ends permission requests still waiting at shutdown
};

}  // namespace quorlane
