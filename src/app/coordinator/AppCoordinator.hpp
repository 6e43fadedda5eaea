#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/ActionResult.hpp"
#include "agent/ScreenInventoryActionKind.hpp"
#include "app/coordinator/AlertPresenting.hpp"
#include "app/coordinator/AudioRouteMonitoring.hpp"
#include "app/coordinator/BluetoothAudioDelayDiagnostics.hpp"
#include "app/coordinator/DesktopIntegration.hpp"
#include "app/coordinator/DictationControlling.hpp"
#include "app/coordinator/FeatureCommands.hpp"
#include "app/coordinator/ModelCatalogReading.hpp"
#include "app/coordinator/ModelDownloading.hpp"
#include "app/coordinator/ModelFileStoring.hpp"
#include "app/coordinator/ModelInventoryProviding.hpp"
#include "app/coordinator/ModelOperations.hpp"
#include "app/coordinator/ScreenInventoryCommands.hpp"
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
#include "appmodel/SttModelStatusBoard.hpp"
#include "base/Cancellation.hpp"
#include "base/Clock.hpp"
#include "base/MainThread.hpp"
#include "base/Scheduler.hpp"
#include "base/TaskGroup.hpp"
#include "models/ModelFileRecheck.hpp"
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
// The commands to the running features, the screen inventory and the model operations live in
// their own classes (FeatureCommands, ScreenInventoryCommands, ModelOperations) that work on this
// state; the coordinator forwards to them.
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
        // Runs each save of the configuration off the main thread (changing a large file takes
        // long); without one, saves run on the caller's thread.
        std::function<void(std::function<void()>)> runSave;
        // Waits until every save handed to runSave has ended, or the time has passed (at quit);
        // whether they all ended.
        std::function<bool(std::chrono::milliseconds)> waitForSaves;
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

        // Told when saving the configuration starts failing (the error) and when a save works
        // again (none); unsaved changes are tried again every saveRetryInterval meanwhile.
        std::function<void(const std::optional<ConfigurationStoreError>&)> onSaveProblemChanged;

        std::shared_ptr<SystemAudioActivityMetering> systemAudioActivityMeter;
        std::shared_ptr<AudioRouteMonitoring> audioRoutes;

        std::shared_ptr<ModelInventoryProviding> modelInventory;
        std::shared_ptr<ModelCatalogReading> modelCatalog;
        std::shared_ptr<ModelDownloading> modelDownloads;
        std::shared_ptr<ModelFileStoring> modelFiles;
    };

    static constexpr std::chrono::milliseconds pollInterval{1500};
    static constexpr std::chrono::seconds saveRetryInterval{3};
    // How long a quit waits for the settings to be saved before it keeps them for the next launch.
    static constexpr std::chrono::milliseconds quitWaitsForSaves{3000};
    // How long a quit waits for a change to be kept for the next launch.
    static constexpr std::chrono::milliseconds quitWaitsForKeeping{1000};
    // How long "Open Config File…" waits for the settings folder before it says it does not answer.
    static constexpr std::chrono::milliseconds openConfigFileAnswers{1500};
    // How long a quit gives the dictation under way to land.
    static constexpr std::chrono::milliseconds quitWaitsForTake{3000};
    // Kept here for callers that know only the coordinator.
    static constexpr auto panelHidePause = ScreenInventoryCommands::panelHidePause;
    static constexpr auto screenInventoryNeedsAgent = ScreenInventoryCommands::needsAgent;
    static constexpr auto noScreenInventoryProduced = ScreenInventoryCommands::noneProduced;
    static constexpr auto speechModelInUse = ModelOperations::speechModelInUse;
    static constexpr auto speechModelInUseByTake = ModelOperations::speechModelInUseByTake;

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
    // A hand edit of the settings file read by the store: taken in, into any change whose save
    // still waits (never over it).
    void takeInFileEdit(const Configuration& edit);
    // Saves the configuration in force now: the store kept a change from the last run that the
    // file could not take then. Retried like any failed save until it lands.
    void saveHeldChange();
    // The file watch found the settings file emptied and holds what goes back into it until the
    // person's next change or the quit (a process that cannot be looked at may be writing it):
    // the quit then saves, as it does a change still unsaved.
    void settingsFileOwesWrite(bool owes) { fileOwesWrite_ = owes; }
    // The displays changed (the shell watches them).
    void screensChanged();
    // Brings the menu in line; the shell calls it when the application becomes active.
    void render();
    // Reads the permissions again, re-gates the features and renders: a permission granted in the
    // desktop's settings takes effect when the user comes back to the application.
    void permissionsMayHaveChanged();
    // The cached login-item state, read from the desktop first when it has not been read yet.
    bool startsAtLogin();
    // The login item changed: reads it again and renders.
    void loginItemChanged();
    // Called after a render whose configuration differs from the one last announced; the settings
    // window sets it while it is open.
    void setOnConfigDidChange(std::function<void()> callback) { onConfigDidChange_ = std::move(callback); }
    void setMenu(std::weak_ptr<MenuRendering> menu) { menu_ = std::move(menu); }
    // The first step of a quit, while the event loop still runs: every feature stops for good
    // (nothing starts afterwards), and the dictation under way gets up to `bound` to land;
    // `settled` is told what became of it, at once when none is under way or the bound is zero.
    void finishDictationAtQuit(std::function<void(DictationAtQuit)> settled,
                               std::chrono::milliseconds bound = quitWaitsForTake);
    // Stops every feature for good (nothing starts afterwards, the engine neither), cancels
    // screen-inventory work and the model-selection reconcile, stops the engine and the poll,
    // hides the snap preview. A running agent goal ends only through abortAgent().
    void shutdown();

    // The live section of the support report.
    std::string supportReport() const;
    // Why the configuration in force is not saved; none when it is.
    const std::optional<ConfigurationStoreError>& saveProblem() const { return saveProblem_; }

    // ---- Feature commands (FeatureCommands, ScreenInventoryCommands) ----------------------------

    std::optional<std::string> windowSearchUnavailableReason() const {
        return featureCommands_.windowSearchUnavailableReason();
    }
    PermissionSet windowSearchMissingPermissions() const { return featureCommands_.windowSearchMissingPermissions(); }
    void runWindowSearch(std::string_view query, WindowSearchInput input, std::function<void(bool)> completion) {
        featureCommands_.runWindowSearch(query, input, std::move(completion));
    }
    void warmWindowSearch() { featureCommands_.warmWindowSearch(); }
    void cancelWindowSearch() { featureCommands_.cancelWindowSearch(); }
    void cancelDictation() { featureCommands_.cancelDictation(); }
    void runAgentGoal(std::string goal, std::function<void(std::vector<ActionResult>)> completion) {
        featureCommands_.runAgentGoal(std::move(goal), std::move(completion));
    }
    void abortAgent() { featureCommands_.abortAgent(); }
    void showScreenInventory() { screenInventoryCommands_.show(); }
    void runScreenInventoryCommand(const ScreenInventoryCommand& command, std::function<void(ActionResult)> completion) {
        runScreenInventoryCommand(command, ScreenInventoryCommandExecution::configuredPolicy, std::move(completion));
    }
    void runScreenInventoryCommand(const ScreenInventoryCommand& command, ScreenInventoryCommandExecution execution,
                                   std::function<void(ActionResult)> completion) {
        screenInventoryCommands_.runCommand(command, execution, std::move(completion));
    }

    // ---- Model operations (ModelOperations) ---------------------------------------------------

    void reconcileModelSelection(std::string reason, std::function<void(const std::string&)> say = {}) {
        modelOperations_.reconcileModelSelection(std::move(reason), std::move(say));
    }
    void addCustomTranscriptModel(const TextModelSpec& spec) { modelOperations_.addCustomTranscriptModel(spec); }
    void setEndpoint(ModelModality modality, const APIEndpointConfig& endpoint) {
        modelOperations_.setEndpoint(modality, endpoint);
    }
    void downloadModel(std::string modelID, std::function<void(const ModelDownloadProgress&)> onProgress,
                       std::stop_token stop, std::function<void(ModelDownloadOutcome)> completion) {
        modelOperations_.downloadModel(std::move(modelID), std::move(onProgress), std::move(stop),
                                       std::move(completion));
    }
    void deleteModel(std::string modelID, std::function<void(ModelDeletionResult)> completion) {
        modelOperations_.deleteModel(std::move(modelID), std::move(completion));
    }
    void deletionPlan(const std::string& modelID, std::function<void(ModelDeletion::Plan)> completion) const {
        modelOperations_.deletionPlan(modelID, std::move(completion));
    }
    void discardPartialDownload(std::string modelID) { modelOperations_.discardPartialDownload(std::move(modelID)); }
    void revealModelsDirectory() { modelOperations_.revealModelsDirectory(); }
    void revealModel(std::string modelID) { modelOperations_.revealModel(std::move(modelID)); }
    // The shell asks for both once launching has finished.
    void refreshModelStatuses() { modelOperations_.refreshModelStatuses(); }
    void refreshSttDownloadedState() { sttModelChanged(SttModelStatusBoard::Event::readRequested()); }
    // Files may have come or gone in the models folder behind the application's back: the cached
    // inventory is dropped, then the statuses and the speech models on disk are read again.
    void modelFilesMayHaveChanged() { modelOperations_.modelFilesMayHaveChanged(); }
    // Proves in the background the model files our records vouch for whose bytes are not proved
    // as they are now (changed while the application runs), as the launch does; one at a time.
    void recheckModelFiles();
    // Ends the take under way (the Models pane's Cancel of the download a take waits for).
    void cancelCurrentTake();

    // ---- State, for the shell and tests -------------------------------------------------------

    const FeatureHost& featureHost() const { return featureHost_; }
    const std::shared_ptr<ModelInventoryProviding>& modelInventory() const { return services_.modelInventory; }
    bool hasEngine() const { return engine_ != nullptr; }
    bool isPolling() const { return pollTimer_.has_value(); }
    bool isAgentGoalRunning() const { return featureCommands_.isAgentGoalRunning(); }
    const std::map<FeatureID, ModelStatus>& modelStatuses() const { return modelStatuses_; }
    // What each speech engine's row shows, and the engines whose models are on disk.
    const SttModelStatusBoard& sttModels() const { return sttModels_; }
    // `observer` runs on the main thread, while `owner` lives, whenever what the board shows of a
    // speech model changes: the Models pane follows the tray's one status of each model.
    void observeSttModels(std::weak_ptr<const void> owner, std::function<void()> observer) {
        sttModelObservers_.emplace_back(std::move(owner), std::move(observer));
    }
    std::set<SpeechToTextBackend> sttDownloadedBackends() const { return sttModels_.downloaded(); }
    std::uint64_t screenInventoryGeneration() const { return screenInventoryCommands_.generation(); }

private:
    // The store's keepHeldChange, given at most quitWaitsForKeeping; what is lost, or none.
    std::optional<std::string> keepHeldChangeWithin(const std::optional<Configuration>& unsaved);
    friend class FeatureCommands;
    friend class ModelOperations;
    friend class ScreenInventoryCommands;

    struct PollTimer {
        std::uint64_t generation = 0;
        Cancellation pending;
    };

    void perform(const SideEffect& effect, const Configuration& before);
    enum class SaveTiming { whenReady, now };
    // `madeAgainst`: the settings the change was made on; none saves the value as it is.
    void saveConfiguration(const Configuration& configuration, SaveTiming timing = SaveTiming::whenReady,
                           const std::optional<Configuration>& madeAgainst = std::nullopt);
    void startSave(const Configuration& wanted, const std::optional<Configuration>& madeAgainst);
    void saveEnded(const Configuration& wanted, const std::expected<Configuration, ConfigurationStoreError>& saved);
    void scheduleSaveRetry();
    void syncFeatureHost(const Event& event);
    void applyToFeatureHostLater();
    void requestMissingAIPermissionsIfNeeded();
    void requestPermission(Permission permission);
    void startPollTimer();
    void schedulePollTick();
    void stopPollTimer();
    void readLoginStatus();
    // One render on the main thread for every status change made before it runs: a take reports
    // the feature's and the engine's status together, and each would rebuild the menu.
    void renderSoon();
    // Every speech-model status, download and disk reading goes through the board: it re-renders
    // what changed and reads the disk when a download or a load ended.
    void sttModelChanged(const SttModelStatusBoard::Event& event);
    MenuRenderState menuState() const;

    std::shared_ptr<WindowSearchControlling> windowSearchRuntime() const;
    std::shared_ptr<AgentControlling> agentRuntime() const;
    std::shared_ptr<DictationControlling> dictationRuntime() const;

    Services services_;
    AppStateMachine machine_;
    std::weak_ptr<MenuRendering> menu_;
    FeatureHost featureHost_;
    // The dictation whose take the quit waits for, held past the host's close until shutdown().
    std::shared_ptr<DictationControlling> finishingDictation_;
    std::shared_ptr<WindowManaging> engine_;
    std::optional<PollTimer> pollTimer_;
    std::optional<ConfigurationStoreError> saveProblem_;
    std::optional<Cancellation> saveRetry_;
    // The answer of the save a quit hands to the save queue, if it ends in time.
    struct LastSave {
        std::mutex mutex;
        std::optional<std::expected<Configuration, ConfigurationStoreError>> saved;
    };
    bool saving_ = false;                    // a save runs off the main thread
    bool fileOwesWrite_ = false;             // the settings file waits for a save at the latest at quit
    std::optional<Configuration> savingBase_;  // what the running save's change was made against
    std::optional<Configuration> savingWanted_;  // what the running save saves
    std::optional<Configuration> nextSave_;  // the newest change made meanwhile
    std::uint64_t pollGeneration_ = 0;

    bool requestedMicThisLaunch_ = false;
    bool requestedScreenRecordingThisLaunch_ = false;
    std::map<FeatureID, ModelStatus> modelStatuses_;
    SttModelStatusBoard sttModels_;
    std::vector<std::pair<std::weak_ptr<const void>, std::function<void()>>> sttModelObservers_;
    bool startsAtLoginCached_ = false;
    bool loadedLoginStatus_ = false;
    bool renderPosted_ = false;
    std::function<void()> onConfigDidChange_;
    std::optional<Configuration> lastNotifiedConfig_;
    std::stop_source stopSource_;  // ends permission requests still waiting at shutdown
    // The default background work (model deletions, permission requests), joined at shutdown.
    std::shared_ptr<TaskGroup> background_;
    // Proves again, at idle priority, model files changed since their bytes were last proved.
    std::unique_ptr<ModelFileRecheck> modelRecheck_;

    FeatureCommands featureCommands_{*this};
    ScreenInventoryCommands screenInventoryCommands_{*this};
    ModelOperations modelOperations_{*this};
};

}  // namespace quorlane
