#include "app/coordinator/AppCoordinator.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "agent/LocateAnythingInventoryProfile.hpp"
#include "agent/ScreenInventoryCommand.hpp"
#include "agent/ScreenInventoryProgress.hpp"
#include "agent/ScreenInventorySnapshot.hpp"
#include "app/coordinator/SupportReport.hpp"
#include "appmodel/AgentControlling.hpp"
#include "appmodel/AppIdentity.hpp"
#include "appmodel/SupportTelemetry.hpp"
#include "appmodel/WindowSearchControlling.hpp"
#include "base/Log.hpp"
#include "base/ParsedURL.hpp"
#include "base/Text.hpp"
#include "base/ThreadPool.hpp"
#include "dictation/SpeechModelResourceRegistry.hpp"
#include "settings/FileConfigurationStore.hpp"

namespace quorlane {

namespace {

std::string_view eventName(AppStateMachine::Event::Kind kind) {
    using Kind = AppStateMachine::Event::Kind;
    switch (kind) {
        case Kind::launched: return "launched";
        case Kind::permissionChanged: return "permissionChanged";
        case Kind::configChanged: return "configChanged";
        case Kind::configReconciled: return "configReconciled";
        case Kind::engineStartResult: return "engineStartResult";
        case Kind::tick: return "tick";
        case Kind::menuOpened: return "menuOpened";
        case Kind::userRequestedPermission: return "userRequestedPermission";
    }
    std::unreachable();
}

// The meter listens to system audio only while a feature that can use it is on.
BluetoothAudioDelayConfiguration meterConfiguration(const Configuration& configuration) {
    auto settings = configuration.speechToText.bluetoothAudioDelay;
    if (!configuration.speechToText.enabled && !configuration.windowSearch.enabled)
        settings.activityDetection = BluetoothAudioDelayConfiguration::ActivityDetection::disabled;
    return settings;
}

std::string joinedNames(const PermissionSet& permissions, std::string_view separator) {
    std::vector<std::string> names;
    for (auto permission : permissions) names.emplace_back(enumName(permission));
    std::ranges::sort(names);
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out += separator;
        out += name;
    }
    return out;
}

// Scheme, host and port only: a refused address is logged without its path, user or query.
std::string loggableOrigin(const ParsedURL& url) {
    std::string out = url.scheme + "://" + url.hostForURL();
    if (url.port) out += ":" + std::to_string(*url.port);
    return out;
}

}  // namespace

// ---- Construction ---------------------------------------------------------------------------

std::shared_ptr<AppCoordinator> AppCoordinator::create(Configuration configuration, Services services) {
    if (!services.mainThread || !services.permissions || !services.store || !services.makeEngine) {
        Log::app().error("coordinator not created: a required service is missing");
        return nullptr;
    }
    if (!services.scheduler) services.scheduler = Scheduler::system();
    if (!services.clock) services.clock = Clock::system();
    if (!services.runInBackground)
        services.runInBackground = [](std::function<void()> work) { ThreadPool::shared().post(std::move(work)); };
    if (services.configurationFile.empty()) services.configurationFile = FileConfigurationStore::defaultFileURL();
    if (!services.speechModelRegistry) services.speechModelRegistry = SpeechModelResourceRegistry::shared();
    auto coordinator = std::make_shared<AppCoordinator>(Passkey{}, std::move(configuration), std::move(services));
    coordinator->wireScreenInventoryPanel();
    return coordinator;
}

AppCoordinator::AppCoordinator(Passkey, Configuration configuration, Services services)
    : services_(std::move(services)),
      machine_(configuration),
      menu_(services_.menu),
      featureHost_(services_.featureDescriptors, configuration, services_.permissions->current()) {
    if (services_.systemAudioActivityMeter) services_.systemAudioActivityMeter->apply(meterConfiguration(configuration));
}

void AppCoordinator::wireScreenInventoryPanel() {
    if (!services_.screenInventory) return;
    std::weak_ptr<AppCoordinator> weak = weak_from_this();
    auto mainThread = services_.mainThread;
    ScreenInventoryPresenting::PanelCallbacks callbacks;
    callbacks.onRefresh = [weak, mainThread] {
        mainThread->post([weak] {
            if (auto self = weak.lock()) self->showScreenInventory();
        });
    };
    callbacks.onCommand = [weak, mainThread](const ScreenInventoryCommand& command,
                                             const ScreenInventorySnapshot& snapshot) {
        auto kept = std::make_shared<const ScreenInventorySnapshot>(snapshot);
        mainThread->post([weak, command, kept] {
            if (auto self = weak.lock()) self->runScreenInventoryPanelCommand(command, kept);
        });
    };
    callbacks.onClose = [weak] {
        if (auto self = weak.lock()) self->cancelScreenInventoryWork();
    };
    services_.screenInventory->setPanelCallbacks(std::move(callbacks));
}

// ---- The event road -------------------------------------------------------------------------

void AppCoordinator::send(const Event& event) {
    const std::string label = "send(" + std::string(eventName(event.kind)) + ")";
    Log::timed(label + " reduce+perform", [&] {
        for (const auto& effect : machine_.reduce(event)) perform(effect);
    });
    Log::timed(label + " syncFeatureHost", [&] { syncFeatureHost(event); });
    if (event.kind == Event::Kind::menuOpened) {
        readLoginStatus();
        refreshModelStatuses();
    }
    Log::timed(label + " render", [&] { render(); });
}

void AppCoordinator::perform(const SideEffect& effect) {
    using Kind = SideEffect::Kind;
    switch (effect.kind) {
        case Kind::startEngine: {
            auto engine = services_.makeEngine(effect.configuration.value_or(machine_.configuration()));
            bool started = false;
            if (engine) {
                std::weak_ptr<AppCoordinator> weak = weak_from_this();
                auto mainThread = services_.mainThread;
                // Called on the engine's queue: only hop to the main thread there.
                engine->setOnPendingZoneChanged([weak, mainThread](const std::optional<ZonePreview>& preview) {
                    mainThread->post([weak, preview] {
                        auto self = weak.lock();
                        if (!self || !self->services_.zonePreview) return;
                        if (preview) self->services_.zonePreview->show(*preview);
                        else self->services_.zonePreview->hide();
                    });
                });
                engine_ = engine;
                started = engine->start();
            }
            if (!started) engine_ = nullptr;
            send(Event::engineStartResult(started));
            break;
        }
        case Kind::applyConfig:
            if (engine_ && effect.configuration) engine_->apply(*effect.configuration);
            break;
        case Kind::persistConfig: {
            if (!effect.configuration) break;
            if (services_.systemAudioActivityMeter)
                services_.systemAudioActivityMeter->apply(meterConfiguration(*effect.configuration));
            if (auto saved = services_.store->save(*effect.configuration); !saved)
                Log::app().error("failed to save config: {}", saved.error().describe());
            break;
        }
        case Kind::stopEngine:
            if (engine_) engine_->stop();
            engine_ = nullptr;
            if (services_.zonePreview) services_.zonePreview->hide();
            if (services_.screenInventory) {
                services_.screenInventory->hideOverlay();
                services_.screenInventory->orderOutPanel();
            }
            break;
        case Kind::promptForPermission: (void)services_.permissions->requestAccessibility(); break;
        case Kind::startPolling: startPollTimer(); break;
        case Kind::stopPolling: stopPollTimer(); break;
        case Kind::readPermission:
            send(Event::permissionChanged(services_.permissions->current().accessibility()));
            break;
    }
}

void AppCoordinator::syncFeatureHost(const Event& event) {
    using Kind = Event::Kind;
    switch (event.kind) {
        case Kind::launched:
        case Kind::permissionChanged:
        case Kind::tick: featureHost_.permissionsChanged(services_.permissions->current()); break;
        case Kind::configChanged:
        case Kind::userRequestedPermission:
            applyToFeatureHostLater();
            requestMissingAIPermissionsIfNeeded();
            break;
        case Kind::configReconciled: applyToFeatureHostLater(); break;
        case Kind::engineStartResult:
        case Kind::menuOpened: break;
    }
}

void AppCoordinator::applyToFeatureHostLater() {
    // The host always gets the configuration as the state machine holds it after the reducer ran.
    std::weak_ptr<AppCoordinator> weak = weak_from_this();
    services_.mainThread->post([weak, configuration = machine_.configuration()] {
        auto self = weak.lock();
        if (!self) return;
        Log::timed("featureHost.apply", [&] { self->featureHost_.apply(configuration); });
        // Features may have started or stopped: the menu must not keep showing the old states.
        self->render();
    });
}

void AppCoordinator::render() {
    if (!loadedLoginStatus_) readLoginStatus();
    Log::timed("render menu-build", [&] {
        if (auto menu = menu_.lock()) menu->render(menuState());
    });
    if (!lastNotifiedConfig_ || *lastNotifiedConfig_ != machine_.configuration()) {
        lastNotifiedConfig_ = machine_.configuration();
        if (onConfigDidChange_) onConfigDidChange_();
    }
}

MenuRenderState AppCoordinator::menuState() const {
    MenuRenderState state;
    state.viewState = machine_.viewState();
    state.startsAtLogin = startsAtLoginCached_;
    state.version = AppIdentity::version();
    state.displayName = AppIdentity::displayName();
    state.modelStatuses = modelStatuses_;
    state.missingPermissions = missingPermissionsByFeature();
    state.sttEngineStatuses = sttEngineStatuses_;
    state.sttDownloadedBackends = sttDownloadedBackends_;
    state.featureRunStates = featureHost_.runStates();
    state.registeredFeatures = featureHost_.registeredFeatures();
    return state;
}

void AppCoordinator::readLoginStatus() {
    startsAtLoginCached_ = services_.desktop && services_.desktop->startsAtLogin();
    loadedLoginStatus_ = true;
}

// ---- Permissions ----------------------------------------------------------------------------

void AppCoordinator::requestMissingAIPermissionsIfNeeded() {
    const auto& configuration = machine_.configuration();
    if (configuration.speechToText.enabled) {
        const auto missing = featureHost_.missingPermissions(FeatureID::speechToText);
        std::string names;
        for (auto permission : missing) {
            if (!names.empty()) names += ",";
            names += enumName(permission);
        }
        Log::permissions().info("auto-request STT: missing=[{}] alreadyRequestedMic={}", names,
                                requestedMicThisLaunch_);
        if (missing.contains(Permission::microphone) && !requestedMicThisLaunch_) {
            requestedMicThisLaunch_ = true;
            requestPermission(Permission::microphone);
        }
    }
    const auto screenRecordingFor = [&](FeatureID feature) {
        if (featureHost_.missingPermissions(feature).contains(Permission::screenRecording) &&
            !requestedScreenRecordingThisLaunch_) {
            requestedScreenRecordingThisLaunch_ = true;
            requestPermission(Permission::screenRecording);
        }
    };
    if (configuration.windowSearch.enabled) screenRecordingFor(FeatureID::windowSearch);
    if (configuration.agent.enabled) screenRecordingFor(FeatureID::agent);
}

void AppCoordinator::requestPermission(Permission permission) {
    std::weak_ptr<AppCoordinator> weak = weak_from_this();
    services_.runInBackground([weak, permission, permissions = services_.permissions,
                               mainThread = services_.mainThread, stop = stopSource_.get_token()] {
        (void)permissions->request(permission, stop);
        mainThread->post([weak] {
            if (auto self = weak.lock()) self->featureHost_.permissionsChanged(self->services_.permissions->current());
        });
    });
}

void AppCoordinator::grantPermission(Permission permission) {
    std::weak_ptr<AppCoordinator> weak = weak_from_this();
    services_.runInBackground([weak, permission, permissions = services_.permissions,
                               mainThread = services_.mainThread, stop = stopSource_.get_token()] {
        const bool granted = permissions->request(permission, stop);
        mainThread->post([weak, permission, granted] {
            auto self = weak.lock();
            if (!self) return;
            self->featureHost_.permissionsChanged(self->services_.permissions->current());
            self->render();
            if (!granted && self->services_.desktop) self->services_.desktop->openPermissionSettings(permission);
        });
    });
}

std::map<Permission, bool> AppCoordinator::permissionGrants() const {
    const auto status = services_.permissions->current();
    return {
        {Permission::accessibility, status.isGranted(Permission::accessibility)},
        {Permission::microphone, status.isGranted(Permission::microphone)},
        {Permission::screenRecording, status.isGranted(Permission::screenRecording)},
    };
}

std::map<FeatureID, PermissionSet> AppCoordinator::missingPermissionsByFeature() const {
    return {
        {FeatureID::speechToText, featureHost_.missingPermissions(FeatureID::speechToText)},
        {FeatureID::windowSearch, featureHost_.missingPermissions(FeatureID::windowSearch)},
        {FeatureID::agent, featureHost_.missingPermissions(FeatureID::agent)},
    };
}

void AppCoordinator::startPollTimer() {
    if (pollTimer_) return;
    pollTimer_ = PollTimer{++pollGeneration_, Cancellation()};
    schedulePollTick();
}

void AppCoordinator::schedulePollTick() {
    std::weak_ptr<AppCoordinator> weak = weak_from_this();
    const auto generation = pollTimer_->generation;
    pollTimer_->pending =
        services_.scheduler->schedule(pollInterval, [weak, generation, mainThread = services_.mainThread] {
            mainThread->post([weak, generation] {
                auto self = weak.lock();
                if (!self || !self->pollTimer_ || self->pollTimer_->generation != generation) return;
                self->schedulePollTick();
                self->send(Event::tick(self->services_.permissions->current().accessibility()));
            });
        });
}

void AppCoordinator::stopPollTimer() {
    if (!pollTimer_) return;
    pollTimer_->pending.cancel();
    pollTimer_.reset();
}

// ---- Configuration and status accessors ------------------------------------------------------

Configuration AppCoordinator::config(const std::function<void(Configuration&)>& edit) const {
    Configuration copy = machine_.configuration();
    if (edit) edit(copy);
    return copy.validated();
}

void AppCoordinator::modelStatusChanged(FeatureID feature, const ModelStatus& status) {
    modelStatuses_.insert_or_assign(feature, status);
    render();
}

void AppCoordinator::sttEngineStatusChanged(SpeechToTextBackend backend, const ModelStatus& status) {
    sttEngineStatuses_.insert_or_assign(backend, status);
    render();
}

BluetoothAudioDelayDiagnostics AppCoordinator::bluetoothAudioDelayDiagnostics() const {
    const auto& speech = machine_.configuration().speechToText;
    const auto now = services_.clock->wallNow();
    const auto& meter = services_.systemAudioActivityMeter;
    BluetoothAudioDelayDiagnostics out;
    out.configuration = speech.bluetoothAudioDelay;
    out.meter = meter ? meter->snapshot() : SystemAudioActivitySnapshot::unavailable();
    const std::optional<bool> recentlyAudible = meter ? meter->isOutputRecentlyAudible(now) : std::nullopt;
    if (services_.audioRoutes) {
        out.audioState = services_.audioRoutes->audioState(recentlyAudible);
        if (speech.inputDeviceUID) out.audioState = services_.audioRoutes->selectingInput(*speech.inputDeviceUID, out.audioState);
    } else {
        out.audioState.meteredOutputAudioIsActive = recentlyAudible;
    }
    out.createdAt = now;
    return out;
}

void AppCoordinator::openConfigFile() {
    const auto& file = services_.configurationFile;
    std::error_code error;
    // What is in force, not what the store would read back (the defaults, with the file gone).
    if (!std::filesystem::exists(file, error)) {
        if (auto saved = services_.store->save(machine_.configuration().validated()); !saved)
            Log::app().error("failed to save config: {}", saved.error().describe());
    }
    if (services_.desktop) services_.desktop->revealFile(file);
}

void AppCoordinator::permissionsMayHaveChanged() {
    featureHost_.permissionsChanged(services_.permissions->current());
    render();
}

void AppCoordinator::screensChanged() {
    if (engine_) engine_->updateScreens();
}

void AppCoordinator::shutdown() {
    cancelScreenInventoryWork();
    ++modelSelectionReconcileGeneration_;
    if (modelSelectionReconcileTask_) modelSelectionReconcileTask_->cancel();
    modelSelectionReconcileTask_.reset();
    featureHost_.shutdown();
    if (engine_) engine_->stop();
    engine_ = nullptr;
    stopPollTimer();
    if (services_.zonePreview) services_.zonePreview->hide();
    stopSource_.request_stop();
}

std::string AppCoordinator::supportReport() const {
    const auto meter = services_.systemAudioActivityMeter ? services_.systemAudioActivityMeter->snapshot()
                                                          : SystemAudioActivitySnapshot::unavailable();
    return SupportReport::liveSection(machine_.configuration(), permissionGrants(), sttEngineStatuses_, meter,
                                      SupportTelemetry::shared().report());
}

// ---- Feature commands -----------------------------------------------------------------------

std::shared_ptr<WindowSearchControlling> AppCoordinator::windowSearchRuntime() const {
    return std::dynamic_pointer_cast<WindowSearchControlling>(featureHost_.runtime(FeatureID::windowSearch));
}

std::shared_ptr<AgentControlling> AppCoordinator::agentRuntime() const {
    return std::dynamic_pointer_cast<AgentControlling>(featureHost_.runtime(FeatureID::agent));
}

std::shared_ptr<DictationControlling> AppCoordinator::dictationRuntime() const {
    return std::dynamic_pointer_cast<DictationControlling>(featureHost_.runtime(FeatureID::speechToText));
}

std::optional<std::string> AppCoordinator::windowSearchUnavailableReason() const {
    if (!featureHost_.registeredFeatures().contains(FeatureID::windowSearch))
        return "Window search is not included in this build.";
    if (!machine_.configuration().windowSearch.enabled) return "Window search is disabled in Settings.";
    if (const auto missing = featureHost_.missingPermissions(FeatureID::windowSearch); !missing.empty())
        return "Window search is waiting for permission: " + joinedNames(missing, ", ") + ".";
    if (windowSearchRuntime()) return std::nullopt;
    return "Window search is enabled but the runtime is not running yet.";
}

PermissionSet AppCoordinator::windowSearchMissingPermissions() const {
    if (!featureHost_.registeredFeatures().contains(FeatureID::windowSearch) ||
        !machine_.configuration().windowSearch.enabled)
        return {};
    return featureHost_.missingPermissions(FeatureID::windowSearch);
}

void AppCoordinator::runWindowSearch(std::string_view query, WindowSearchInput input,
                                     std::function<void(bool)> completion) {
    const auto finish = [&completion](bool acted) {
        if (completion) completion(acted);
    };
    std::string trimmed = Text::trimWhitespaceAndNewlines(query);
    if (trimmed.empty()) {
        Log::voiceCommands().info("window search ignored: empty query");
        finish(false);
        return;
    }
    auto runtime = windowSearchRuntime();
    if (!runtime) {
        Log::voiceCommands().error("window search unavailable: {}",
                                   windowSearchUnavailableReason().value_or("Window search runtime is unavailable."));
        finish(false);
        return;
    }
    runtime->searchAndAct(std::move(trimmed), input, [completion = std::move(completion)](bool acted) {
        Log::voiceCommands().info("window search completed: acted={} query=\"{}\"", acted, Log::privateValue);
        if (completion) completion(acted);
    });
}

void AppCoordinator::warmWindowSearch() {
    if (auto runtime = windowSearchRuntime()) runtime->warm();
}

void AppCoordinator::cancelWindowSearch() {
    if (auto runtime = windowSearchRuntime()) runtime->cancelInFlight();
}

void AppCoordinator::cancelDictation() {
    if (!services_.ownApplicationIdentity || services_.ownApplicationIdentity->empty()) return;
    if (auto runtime = dictationRuntime()) runtime->cancelPracticeTake(*services_.ownApplicationIdentity);
}

void AppCoordinator::runAgentGoal(std::string goal, std::function<void(std::vector<ActionResult>)> completion) {
    auto runtime = agentRuntime();
    if (!runtime) {
        if (completion) completion({ActionResult::blocked("agent feature not enabled / not permitted")});
        return;
    }
    if (agentGoal_) {
        if (completion) completion({ActionResult::blocked("an agent goal is already running")});
        return;
    }
    const auto goalNumber = ++agentGoalCounter_;
    agentGoal_ = goalNumber;
    std::weak_ptr<AppCoordinator> weak = weak_from_this();
    runtime->run(std::move(goal), [weak, goalNumber, completion = std::move(completion)](std::vector<ActionResult> results) {
        // An abort followed by a new goal must not lose the new goal's handle.
        if (auto self = weak.lock(); self && self->agentGoal_ == goalNumber) self->agentGoal_.reset();
        if (completion) completion(std::move(results));
    });
}

void AppCoordinator::abortAgent() {
    if (auto runtime = agentRuntime()) runtime->abort();
    agentGoal_.reset();
}

void AppCoordinator::cancelScreenInventoryWork() {
    ++screenInventoryGeneration_;
    if (screenInventoryTask_) screenInventoryTask_->cancellation.cancel();
    screenInventoryTask_.reset();
    if (services_.screenInventory) services_.screenInventory->hideOverlay();
}

void AppCoordinator::showScreenInventory() {
    auto runtime = agentRuntime();
    if (!runtime) {
        presentScreenInventoryFailure(screenInventoryNeedsAgent);
        return;
    }
    cancelScreenInventoryWork();
    const auto generation = ++screenInventoryGeneration_;
    if (services_.screenInventory) services_.screenInventory->showPanelLoading("Building screen inventory...");
    const Cancellation cancellation;
    screenInventoryTask_ = InventoryBuild{generation, cancellation};

    std::weak_ptr<AppCoordinator> weak = weak_from_this();
    auto mainThread = services_.mainThread;
    // Progress may come from any thread.
    auto onProgress = [weak, generation, mainThread](const ScreenInventoryProgress& progress) {
        mainThread->post([weak, generation, progress] {
            auto self = weak.lock();
            if (!self || self->screenInventoryGeneration_ != generation || !self->services_.screenInventory) return;
            self->services_.screenInventory->showPanelProgress(progress);
        });
    };
    runtime->screenInventory(
        LocateAnythingInventoryProfile::ui(), std::move(onProgress),
        [weak, generation, cancellation](std::shared_ptr<const ScreenInventorySnapshot> snapshot) {
            auto self = weak.lock();
            if (!self) return;
            const bool current = !cancellation.isCancelled() && self->screenInventoryGeneration_ == generation;
            auto& surfaces = self->services_.screenInventory;
            if (current && snapshot && !snapshot->items.empty()) {
                if (surfaces) {
                    surfaces->showPanel(*snapshot);
                    surfaces->showOverlay(*snapshot, screenInventoryOverlaySeconds);
                }
            } else if (current) {
                if (surfaces) surfaces->setPanelStatus(std::string(noScreenInventoryProduced), false);
                self->presentScreenInventoryFailure(noScreenInventoryProduced);
            }
            if (self->screenInventoryGeneration_ == generation) self->screenInventoryTask_.reset();
        });
}

void AppCoordinator::presentScreenInventoryFailure(std::string_view message) {
    if (services_.alerts) services_.alerts->inform("Screen inventory unavailable", std::string(message));
}

bool AppCoordinator::confirmScreenInventoryCommand(const ScreenInventoryCommand& command) {
    if (!services_.alerts) return false;
    const std::string message =
        command.action == ScreenInventoryActionKind::move
            ? "Move the pointer to item " + std::to_string(command.itemNumber) + "."
            : "Run " + command.previewDescription() +
                  ". The inventory panel will hide briefly so the action lands on the screen item, then return "
                  "with the result.";
    return services_.alerts->confirm("Run item action?", message, "Run", "Cancel");
}

void AppCoordinator::runScreenInventoryPanelCommand(const ScreenInventoryCommand& command,
                                                    std::shared_ptr<const ScreenInventorySnapshot> snapshot) {
    auto& panel = services_.screenInventory;
    const std::string description = command.previewDescription();
    if (!confirmScreenInventoryCommand(command)) {
        if (panel) panel->setPanelStatus("Cancelled " + description + ".", false);
        return;
    }
    std::weak_ptr<AppCoordinator> weak = weak_from_this();
    auto run = [weak, command, snapshot, description] {
        auto self = weak.lock();
        if (!self) return;
        self->runScreenInventoryCommand(
            command, *snapshot, ScreenInventoryCommandExecution::userConfirmedLive,
            [weak, description](ActionResult result) {
                auto owner = weak.lock();
                auto* surfaces = owner ? owner->services_.screenInventory.get() : nullptr;
                if (result.success) {
                    if (surfaces) surfaces->setPanelStatus("Ran " + description + ".", false);
                    Log::agent().info("screen inventory panel command ran: {}", result.note);
                } else {
                    if (surfaces) surfaces->setPanelStatus(result.note, false);
                    Log::agent().info("screen inventory panel command blocked: {}", result.note);
                }
            });
    };
    if (command.action == ScreenInventoryActionKind::move) {
        if (panel) panel->setPanelStatus("Running " + description + "...", true);
        run();
        return;
    }
    if (panel)
        panel->setPanelStatus(
            "Running " + description + ". Hiding the panel briefly so the action lands on the screen item.", true);
    // The pause lets the status show before the panel leaves the screen.
    services_.scheduler->schedule(panelHidePause, [weak, run, mainThread = services_.mainThread] {
        mainThread->post([weak, run] {
            auto self = weak.lock();
            if (!self) return;
            if (self->services_.screenInventory) self->services_.screenInventory->orderOutPanel();
            run();
        });
    });
}

void AppCoordinator::runScreenInventoryCommand(const ScreenInventoryCommand& command,
                                               std::function<void(ActionResult)> completion) {
    runScreenInventoryCommand(command, ScreenInventoryCommandExecution::configuredPolicy, std::move(completion));
}

void AppCoordinator::runScreenInventoryCommand(const ScreenInventoryCommand& command,
                                               ScreenInventoryCommandExecution execution,
                                               std::function<void(ActionResult)> completion) {
    auto runtime = agentRuntime();
    if (!runtime) {
        if (completion) completion(ActionResult::blocked(std::string(screenInventoryNeedsAgent)));
        return;
    }
    runtime->performScreenInventoryCommand(command, execution, [completion = std::move(completion)](ActionResult r) {
        if (completion) completion(std::move(r));
    });
}

void AppCoordinator::runScreenInventoryCommand(const ScreenInventoryCommand& command,
                                               const ScreenInventorySnapshot& snapshot,
                                               ScreenInventoryCommandExecution execution,
                                               std::function<void(ActionResult)> completion) {
    auto runtime = agentRuntime();
    if (!runtime) {
        if (completion) completion(ActionResult::blocked(std::string(screenInventoryNeedsAgent)));
        return;
    }
    runtime->performScreenInventoryCommand(command, snapshot, execution,
                                           [completion = std::move(completion)](ActionResult r) {
                                               if (completion) completion(std::move(r));
                                           });
}

// ---- Model operations -----------------------------------------------------------------------

void AppCoordinator::reconcileModelSelection(std::string reason) {
    const auto generation = ++modelSelectionReconcileGeneration_;
    const Configuration configuration = machine_.configuration();
    const auto features = featureHost_.registeredFeatures();
    if (modelSelectionReconcileTask_) modelSelectionReconcileTask_->cancel();
    modelSelectionReconcileTask_.reset();
    if (!services_.modelInventory) return;
    const Cancellation task;
    modelSelectionReconcileTask_ = task;
    std::weak_ptr<AppCoordinator> weak = weak_from_this();
    services_.modelInventory->snapshot(
        configuration, features,
        [weak, generation, configuration, task, reason = std::move(reason)](
            std::shared_ptr<const ModelInventoryObservation> observation) {
            auto self = weak.lock();
            if (!self || task.isCancelled() || self->modelSelectionReconcileGeneration_ != generation) return;
            self->modelSelectionReconcileTask_.reset();
            // A user edit that landed while the inventory was loading wins.
            if (!observation || self->machine_.configuration() != configuration) return;
            auto reconciled = observation->reconciledSelection(configuration);
            if (reconciled == configuration) return;
            Log::app().info("model selection reconciled: {}", reason);
            self->send(Event::configReconciled(std::move(reconciled)));
        });
}

void AppCoordinator::addCustomTranscriptModel(const TextModelSpec& spec) {
    const auto& catalog = services_.modelCatalog;
    if (!catalog || !catalog->isSupportedCustomTranscriptModel(spec)) return;
    Configuration configuration = machine_.configuration();
    auto& models = configuration.speechToText.transcriptProcessing.customModels;
    models.push_back(spec);
    models = catalog->normalizedCustomModels(models);
    send(Event::configChanged(configuration.validated()));
}

void AppCoordinator::setEndpoint(ModelModality modality, const APIEndpointConfig& endpoint) {
    if (!endpoint.baseURL.empty()) {
        if (const auto url = ParsedURL::parse(endpoint.baseURL)) {
            const bool accepted =
                url->scheme == "https" || (url->scheme == "http" && APIEndpointConfig::isLoopbackHost(*url));
            if (!accepted) {
                Log::app().error("rejected insecure API endpoint (cleartext http to a non-loopback host): {}",
                                 loggableOrigin(*url));
                return;
            }
        }
    }
    Configuration configuration = machine_.configuration();
    switch (modality) {
        case ModelModality::speechToText: configuration.speechToText.api = endpoint; break;
        case ModelModality::transcriptProcessing: configuration.speechToText.transcriptProcessing.api = endpoint; break;
        case ModelModality::vision: configuration.windowSearch.api = endpoint; break;
        case ModelModality::planner: configuration.agent.vlmPlanner.api = endpoint; break;
        case ModelModality::grounding: break;
    }
    send(Event::configChanged(configuration.validated()));
}

void AppCoordinator::downloadModel(std::string modelID, std::function<void(const ModelDownloadProgress&)> onProgress,
                                   std::stop_token stop, std::function<void(bool)> completion) {
    const auto finish = [&completion](bool ok) {
        if (completion) completion(ok);
    };
    const auto& downloads = services_.modelDownloads;
    if (!downloads) return finish(false);
    auto plan = downloads->plan(modelID, machine_.configuration());
    if (!plan) return finish(false);

    // The coordinator stays alive for the download, as the caller is waiting for its answer.
    auto self = shared_from_this();
    const auto diskKey = plan->diskKey;
    auto run = [self, plan = std::move(*plan), onProgress = std::move(onProgress), stop,
                completion = std::move(completion)](std::int64_t baselineBytes) mutable {
        self->services_.modelDownloads->run(
            std::move(plan), baselineBytes, std::move(onProgress), stop,
            [self, completion = std::move(completion)](bool ok) {
                if (!ok) {
                    if (completion) completion(false);
                    return;
                }
                self->resyncRuntimesAfterModelChange([completion] {
                    if (completion) completion(true);
                });
            });
    };
    if (!services_.modelInventory) return run(0);
    services_.modelInventory->snapshot(
        machine_.configuration(), featureHost_.registeredFeatures(),
        [run = std::move(run), diskKey](std::shared_ptr<const ModelInventoryObservation> observation) mutable {
            run(diskKey && observation ? observation->diskBytes(*diskKey) : 0);
        });
}

void AppCoordinator::deleteModel(std::string modelID, std::function<void(ModelDeletionResult)> completion) {
    const auto finish = [&completion](ModelDeletionResult result) {
        if (completion) completion(std::move(result));
    };
    const auto& catalog = services_.modelCatalog;
    const auto diskKey = catalog ? catalog->diskKey(modelID, machine_.configuration()) : std::nullopt;
    if (!diskKey || diskKey->empty() || !services_.modelFiles) return finish({});

    const bool speechModel = std::ranges::any_of(inProcessSpeechBackends, [&](SpeechToTextBackend backend) {
        const auto key = sttDiskKey(backend);
        return key && *key == *diskKey;
    });
    auto self = shared_from_this();
    services_.runInBackground([self, key = *diskKey, speechModel, files = services_.modelFiles,
                               registry = services_.speechModelRegistry, mainThread = services_.mainThread,
                               completion = std::move(completion)]() mutable {
        // While the deletion runs the registry refuses new leases: no engine loads the files
        // being removed.
        std::optional<UUID> token;
        if (speechModel) {
            token = registry->beginDeletion(key);
            if (!token) {
                mainThread->post([completion = std::move(completion)] {
                    if (completion) completion(ModelDeletionResult{0, 0, std::string(speechModelInUse)});
                });
                return;
            }
        }
        auto result = files->remove(key);
        if (token) registry->endDeletion(key, *token);
        mainThread->post([self, result = std::move(result), completion = std::move(completion)]() mutable {
            self->resyncRuntimesAfterModelChange([result = std::move(result), completion = std::move(completion)] {
                if (completion) completion(result);
            });
        });
    });
}

void AppCoordinator::resyncRuntimesAfterModelChange(std::function<void()> completion) {
    auto self = shared_from_this();
    auto resync = [self, completion = std::move(completion)] {
        if (auto dictation = self->dictationRuntime()) dictation->modelsDidChange();
        self->featureHost_.apply(self->machine_.configuration());
        self->render();
        self->refreshSttDownloadedState();
        self->refreshModelStatuses();
        if (completion) completion();
    };
    if (!services_.modelInventory) return resync();
    services_.modelInventory->invalidate(ModelInventoryProviding::InvalidationReason::modelStorageChanged,
                                         std::move(resync));
}

void AppCoordinator::refreshModelStatuses() {
    if (!services_.modelInventory) return;
    std::weak_ptr<AppCoordinator> weak = weak_from_this();
    const Configuration configuration = machine_.configuration();
    services_.modelInventory->snapshot(
        configuration, featureHost_.registeredFeatures(),
        [weak, configuration](std::shared_ptr<const ModelInventoryObservation> observation) {
            auto self = weak.lock();
            if (!self || !observation || self->machine_.configuration() != configuration) return;
            auto merged = observation->mergedFeatureStatuses(self->modelStatuses_);
            if (merged == self->modelStatuses_) return;
            self->modelStatuses_ = std::move(merged);
            self->render();
        });
}

void AppCoordinator::refreshSttDownloadedState() {
    if (!services_.modelInventory) return;
    std::weak_ptr<AppCoordinator> weak = weak_from_this();
    const Configuration configuration = machine_.configuration();
    services_.modelInventory->snapshot(
        configuration, featureHost_.registeredFeatures(),
        [weak, configuration](std::shared_ptr<const ModelInventoryObservation> observation) {
            auto self = weak.lock();
            if (!self || !observation || self->machine_.configuration() != configuration) return;
            auto backends = observation->downloadedSpeechBackends();
            if (auto dictation = self->dictationRuntime())
                dictation->updateAvailableSpeechBackends(backends, configuration.speechToText.language);
            if (backends == self->sttDownloadedBackends_) return;
            self->sttDownloadedBackends_ = std::move(backends);
            self->render();
        });
}

void AppCoordinator::revealModelsDirectory() {
    if (!services_.modelFiles) return;
    const auto directory = services_.modelFiles->modelsDirectory();
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (services_.desktop) services_.desktop->openFolder(directory);
}

}  // namespace quorlane
