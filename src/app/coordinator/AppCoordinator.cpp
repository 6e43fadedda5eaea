#include "app/coordinator/AppCoordinator.hpp"

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>
#include <system_error>
#include <utility>

#include "app/coordinator/SupportReport.hpp"
#include "appmodel/AgentControlling.hpp"
#include "appmodel/AppIdentity.hpp"
#include "appmodel/SupportTelemetry.hpp"
#include "appmodel/WindowSearchControlling.hpp"
#include "base/Log.hpp"
#include "dictation/SpeechModelResourceRegistry.hpp"
#include "models/ModelFileDigests.hpp"
#include "models/ModelStorage.hpp"
#include "settings/ConfigurationMerge.hpp"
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

}  // namespace

// ---- Construction ---------------------------------------------------------------------------

std::shared_ptr<AppCoordinator> AppCoordinator::create(Configuration configuration, Services services) {
    if (!services.mainThread || !services.permissions || !services.store || !services.makeEngine) {
        Log::app().error("coordinator not created: a required service is missing");
        return nullptr;
    }
    if (!services.scheduler) services.scheduler = Scheduler::system();
    if (!services.clock) services.clock = Clock::system();
    std::shared_ptr<TaskGroup> background;
    if (!services.runInBackground) {
        background = std::make_shared<TaskGroup>("coordinator");
        services.runInBackground = [background](std::function<void()> work) {
            background->postBlocking(std::move(work), "q.coordinator");
        };
    }
    if (services.configurationFile.empty()) services.configurationFile = FileConfigurationStore::defaultFileURL();
    if (!services.speechModelRegistry) services.speechModelRegistry = SpeechModelResourceRegistry::shared();
    auto coordinator = std::make_shared<AppCoordinator>(Passkey{}, std::move(configuration), std::move(services));
    coordinator->background_ = std::move(background);
    coordinator->screenInventoryCommands_.wirePanel();
    // A model file whose bytes no longer match the Hub's shows as damaged at once, in the tray
    // and the pane, without waiting for the next look.
    std::weak_ptr<AppCoordinator> weak = coordinator;
    std::weak_ptr<MainThread> mainThread = coordinator->services_.mainThread;
    ModelFileDigests::shared().onDiffers([weak, mainThread](const std::filesystem::path& file) {
        Log::app().warn("model file {} no longer has the SHA-256 the Hub vouched for", file.string());
        if (const auto main = mainThread.lock())
            main->post(weak, [weak] {
                if (const auto self = weak.lock()) self->modelFilesMayHaveChanged();
            });
    });
    // Never "ready" on a proof the file's identity no longer matches: such a file reads
    // "checking" until its proof ends, then the tray and the pane read the disk again.
    coordinator->recheckModelFiles();
    return coordinator;
}

void AppCoordinator::recheckModelFiles() {
    if (ModelFileDigests::shared().isRecheckUnderWay()) return;
    std::weak_ptr<AppCoordinator> weak = weak_from_this();
    std::weak_ptr<MainThread> mainThread = services_.mainThread;
    modelRecheck_ = std::make_unique<ModelFileRecheck>(ModelStorage::directory(), nullptr, [weak, mainThread] {
        if (const auto main = mainThread.lock())
            main->post(weak, [weak] {
                if (const auto self = weak.lock()) self->modelFilesMayHaveChanged();
            });
    });
}

AppCoordinator::AppCoordinator(Passkey, Configuration configuration, Services services)
    : services_(std::move(services)),
      machine_(configuration),
      menu_(services_.menu),
      featureHost_(services_.featureDescriptors, configuration, services_.permissions->current()) {
    if (services_.systemAudioActivityMeter) services_.systemAudioActivityMeter->apply(meterConfiguration(configuration));
}

// ---- The event road -------------------------------------------------------------------------

void AppCoordinator::send(const Event& event) {
    const std::string label = "send(" + std::string(eventName(event.kind)) + ")";
    Log::timed(label + " reduce+perform", [&] {
        // What a change to save was made against: a hand edit taken in meanwhile stays under it.
        const Configuration before = machine_.configuration();
        for (const auto& effect : machine_.reduce(event)) perform(effect, before);
    });
    Log::timed(label + " syncFeatureHost", [&] { syncFeatureHost(event); });
    if (event.kind == Event::Kind::menuOpened) {
        readLoginStatus();
        // The models folder may have changed behind the application's back: the menu never
        // speaks from a cached reading of it, nor from a proof of files changed since.
        recheckModelFiles();
        modelOperations_.modelFilesMayHaveChanged();
    }
    Log::timed(label + " render", [&] { render(); });
}

void AppCoordinator::perform(const SideEffect& effect, const Configuration& before) {
    using Kind = SideEffect::Kind;
    switch (effect.kind) {
        case Kind::startEngine: {
            if (featureHost_.closed()) break;  // quitting: nothing starts
            auto engine = services_.makeEngine(effect.configuration.value_or(machine_.configuration()));
            bool started = false;
            if (engine) {
                std::weak_ptr<AppCoordinator> weak = weak_from_this();
                auto mainThread = services_.mainThread;
                // Called on the engine's queue: only hop to the main thread there.
                engine->setOnPendingZoneChanged([this, weak, mainThread](const std::optional<ZonePreview>& preview) {
                    mainThread->post(weak, [this, preview] {
                        if (!services_.zonePreview) return;
                        if (preview) services_.zonePreview->show(*preview);
                        else services_.zonePreview->hide();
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
            saveConfiguration(*effect.configuration, SaveTiming::whenReady, before);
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
    services_.mainThread->post(weak, [this, configuration = machine_.configuration()] {
        Log::timed("featureHost.apply", [&] { featureHost_.apply(configuration); });
        // Features may have started or stopped: the menu must not keep showing the old states.
        render();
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
    const auto& speech = machine_.configuration().speechToText;
    const auto reported = modelStatuses_.find(FeatureID::speechToText);
    const ModelStatus dictationModel =
        sttModels_.featureStatus(reported == modelStatuses_.end() ? ModelStatus::unknown() : reported->second,
                                 speech.effectiveBackend(), speech.hyperMode);
    if (reported != modelStatuses_.end() || dictationModel != ModelStatus::unknown())
        state.modelStatuses.insert_or_assign(FeatureID::speechToText, dictationModel);
    state.missingPermissions = missingPermissionsByFeature();
    state.soundServerMissing = services_.permissions->soundServerMissing();
    for (const SpeechToTextBackend backend : allCases<SpeechToTextBackend>())
        if (const auto shown = sttModels_.shown(backend); shown != ModelStatus::unknown())
            state.sttEngineStatuses.emplace(backend, shown);
    state.sttDownloadedBackends = sttModels_.downloaded();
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
    services_.runInBackground([this, weak, permission, permissions = services_.permissions,
                               mainThread = services_.mainThread, stop = stopSource_.get_token()] {
        (void)permissions->request(permission, stop);
        mainThread->post(weak, [this] { featureHost_.permissionsChanged(services_.permissions->current()); });
    });
}

void AppCoordinator::grantPermission(Permission permission) {
    std::weak_ptr<AppCoordinator> weak = weak_from_this();
    services_.runInBackground([this, weak, permission, permissions = services_.permissions,
                               mainThread = services_.mainThread, stop = stopSource_.get_token()] {
        const bool granted = permissions->request(permission, stop);
        mainThread->post(weak, [this, permission, granted] {
            featureHost_.permissionsChanged(services_.permissions->current());
            render();
            if (!granted && services_.desktop) services_.desktop->openPermissionSettings(permission);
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
        services_.scheduler->schedule(pollInterval, [this, weak, generation, mainThread = services_.mainThread] {
            mainThread->post(weak, [this, generation] {
                if (!pollTimer_ || pollTimer_->generation != generation) return;
                schedulePollTick();
                send(Event::tick(services_.permissions->current().accessibility()));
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
    renderSoon();
}

void AppCoordinator::sttEngineStatusChanged(SpeechToTextBackend backend, const ModelStatus& status) {
    sttModelChanged(SttModelStatusBoard::Event::reported(backend, status));
}

void AppCoordinator::sttModelChanged(const SttModelStatusBoard::Event& event) {
    const auto effects = sttModels_.reduce(event);
    if (effects.readDisk)
        modelOperations_.readSttModelsOnDisk(*effects.readDisk,
                                             event.kind != SttModelStatusBoard::Event::Kind::readRequested);
    if (!effects.changed) return;
    renderSoon();
    std::erase_if(sttModelObservers_, [](const auto& observer) { return observer.first.expired(); });
    // A copy: an observer may add another.
    const auto observers = sttModelObservers_;
    for (const auto& [owner, observer] : observers)
        if (const auto alive = owner.lock(); alive && observer) observer();
}

void AppCoordinator::renderSoon() {
    if (renderPosted_) return;
    renderPosted_ = true;
    std::weak_ptr<AppCoordinator> weak = weak_from_this();
    services_.mainThread->post(weak, [this] {
        renderPosted_ = false;
        render();
    });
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
    // Looked at and made on the save queue, behind any save under way: the folder may not answer,
    // and the interface never waits on it. What is in force is written, not what the store would
    // read back (the defaults, with the file gone).
    // A look that has not ended after a moment is said at once: the folder does not answer, and
    // the file opens when it does.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    if (services_.scheduler && services_.alerts)
        (void)services_.scheduler->schedule(openConfigFileAnswers, [weak = weak_from_this(), ended,
                                                                    mainThread = services_.mainThread,
                                                                    file = services_.configurationFile] {
            if (*ended) return;
            mainThread->post(weak, [weak, ended, file] {
                const auto self = weak.lock();
                if (!self || *ended || !self->services_.alerts) return;
                Log::app().error("the folder of {} does not answer; it is opened once it does", file.string());
                self->services_.alerts->inform(
                    "Quorlane settings",
                    "The folder of the settings file " + file.parent_path().string() +
                        " does not answer (a network or removable disk that went away, a file system that hangs), "
                        "so the file cannot be opened now. Quorlane opens it once the folder answers, and goes on "
                        "with the settings in force meanwhile.");
            });
        });
    auto lookAndMake = [weak = weak_from_this(), mainThread = services_.mainThread, store = services_.store,
                        file = services_.configurationFile, inForce = machine_.configuration().validated(), ended] {
        std::error_code error;
        std::optional<std::expected<Configuration, ConfigurationStoreError>> saved;
        if (!std::filesystem::exists(file, error)) saved = store->save(inForce);
        *ended = true;
        mainThread->post(weak, [weak, inForce, saved = std::move(saved), file] {
            const auto self = weak.lock();
            if (!self) return;
            if (saved) self->saveEnded(inForce, *saved);
            if (self->services_.desktop) self->services_.desktop->revealFile(file);
        });
    };
    if (services_.runSave) services_.runSave(std::move(lookAndMake));
    else lookAndMake();
}

void AppCoordinator::saveHeldChange() { saveConfiguration(machine_.configuration().validated()); }

void AppCoordinator::takeInFileEdit(const Configuration& edit) {
    // A change still waiting on the save queue was made before the edit was read: the edit goes
    // into it, and the change is made on top of the edit (the store does the same on disk).
    Configuration merged = edit;
    if (saving_ && savingBase_)
        merged = ConfigurationMerge::rebased(*savingBase_, machine_.configuration(), edit,
                                             ConfigurationMerge::Conflicts::oursWin)
                     .configuration;
    if (merged != machine_.configuration()) send(Event::configChanged(merged));
}

void AppCoordinator::saveConfiguration(const Configuration& configuration, SaveTiming timing,
                                       const std::optional<Configuration>& madeAgainst) {
    if (!services_.runSave || timing == SaveTiming::now) {
        saveEnded(configuration, madeAgainst ? services_.store->saveChange(*madeAgainst, configuration)
                                             : services_.store->save(configuration));
        return;
    }
    // One save at a time, in order; changes made meanwhile go in together with the newest.
    if (saving_) {
        nextSave_ = configuration;
        return;
    }
    startSave(configuration, madeAgainst);
}

void AppCoordinator::startSave(const Configuration& wanted, const std::optional<Configuration>& madeAgainst) {
    saving_ = true;
    savingBase_ = madeAgainst.value_or(wanted);
    savingWanted_ = wanted;
    services_.runSave([this, weak = weak_from_this(), mainThread = services_.mainThread, store = services_.store,
                       wanted, madeAgainst] {
        auto saved = madeAgainst ? store->saveChange(*madeAgainst, wanted) : store->save(wanted);
        mainThread->post(weak, [this, wanted, saved = std::move(saved)] {
            saving_ = false;
            savingBase_.reset();
            savingWanted_.reset();
            if (!nextSave_) {
                saveEnded(wanted, saved);
                return;
            }
            // The newer change was made on top of this one: what this save found edited in the
            // file stays under it, and that save's result is the one taken in and said.
            startSave(*std::exchange(nextSave_, std::nullopt), wanted);
        });
    });
}

void AppCoordinator::saveEnded(const Configuration& configuration,
                               const std::expected<Configuration, ConfigurationStoreError>& saved) {
    if (!saved) {
        const bool changed = saveProblem_ != saved.error();
        saveProblem_ = saved.error();
        if (changed) {
            Log::app().error("failed to save config: {}; keeping the change and trying again every {} s",
                             saved.error().describe(), saveRetryInterval.count());
            if (services_.onSaveProblemChanged) services_.onSaveProblemChanged(saveProblem_);
        }
        scheduleSaveRetry();
        return;
    }
    fileOwesWrite_ = false;
    if (saveProblem_) {
        Log::app().info("saved the settings after an earlier failure");
        saveProblem_.reset();
        if (saveRetry_) saveRetry_->cancel();
        saveRetry_.reset();
        if (services_.onSaveProblemChanged) services_.onSaveProblemChanged(std::nullopt);
    }
    // The file had been changed by hand since it was last read: what is stored now holds that
    // change too, and the running settings take it in (after this event has been handled).
    if (*saved != configuration) {
        services_.mainThread->post(weak_from_this(), [this, stored = *saved] {
            if (stored != machine_.configuration()) send(Event::configChanged(stored));
        });
    }
}

void AppCoordinator::scheduleSaveRetry() {
    if (saveRetry_) return;
    std::weak_ptr<AppCoordinator> weak = weak_from_this();
    saveRetry_ = services_.scheduler->schedule(saveRetryInterval, [this, weak, mainThread = services_.mainThread] {
        mainThread->post(weak, [this] {
            saveRetry_.reset();
            if (saveProblem_) saveConfiguration(machine_.configuration().validated());
        });
    });
}

void AppCoordinator::permissionsMayHaveChanged() {
    featureHost_.permissionsChanged(services_.permissions->current());
    render();
}

bool AppCoordinator::startsAtLogin() {
    if (!loadedLoginStatus_) readLoginStatus();
    return startsAtLoginCached_;
}

void AppCoordinator::loginItemChanged() {
    readLoginStatus();
    render();
}

void AppCoordinator::screensChanged() {
    if (engine_) engine_->updateScreens();
}

void AppCoordinator::finishDictationAtQuit(std::function<void(DictationAtQuit)> settled,
                                           std::chrono::milliseconds bound) {
    const auto dictation = featureHost_.closed() ? nullptr : dictationRuntime();
    if (dictation) {
        // Asked before the host closes, so that its shutdown() leaves the take to this bound.
        finishingDictation_ = dictation;
        dictation->finishTakeAtQuit(bound, std::move(settled));
    }
    // Quitting: the features stop first and for good, so nothing that happens while the quit
    // goes on (the take landing, a window waiting to be read, the accessibility bus answering
    // again, a tick) starts one again or records a press.
    featureHost_.close();
    if (!dictation) settled(DictationAtQuit::nothingLost);
}

void AppCoordinator::shutdown() {
    featureHost_.close();
    // A take the quit was still waiting for ends now, and the quit is told.
    finishingDictation_.reset();
    if (saveRetry_) saveRetry_->cancel();
    saveRetry_.reset();
    const Configuration running = machine_.configuration().validated();
    const bool unsettled = saving_ || nextSave_ || saveProblem_ || fileOwesWrite_;
    std::optional<std::string> lost;
    if (unsettled && services_.runSave && services_.waitForSaves) {
        // The last save goes on the queue behind any running one, and the quit waits for them only
        // so long: a folder that stopped answering never holds it (nor the GUI thread) up.
        auto last = std::make_shared<LastSave>();
        const std::optional<Configuration> madeAgainst =
            saveProblem_ ? std::nullopt : std::optional(savingBase_.value_or(running));
        // The save running now already saves what is in force: the quit waits for it alone (a
        // second save of a large file would double the wait) and keeps what it could not save.
        const bool runningSaveIsLast =
            saving_ && !nextSave_ && !saveProblem_ && !fileOwesWrite_ && savingWanted_ == running;
        services_.runSave([last, store = services_.store, running, madeAgainst, runningSaveIsLast] {
            auto saved = runningSaveIsLast ? std::expected<Configuration, ConfigurationStoreError>(running)
                         : madeAgainst     ? store->saveChange(*madeAgainst, running)
                                           : store->save(running);
            std::lock_guard lock(last->mutex);
            last->saved = std::move(saved);
        });
        const bool ended = services_.waitForSaves(quitWaitsForSaves);
        std::optional<std::expected<Configuration, ConfigurationStoreError>> result;
        {
            std::lock_guard lock(last->mutex);
            result = last->saved;
        }
        if (!ended || !result) {
            Log::app().error("the settings were still being saved after {} ms at quit; keeping the change",
                             quitWaitsForSaves.count());
            lost = keepHeldChangeWithin(running);
            saveProblem_.reset();  // kept (or said lost) just now, with the newest settings
            // A slow folder and a large file look alike from here: said is only what is known. The
            // quit ends when the save does, which may be at once.
            if (!lost && services_.alerts)
                services_.alerts->sayAtQuitUntil(
                    "Quorlane settings",
                    "Quorlane was still saving its settings when it quit and could not wait for the save to end, "
                    "so the change is kept and saved at the next launch. This window closes by itself if the "
                    "save ends meanwhile.",
                    [last] {
                        // Ended either way: saved, or kept (the record stays when it failed).
                        std::lock_guard lock(last->mutex);
                        return last->saved.has_value();
                    });
        } else if (!*result) {
            saveProblem_ = result->error();
        } else {
            saveProblem_.reset();
            // Whatever the running save could not take, the store holds: kept, or nothing.
            if (runningSaveIsLast) lost = keepHeldChangeWithin(std::nullopt);
        }
    } else if (unsettled) {
        if (services_.waitForSaves) (void)services_.waitForSaves(quitWaitsForSaves);
        saveConfiguration(running, SaveTiming::now);
    }
    saving_ = false;
    nextSave_.reset();
    if (saveProblem_) {
        Log::app().error("quitting with a change the settings file could not take ({})", saveProblem_->describe());
        // Kept where there is room; when there is none anywhere, the person hears it before it goes.
        lost = keepHeldChangeWithin(std::nullopt);
    }
    if (lost) {
        Log::app().error("{}", *lost);
        if (services_.alerts) services_.alerts->sayAtQuit("Quorlane settings", *lost);
    }
    if (saveRetry_) saveRetry_->cancel();
    screenInventoryCommands_.cancel();
    modelOperations_.cancelReconcile();
    if (engine_) engine_->stop();
    engine_ = nullptr;
    stopPollTimer();
    if (services_.zonePreview) services_.zonePreview->hide();
    stopSource_.request_stop();
    // Its wait at destruction is then one block's read at most.
    if (modelRecheck_) modelRecheck_->requestStop();
    if (services_.modelDownloads) services_.modelDownloads->stop();
    if (background_) background_->stop();
}

std::optional<std::string> AppCoordinator::keepHeldChangeWithin(const std::optional<Configuration>& unsaved) {
    // Off this thread: the folder the change is kept in may stop answering as the settings
    // file's did, and the quit (and the interface thread) never waits on a folder for long.
    auto kept = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answer = kept->get_future();
    std::thread([kept, store = services_.store, unsaved] { kept->set_value(store->keepHeldChange(unsaved)); }).detach();
    if (answer.wait_for(quitWaitsForKeeping) == std::future_status::ready) return answer.get();
    Log::app().error("keeping the unsaved change took over {} ms at quit; quitting without waiting for it",
                     quitWaitsForKeeping.count());
    return "A change made in Quorlane could not be saved in the settings file, and the folder it is kept in for the "
           "next launch did not answer in time, so it may be lost when Quorlane quits.";
}

std::string AppCoordinator::supportReport() const {
    const auto meter = services_.systemAudioActivityMeter ? services_.systemAudioActivityMeter->snapshot()
                                                          : SystemAudioActivitySnapshot::unavailable();
    return SupportReport::liveSection(machine_.configuration(), permissionGrants(), sttModels_.reports(), meter,
                                      SupportTelemetry::shared().report());
}

// ---- The running features -------------------------------------------------------------------

std::shared_ptr<WindowSearchControlling> AppCoordinator::windowSearchRuntime() const {
    return std::dynamic_pointer_cast<WindowSearchControlling>(featureHost_.runtime(FeatureID::windowSearch));
}

std::shared_ptr<AgentControlling> AppCoordinator::agentRuntime() const {
    return std::dynamic_pointer_cast<AgentControlling>(featureHost_.runtime(FeatureID::agent));
}

void AppCoordinator::cancelCurrentTake() {
    if (const auto runtime = dictationRuntime()) runtime->cancelCurrentTake();
}

std::shared_ptr<DictationControlling> AppCoordinator::dictationRuntime() const {
    return std::dynamic_pointer_cast<DictationControlling>(featureHost_.runtime(FeatureID::speechToText));
}

}  // namespace quorlane
