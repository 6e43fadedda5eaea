#include "app/shell/AppShell.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/ScreenChangeWatcher.hpp"
#include "app/about/AppAboutPanel.hpp"
#include "app/coordinator/AppCoordinator.hpp"
#include "app/coordinator/EngineWindowManager.hpp"
#include "app/menu/MenuBarController.hpp"
#include "app/menu/MenuWiring.hpp"
#include "app/overlays/SnapOverlay.hpp"
#include "app/shell/ColorSchemeWatcher.hpp"
#include "app/shell/DesktopServices.hpp"
#include "app/shell/LoginItem.hpp"
#include "app/shell/MainMenu.hpp"
#include "app/shell/QtAlerts.hpp"
#include "app/shell/QtMainThread.hpp"
#include "app/shell/ShellTestHooks.hpp"
#include "app/shell/TrayHostWatcher.hpp"
#include "app/url/ControlURL.hpp"
#include "appmodel/AppIdentity.hpp"
#include "base/Clock.hpp"
#include "base/FilePreferencesStore.hpp"
#include "base/Json.hpp"
#include "base/Log.hpp"
#include "base/MaintenanceTickHub.hpp"
#include "dictation/TranscriptComparisonPreferences.hpp"
#include "input/InputEventHub.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "platform/desktop/ApplicationIdentityResolver.hpp"
#include "platform/permissions/DesktopPermissionProbes.hpp"
#include "platform/x11/X11ActiveWindowWatcher.hpp"
#include "platform/x11/X11Displays.hpp"
#include "platform/x11/X11EventTapSource.hpp"
#include "platform/x11/X11WindowController.hpp"
#include "settings/FileConfigurationStore.hpp"
#include "windows/WindowManagerEngine.hpp"

namespace quorlane {

// What closures handed to features and menus hold: the shell while it lives, null afterwards.
// Read and cleared on the main thread only.
struct AppShell::Handle {
    AppShell* shell = nullptr;
};

namespace {

constexpr const char* welcomeTitle = "Welcome to Quorlane";
// The keys name this desktop's modifiers (option is Alt, command is Super).
constexpr const char* welcomeText =
    "• Alt + Super — drag the window under your cursor.\n"
    "• Ctrl + Super — resize it.\n\n"
    "Quorlane needs Accessibility access to do this. Manage it from the tray icon.";
constexpr const char* welcomeAIText =
    "\n\nOptional AI features (dictation, window search, an experimental agent) are off by default — enable them "
    "under “AI” in the tray icon.";

bool processRuns(std::int32_t pid) {
    std::error_code ec;
    return pid > 0 && std::filesystem::exists("/proc/" + std::to_string(pid), ec);
}

bool environmentIs(const char* name, std::string_view value) {
    const char* actual = std::getenv(name);
    return actual != nullptr && std::string_view(actual) == value;
}

// Runs `work` with the shell on the main thread; `orElse` when the shell is gone by then.
template <class Work, class OrElse>
void withShell(const std::weak_ptr<AppShell::Handle>& weak, Work work, OrElse orElse) {
    QtMainThread::shared()->post([weak, work = std::move(work), orElse = std::move(orElse)]() mutable {
        const auto handle = weak.lock();
        if (handle && handle->shell) work(*handle->shell);
        else orElse();
    });
}

}  // namespace

AppShell::AppShell(InferenceTransportFactory transportFactory, TranscriberFactory transcriberFactory,
                   FeatureProvider featureProvider, Options options)
    : options_(std::move(options)),
      handle_(std::make_shared<Handle>()),
      context_(std::make_unique<QObject>()),
      transportFactory_(std::move(transportFactory)),
      transcriberFactory_(std::move(transcriberFactory)),
      featureProvider_(std::move(featureProvider)) {
    handle_->shell = this;
    QtMainThread::shared()->attach();
    permissions_ = std::make_shared<SystemPermissionChecker>(makeSystemPermissionChecker());
    configurationFile_ =
        options_.configurationFile.empty() ? FileConfigurationStore::defaultFileURL() : options_.configurationFile;
    store_ = std::make_shared<FileConfigurationStore>(configurationFile_);
    preferences_ = std::make_shared<FilePreferencesStore>(configurationFile_.parent_path() /
                                                          std::string(FilePreferencesStore::fileName));
    // Nothing is tapped until a subscription starts.
    inputEventHub_ = InputEventHub::create(std::make_shared<X11EventTapSource>(EventKinds::all));
    maintenanceTickHub_ = MaintenanceTickHub::create(60);
    modelStatusSink_ = std::make_shared<ModelStatusSink>();
    transcriptPostProcessor_ =
        std::make_shared<TranscriptPostProcessor>(transportFactory_, std::make_shared<CurlHTTPTransport>());
}

AppShell::~AppShell() {
    applicationWillTerminate();
    handle_->shell = nullptr;
    trayWatcher_.reset();
    colorScheme_.reset();
    screenWatcher_.reset();
    coordinator_.reset();
    snapOverlay_.reset();
    menuBar_.reset();
    // Work posted from now on has no shell to run against.
    QtMainThread::shared()->detach();
}

void AppShell::applicationDidFinishLaunching() {
    if (launched_) return;
    launched_ = true;

    installMainMenu();

    if (environmentIs("QUORLANE_RESET", "1")) {
        store_->reset();
        preferences_->removeValue(hasOnboardedKey);
        TranscriptComparisonPreferences::reset(*preferences_);
        Log::app().info("QUORLANE_RESET=1 — wiped persisted config and app preferences");
    }

    const Configuration configuration = store_->load();
    menuBar_ = std::make_shared<MenuBarController>();

    featureContext_ = makeFeatureContext();
    std::vector<FeatureDescriptor> descriptors = featureProvider_ ? featureProvider_(featureContext_)
                                                                  : std::vector<FeatureDescriptor>{};

    snapOverlay_ = std::make_shared<SnapOverlay>();
    desktop_ = std::make_shared<DesktopServices>();
    alerts_ = std::make_shared<QtAlerts>();
    AppCoordinator::Services services;
    services.mainThread = QtMainThread::shared();
    services.permissions = permissions_;
    services.store = store_;
    // The window manager, built afresh on every start: a gesture subscription of the one event
    // tap, X11 window access and the displays as they are now.
    services.makeEngine = [hub = inputEventHub_](const Configuration& c) -> std::shared_ptr<WindowManaging> {
        auto engine = WindowManagerEngine::create(EngineWindowManager::settings(c),
                                                  hub->subscription(EventKinds::windowGestures),
                                                  std::make_shared<X11WindowController>(), X11Displays::readSnapshot());
        return std::make_shared<EngineWindowManager>(std::move(engine), [] { return X11Displays::readSnapshot(); });
    };
    services.configurationFile = configurationFile_;
    services.featureDescriptors = std::move(descriptors);
    services.ownApplicationIdentity = "quorlane";
    services.menu = menuBar_;
    services.zonePreview = snapOverlay_;
    services.alerts = alerts_;
    services.desktop = desktop_;
    coordinator_ = AppCoordinator::create(configuration, std::move(services));
    screenWatcher_ = std::make_unique<ScreenChangeWatcher>([this] {
        if (coordinator_) coordinator_->screensChanged();
    });

    startTrackingFrontmostApplication();

    std::weak_ptr<AppCoordinator> weakCoordinator = coordinator_;
    modelStatusSink_->forward = [weakCoordinator](FeatureID id, ModelStatus status) {
        if (const auto coordinator = weakCoordinator.lock()) coordinator->modelStatusChanged(id, status);
    };
    modelStatusSink_->forwardSttEngine = [weakCoordinator](SpeechToTextBackend backend, ModelStatus status) {
        if (const auto coordinator = weakCoordinator.lock()) coordinator->sttEngineStatusChanged(backend, status);
    };

    wireMenu();
    trayWatcher_ = std::make_unique<TrayHostWatcher>(menuBar_->menu());
    trayWatcher_->start();
    colorScheme_ = std::make_unique<ColorSchemeWatcher>([weak = std::weak_ptr<Handle>(handle_)](std::optional<bool> dark) {
        if (const auto handle = weak.lock(); handle && handle->shell && handle->shell->menuBar_)
            handle->shell->menuBar_->setPanelIsDark(dark);
    });
    colorScheme_->start();

    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, context_.get(),
                     [this](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) applicationDidBecomeActive();
                     });

    if (!preferences_->boolValue(hasOnboardedKey).value_or(false)) {
        presentWelcome();
        preferences_->setBool(hasOnboardedKey, true);
        // A quit that arrived while the alert was up ends the launch here.
        if (quitRequested_) return;
    }

    coordinator_->send(AppStateMachine::Event::launched(permissions_->current().accessibility()));
    coordinator_->reconcileModelSelection("launch");
    coordinator_->refreshSttDownloadedState();
    coordinator_->refreshModelStatuses();
    Log::app().info("launched (version {})", AppIdentity::version());
}

void AppShell::applicationWillTerminate() {
    if (terminated_) return;
    terminated_ = true;
    transcriptRecovery_.clear();
    audioRecovery_.clear();
    if (frontmostWatcher_) frontmostWatcher_->stop();
    if (coordinator_) coordinator_->shutdown();
}

void AppShell::applicationDidBecomeActive() {
    if (coordinator_) coordinator_->permissionsMayHaveChanged();
}

void AppShell::requestQuit() {
    quitRequested_ = true;
    QCoreApplication::quit();
}

void AppShell::installMainMenu() {
    std::weak_ptr<Handle> weak = handle_;
    mainMenu_ = std::make_unique<MainMenu>(
        AppIdentity::displayName(),
        [weak] {
            if (const auto handle = weak.lock(); handle && handle->shell) handle->shell->showAboutPanel();
        },
        [weak] {
            if (const auto handle = weak.lock(); handle && handle->shell) handle->shell->requestQuit();
        });
    mainMenu_->install();
}

void AppShell::wireMenu() {
    MenuBarController& menu = *menuBar_;
    std::weak_ptr<Handle> weak = handle_;
    // Each menu command runs on the main thread while the shell exists; the menu lives inside it.
    const auto coordinator = [weak]() -> AppCoordinator* {
        const auto handle = weak.lock();
        return handle && handle->shell ? handle->shell->coordinator_.get() : nullptr;
    };
    const auto shell = [weak]() -> AppShell* {
        const auto handle = weak.lock();
        return handle ? handle->shell : nullptr;
    };

    wireConfigurationEdits(
        menu,
        [coordinator] {
            return coordinator() ? coordinator()->currentConfiguration() : Configuration::defaultValue();
        },
        [coordinator](Configuration configuration) {
            if (auto* c = coordinator()) c->send(AppStateMachine::Event::configChanged(std::move(configuration)));
        });
    menu.onShowScreenInventory = [coordinator] {
        if (auto* c = coordinator()) c->showScreenInventory();
    };
    menu.onAbortAgent = [coordinator] {
        if (auto* c = coordinator()) c->abortAgent();
    };
    menu.onShowModels = [shell] {
        if (auto* s = shell(); s && s->settingsControl) s->settingsControl("open", {});
    };
    menu.onGrantPermission = [coordinator](Permission p) {
        if (auto* c = coordinator()) c->grantPermission(p);
    };
    menu.onToggleStartAtLogin = [coordinator](bool v) {
        LoginItem::setEnabled(v);
        if (auto* c = coordinator()) c->send(AppStateMachine::Event::menuOpened());
    };
    menu.onRequestAccessibility = [coordinator] {
        if (auto* c = coordinator()) c->send(AppStateMachine::Event::userRequestedPermission());
    };
    menu.onOpenConfig = [coordinator] {
        if (auto* c = coordinator()) c->openConfigFile();
    };
    // Opening the tray menu is how people come back to a tray application on this desktop, so it
    // also reads the permissions again, as activation does.
    menu.onMenuWillOpen = [shell] {
        if (auto* s = shell()) {
            s->applicationDidBecomeActive();
            if (s->coordinator_) s->coordinator_->send(AppStateMachine::Event::menuOpened());
        }
    };
    menu.onShowAbout = [shell] {
        if (auto* s = shell()) s->showAboutPanel();
    };
    // Quitting from the menu takes the same road as every other quit.
    menu.onQuit = [shell] {
        if (auto* s = shell()) s->requestQuit();
    };
}

void AppShell::presentWelcome() {
    std::string text = welcomeText;
    if (coordinator_) {
        const auto registered = coordinator_->featureHost().registeredFeatures();
        if (registered.contains(FeatureID::speechToText) || registered.contains(FeatureID::windowSearch) ||
            registered.contains(FeatureID::agent))
            text += welcomeAIText;
    }
    QMessageBox alert;
    alert.setIcon(QMessageBox::Information);
    alert.setWindowTitle(QString::fromUtf8(welcomeTitle));
    alert.setText(QString::fromUtf8(welcomeTitle));
    alert.setInformativeText(QString::fromStdString(text));
    alert.addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
    alert.exec();
}

void AppShell::showAboutPanel() { AppAboutPanel::show(AppAboutPanel::liveReport(coordinator_)); }

void AppShell::startTrackingFrontmostApplication() {
    frontmostWatcher_ = std::make_unique<X11ActiveWindowWatcher>();
    std::weak_ptr<Handle> weak = handle_;
    frontmostWatcher_->start([weak](const ActiveWindowInfo& info) {
        withShell(
            weak, [info](AppShell& shell) { shell.noteActiveWindow(info); }, [] {});
    });
}

void AppShell::noteActiveWindow(const ActiveWindowInfo& info) {
    frontmostProcessIdentifier_ = info.processID;
    if (!info.processID) return;
    // Forget processes that have ended once the list grows, so a long session does not pile them up.
    if (windowClassesByProcess_.size() >= 256)
        std::erase_if(windowClassesByProcess_, [](const auto& entry) { return !processRuns(entry.first); });
    windowClassesByProcess_[*info.processID] = {info.instanceName, info.className};
    if (*info.processID != static_cast<std::int32_t>(::getpid()))
        lastExternalFrontmostProcessIdentifier_ = info.processID;
}

std::optional<std::int32_t> AppShell::transcriptRecoverySourceProcessIdentifier() const {
    if (frontmostProcessIdentifier_ && *frontmostProcessIdentifier_ != static_cast<std::int32_t>(::getpid()))
        return frontmostProcessIdentifier_;
    return lastExternalFrontmostProcessIdentifier_;
}

std::optional<DictationTargetContext> AppShell::resolveDictationTarget() const {
    const auto pid = currentDictationSourceProcessIdentifier_ ? currentDictationSourceProcessIdentifier_
                                                              : transcriptRecoverySourceProcessIdentifier();
    if (!pid || !processRuns(*pid)) return std::nullopt;
    const auto found = windowClassesByProcess_.find(*pid);
    if (found == windowClassesByProcess_.end()) return DictationTargetContext(std::nullopt, std::nullopt);
    const auto& [instance, className] = found->second;
    const auto identity = ApplicationIdentityResolver::shared()->resolve(instance, className);
    if (!identity) return DictationTargetContext(std::nullopt, std::nullopt);
    return DictationTargetContext(identity->bundleID, identity->name);
}

void AppShell::recordTranscriptInsertAttempt(const std::string& text, const SpeechToTextConfiguration& configuration,
                                             Done done) {
    std::optional<std::int32_t> source = currentDictationSourceProcessIdentifier_;
    currentDictationSourceProcessIdentifier_.reset();
    if (!source) source = transcriptRecoverySourceProcessIdentifier();
    transcriptRecovery_.record(text, Clock::system()->wallNow(), configuration.transcriptRecoveryWindow, source,
                               configuration.injectStrategy);
    if (menuBar_)
        menuBar_->setPreviousDictationAvailable(transcriptRecovery_.entry(Clock::system()->wallNow()) != nullptr);

    // Bring the dictation's application back to the front before the caller types into it.
    if (source && processRuns(*source) && source != frontmostProcessIdentifier_ &&
        X11ActiveWindowWatcher::activateProcess(*source)) {
        QTimer::singleShot(150, context_.get(), [done] { done(); });
        return;
    }
    done();
}

AppFeatureContext AppShell::makeFeatureContext() {
    AppFeatureContext context;
    std::weak_ptr<Handle> weak = handle_;

    context.indicator = nullptr;  // the dictation panels are not part of this build yet
    context.statusSink = modelStatusSink_;
    context.capture = nullptr;  // no microphone capture engine in this build yet
    context.eventTapFactory = [hub = inputEventHub_](EventKinds kinds) { return hub->subscription(kinds); };
    context.maintenanceTickerFactory = [hub = maintenanceTickHub_] { return hub->subscription(); };
    context.transportFactory = transportFactory_;
    context.transcriberFactory = transcriberFactory_;
    context.transcriptPostProcessor = transcriptPostProcessor_;

    // The panels behind these requests are not part of this build: each answers as a cancelled
    // panel would, on the main thread.
    context.chooseTranscript = [weak](std::vector<TranscriptGroup>, std::vector<SpeechToTextBackend>,
                                      SpeechToTextConfiguration, Reply<std::optional<TranscriptSelectionOutcome>> reply) {
        withShell(weak, [reply](AppShell&) { reply(std::nullopt); }, [reply] { reply(std::nullopt); });
    };
    context.reviewTranscriptProcessing = [weak](std::string, TranscriptProcessingConfiguration,
                                                Reply<std::optional<TranscriptProcessingReviewOutcome>> reply) {
        withShell(weak, [reply](AppShell&) { reply(std::nullopt); }, [reply] { reply(std::nullopt); });
    };
    context.onSearchEvent = [weak](WindowSearchEvent) { withShell(weak, [](AppShell&) {}, [] {}); };
    context.chooseHit = [weak](WindowSearchPickerViewState, WindowThumbnails, WindowSearchInput,
                               Reply<WindowPickerOutcome> reply) {
        withShell(
            weak, [reply](AppShell&) { reply(WindowPickerOutcome::cancel()); },
            [reply] { reply(WindowPickerOutcome::cancel()); });
    };
    context.reacquire = [weak](WindowSearchInput, std::string, Reply<std::optional<std::string>> reply) {
        withShell(weak, [reply](AppShell&) { reply(std::nullopt); }, [reply] { reply(std::nullopt); });
    };
    context.onTextHotkey = [weak] { withShell(weak, [](AppShell&) {}, [] {}); };
    context.onVoiceTrigger = [weak](MicActivationPolicy::Trigger) { withShell(weak, [](AppShell&) {}, [] {}); };
    context.onVoiceCommand = [weak](VoiceCommand, Reply<bool> handled) {
        withShell(weak, [handled](AppShell&) { handled(false); }, [handled] { handled(false); });
    };

    context.onDictationRecordingStarted = [weak] {
        withShell(
            weak,
            [](AppShell& shell) {
                shell.currentDictationSourceProcessIdentifier_ = shell.transcriptRecoverySourceProcessIdentifier();
            },
            [] {});
    };
    context.resolveDictationTarget = [weak](Reply<std::optional<DictationTargetContext>> reply) {
        withShell(
            weak, [reply](AppShell& shell) { reply(shell.resolveDictationTarget()); },
            [reply] { reply(std::nullopt); });
    };
    context.onRecoverableDictationAudio = [weak](CapturedAudio audio, SpeechToTextConfiguration configuration,
                                                 Done done) {
        withShell(
            weak,
            [audio = std::move(audio), configuration, done](AppShell& shell) mutable {
                shell.audioRecovery_.record(std::move(audio), Clock::system()->wallNow(),
                                            configuration.audioRecoveryWindow,
                                            shell.currentDictationSourceProcessIdentifier_, configuration);
                if (shell.menuBar_)
                    shell.menuBar_->setPreviousDictationAudioAvailable(
                        shell.audioRecovery_.entry(Clock::system()->wallNow()) != nullptr);
                done();
            },
            [done] { done(); });
    };
    context.onDictationAudioRecoveryDiscarded = [weak] {
        withShell(
            weak,
            [](AppShell& shell) {
                shell.audioRecovery_.clear();
                if (shell.menuBar_) shell.menuBar_->setPreviousDictationAudioAvailable(false);
            },
            [] {});
    };
    context.onTranscriptInsertAttempt = [weak](std::string text, SpeechToTextConfiguration configuration, Done done) {
        withShell(
            weak,
            [text = std::move(text), configuration, done](AppShell& shell) {
                shell.recordTranscriptInsertAttempt(text, configuration, done);
            },
            [done] { done(); });
    };
    context.onTranscriptDelivery = [weak](TranscriptDelivery delivery, Done done) {
        withShell(
            weak,
            [delivery = std::move(delivery), done](AppShell& shell) mutable {
                shell.transcriptRecovery_.attach(std::move(delivery), Clock::system()->wallNow());
                done();
            },
            [done] { done(); });
    };
    // No system-audio meter in this build: nothing measured, no Bluetooth route known.
    context.audioStateSnapshot = [] { return MicStartDelayPolicy::AudioState{}; };
    return context;
}

void AppShell::openURLs(const std::vector<std::string>& urls) {
    for (const std::string& text : urls) {
        const auto url = ControlURL::parse(text);
        if (!url) continue;
        const std::string action = ControlURL::loggable(url->action);
        if (!ControlURL::isAllowed(url->action, ControlURL::urlControlEnabled())) {
            Log::app().info(
                "drive: ignoring mm/{} — config-mutating URL actions are disabled (set QUORLANE_ENABLE_URL_CONTROL=1 "
                "for dev automation)",
                action);
            continue;
        }
        Log::app().info("drive: mm/{}", action);
        if (settingsControl) settingsControl(url->action, url->parameters);
    }
}

std::optional<std::string> AppShell::handleControlLine(std::string_view line) {
    if (line.starts_with("url ")) {
        openURLs({std::string(line.substr(4))});
        return std::nullopt;
    }
    // Another launch without URLs: the user is looking for the running application.
    if (line == "activate") {
        applicationDidBecomeActive();
        if (trayWatcher_) trayWatcher_->reopen();
        return std::nullopt;
    }
#ifdef QUORLANE_TEST_HOOKS
    // The end-to-end tests drive the tray menu as rendered; builds without tests have no hooks.
    if (environmentIs("QUORLANE_TEST_HOOKS", "1") && menuBar_) return ShellTestHooks::answer(*menuBar_, line);
#endif
    return std::nullopt;
}

}  // namespace quorlane
