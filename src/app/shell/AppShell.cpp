/*
 * Runs the desktop shell of a tray application: it builds the long-lived services, joins them with
 * closures and takes them down in a set order. The constructor makes what can exist before launch,
 * applicationDidFinishLaunching makes the rest and starts the state machine, and requestQuit,
 * applicationWillTerminate and the destructor end it. Features reach the shell through closures in
 * an AppFeatureContext, many of which post to the main thread and find either the live shell or a
 * fallback answer there. Active-window events, recordings and insertions meet in shared fields
 * (the frontmost process and window, the current dictation source, takeSources_) that decide which
 * application a transcript belongs to. Control lines and URLs enter through handleControlLine and
 * openURL and end in the settings window's control.
 */
#include "app/shell/AppShell.hpp"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <utility>

#include "app/core/ModalDialog.hpp"
#include "app/shell/ScreenChangeWatcher.hpp"
#include "app/about/AppAboutPanel.hpp"
#include "app/coordinator/AppCoordinator.hpp"
#include "app/coordinator/EngineWindowManager.hpp"
#include "app/features/SpeechFeature.hpp"
#include "app/indicator/SttIndicator.hpp"
#include "app/insertion/TextInsertion.hpp"
#include "app/inventory/ScreenInventoryPresenter.hpp"
#include "app/menu/MenuBarController.hpp"
#include "app/menu/MenuWiring.hpp"
#include "app/overlays/SnapOverlay.hpp"
#include "app/rewrite/TranscriptProcessingReviewPanel.hpp"
#include "app/rewrite/TranscriptRewriteLabPanel.hpp"
#include "app/coordinator/CatalogModelReader.hpp"
#include "app/models/AppModelServices.hpp"
#include "app/search/SearchAlert.hpp"
#include "app/search/VoiceCommandRouter.hpp"
#include "app/search/VoiceSearchCapture.hpp"
#include "app/search/WindowSearchBridge.hpp"
#include "app/search/WindowSearchTraceOverlay.hpp"
#include "app/shell/WelcomeText.hpp"
#include "app/shell/ColorSchemeWatcher.hpp"
#include "app/shell/DesktopServices.hpp"
#include "app/shell/DictationRecoveryBridge.hpp"
#include "app/core/LoginItem.hpp"
#include "app/shell/MainMenu.hpp"
#include "app/shell/QtAlerts.hpp"
#include "app/core/QtMainThread.hpp"
#include "app/core/NoticesRead.hpp"
#include "app/shell/ShellTestHooks.hpp"
#include "app/shell/TrayHostWatcher.hpp"
#include "app/url/ControlURL.hpp"
#include "appmodel/AppIdentity.hpp"
#include "base/Clock.hpp"
#include "base/FilePreferencesStore.hpp"
#include "base/Json.hpp"
#include "base/Log.hpp"
#include "base/MainThreadOwned.hpp"
#include "base/MaintenanceTickHub.hpp"
#include "base/SerialQueue.hpp"
#include "base/UserFile.hpp"
#include "models/ModelDiskLocator.hpp"
#include "models/ModelStorage.hpp"
#include "transcript/TranscriptComparisonPreferences.hpp"
#include "input/InputEventHub.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "dictation/ClipboardInsertionCoordinator.hpp"
#include "dictation/ExclusiveAudioCaptureCoordinator.hpp"
#include "platform/desktop/ApplicationIdentityResolver.hpp"
#include "platform/audio/CachedAudioRouteMonitor.hpp"
#include "platform/permissions/DesktopPermissionProbes.hpp"
#include "platform/pulse/PulseAudioCapture.hpp"
#include "platform/pulse/PulseSystemAudioOutputMonitor.hpp"
#include "platform/x11/X11ActiveWindowWatcher.hpp"
#include "platform/x11/X11Displays.hpp"
#include "platform/x11/X11EventTapSource.hpp"
#include "platform/x11/X11WindowController.hpp"
#include "platform/x11/X11WindowDestructionWatcher.hpp"
#include "settings/FileConfigurationStore.hpp"
#include "app/settings/SettingsWindowController.hpp"
#include "platform/x11/X11WindowEnumerator.hpp"
#include "windows/WindowManagerEngine.hpp"

namespace quorlane {

namespace {

// The shell as closures handed to features and menus see it: the shell while it lives, null once
// its lifetime has ended. Read on the main thread only.
class ShellRef {
public:
    ShellRef(MainThread::Owner owner, AppShell* shell) : owner_(std::move(owner)), shell_(shell) {}
    // The owner token is tested on every call, so a closure has to call get() again each time it
    // runs and must not keep the pointer for later. The raw pointer alone would say nothing about
    // whether the shell still exists.
    AppShell* get() const { return owner_.expired() ? nullptr : shell_; }

private:
    MainThread::Owner owner_;
    AppShell* shell_;
};

constexpr const char* welcomeTitle = "Welcome to Quorlane";

// True when /proc has an entry for the id. The error_code overload makes a failed lookup count as
// "not running" where the other one would throw, and zero or a negative id is refused before the
// path is built. It says only that some process has this id now, not that it is the one first seen
// under it.
bool processRuns(std::int32_t pid) {
    std::error_code ec;
    return pid > 0 && std::filesystem::exists("/proc/" + std::to_string(pid), ec);
}

// Whether a text field of one of our windows has the keyboard: then a take is for it (the
// dictation practice, the vocabulary preview), not for the application active before.
bool ownTextFieldHasFocus() {
    const QWidget* focused = QApplication::focusWidget();
    // Input method support is what tells a text field from other widgets here: a focused button or
    // list without the attribute does not count, so the take still goes to the outside
    // application.
    return focused != nullptr && focused->isActiveWindow() && focused->isEnabled() &&
           focused->testAttribute(Qt::WA_InputMethodEnabled);
}

// An unset variable matches nothing, not even an empty value, and the comparison is exact: with
// "1" expected, "true" or "1 " does not match.
bool environmentIs(const char* name, std::string_view value) {
    const char* actual = std::getenv(name);
    return actual != nullptr && std::string_view(actual) == value;
}

// Runs `work` with the shell on the main thread; `orElse` when the shell is gone by then.
template <class Work, class OrElse>
void withShell(const ShellRef& weak, Work work, OrElse orElse) {
    // The shell is looked up when the posted work runs, not when it is posted, so a shell that
    // ends in between is noticed. Exactly one of the two closures runs then, which is why callers
    // that owe a reply put it in both. The lambda is mutable so that a closure may move its
    // captures out.
    QtMainThread::shared()->post([weak, work = std::move(work), orElse = std::move(orElse)]() mutable {
        if (AppShell* shell = weak.get()) work(*shell);
        else orElse();
    });
}

// An inserter over the shared coordinator, whose given-up pastes go back to the recovery.
std::shared_ptr<TextInserting> makeInserterOfferingGivenUp(InjectStrategy strategy,
                                                           ClipboardInsertionCoordinator::GaveUp offerAgain) {
    auto inserter = TextInsertion::makeInserter(strategy);
    // The handler is set on the coordinator that all inserters share, not on the inserter
    // returned. Both callers pass a closure that ends in offerGivenUpPaste, so it makes no
    // difference which of them set it last.
    TextInsertion::sharedCoordinator()->setOnGiveUp(std::move(offerAgain));
    return inserter;
}

}  // namespace

// Builds the parts that need neither the configuration's contents nor the coordinator. The
// coordinator, tray menu, indicator and bridges come only in applicationDidFinishLaunching, so
// code that can run between the two has to check for null.
AppShell::AppShell(InferenceTransportFactory transportFactory, TranscriberFactory transcriberFactory,
                   FeatureProvider featureProvider, Options options)
    : options_(std::move(options)),
      context_(std::make_unique<QObject>()),
      transportFactory_(std::move(transportFactory)),
      transcriberFactory_(std::move(transcriberFactory)),
      featureProvider_(std::move(featureProvider)) {
    // Attached before anything below can post to it; the destructor detaches it as its last step.
    QtMainThread::shared()->attach();
    auto probes = std::make_shared<DesktopPermissionProbes>();
    // A sound server that comes (or a microphone plugged in) after the start is noticed.
    probes->setOnMicrophoneChange([weak = ShellRef{lifetime_.owner(), this}] {
        // Until launch there is no coordinator and the change is dropped. Nothing is lost by that,
        // as the launch reads the current permissions itself when it sends its launched event.
        withShell(
            weak, [](AppShell& shell) { if (shell.coordinator_) shell.coordinator_->permissionsMayHaveChanged(); }, [] {});
    });
    permissions_ = std::make_shared<SystemPermissionChecker>(std::move(probes));
    configurationFile_ =
        options_.configurationFile.empty() ? FileConfigurationStore::defaultFileURL() : options_.configurationFile;
    store_ = std::make_shared<FileConfigurationStore>(configurationFile_);
    // The preferences file sits in the configuration file's folder, so a launch with another
    // configuration file has its own preferences too, the onboarding mark included.
    preferences_ = std::make_shared<FilePreferencesStore>(configurationFile_.parent_path() /
                                                          std::string(FilePreferencesStore::fileName));
    // Nothing is tapped until a subscription starts.
    inputEventHub_ = InputEventHub::create(std::make_shared<X11EventTapSource>(EventKinds::all));
    maintenanceTickHub_ = MaintenanceTickHub::create(60);
    // Made now, with its forward functions still empty, because the feature context takes a copy
    // of this pointer before the coordinator exists. The launch fills the functions in on the same
    // object, which the features then reach through their copy.
    modelStatusSink_ = std::make_shared<ModelStatusSink>();
    transcriptPostProcessor_ =
        std::make_shared<TranscriptPostProcessor>(transportFactory_, std::make_shared<CurlHTTPTransport>());
    // One coordinator hands out every microphone capture used here, each under its own owner:
    // dictation, the settings' microphone test and the spoken window search. Opening a capture
    // past it would escape the exclusion between them.
    captureCoordinator_ = ExclusiveAudioCaptureCoordinator::make(PulseAudioCapture::makeEngine());
    systemAudioMeter_ = PulseAudioCapture::makeMeter();
    audioRoutes_ = std::make_shared<PulseSystemAudioOutputMonitor>();
}

AppShell::~AppShell() {
    // Comes first, while the shell can still be found: settling the kept takes and ending the
    // dictation need the bridge, the coordinator and the closures that lead back here.
    applicationWillTerminate();
    // Closures handed out from here on find no shell: a review the panel answers as it goes is
    // handed back as it stands, with no window activated on the way out.
    lifetime_.end();
    // The order below follows who calls whom. Background tasks are told to stop first, then the
    // panels go, then the search parts and watchers, whose closures call the coordinator or the
    // menu, and only after them the coordinator and the menu bar.
    tasks_.stop();
    reviewPanel_.reset();
    rewriteLabPanel_.reset();
    // The router was handed the window search bridge itself, so it goes before the bridge does.
    voiceCommands_.reset();
    voiceSearch_.reset();
    windowSearch_.reset();
    trayWatcher_.reset();
    colorScheme_.reset();
    // The screen watcher's closure holds a plain pointer to the shell and calls the coordinator,
    // so it is released before the coordinator.
    screenWatcher_.reset();
    coordinator_.reset();
    snapOverlay_.reset();
    menuBar_.reset();
    // Work posted from now on has no shell to run against.
    QtMainThread::shared()->detach();
}

// Builds the rest of the shell and starts it. The order matters throughout: the indicator and the
// bridges come before the feature context that copies or uses them, the features before the
// coordinator that receives their descriptors, and the coordinator before the settings window, the
// status forwarding and the first event. A second call does nothing.
void AppShell::applicationDidFinishLaunching() {
    if (launched_) return;
    launched_ = true;

    installMainMenu();

    // Done before the store is loaded below, so the launch goes on with the wiped state. Removing
    // the onboarding mark also brings the welcome alert back in this same launch.
    if (environmentIs("QUORLANE_RESET", "1")) {
        store_->reset();
        preferences_->removeValue(hasOnboardedKey);
        TranscriptComparisonPreferences::reset(*preferences_);
        Log::app().info("QUORLANE_RESET=1 — wiped persisted config and app preferences");
    }

    // Only this instance saves here (it holds the instance lock): any temporary file is a leftover.
    store_->sweepStaleTemporaries();
    // The autostart entry is written only when the person turns it on or off.
    (void)UserFile::sweepTemporaries(LoginItem::defaultPaths().autostartEntry);
    // Set before the load that follows, so that a notice raised by it has somewhere to go. The
    // text is shown from a posted call, not from inside the store's own.
    store_->setOnNotice([weak = ShellRef{lifetime_.owner(), this}](const std::string& text) {
        withShell(weak, [text](AppShell& shell) { shell.noticeSettingsFileProblem(text); }, [] {});
    });
    const Configuration configuration = store_->load();
    menuBar_ = std::make_shared<MenuBarController>();
    windowDestruction_ = std::make_shared<X11WindowDestructionWatcher>();
    dialogNet_.reset(ModalDialog::watchEveryDialog(windowDestruction_, nullptr));
    // Needed before the feature context is made: that context copies this pointer, and a copy
    // taken earlier would stay null for dictation's live display.
    sttIndicator_ = makeMainThreadOwned<SttIndicator>(QtMainThread::shared(), Clock::system(), windowDestruction_);
    makeRecoveryBridge();
    // The bridges are made before the coordinator and take their closures' view of it at call
    // time, so they work as soon as coordinator_ is set and answer with a fallback until then.
    makeSearchBridges();

    // Kept as a member because the voice search closures read its indicator and audio snapshot
    // each time they run. Without a feature provider the application starts with no features.
    featureContext_ = makeFeatureContext();
    std::vector<FeatureDescriptor> descriptors = featureProvider_ ? featureProvider_(featureContext_)
                                                                  : std::vector<FeatureDescriptor>{};

    snapOverlay_ = std::make_shared<SnapOverlay>(windowDestruction_);
    desktop_ = std::make_shared<DesktopServices>(windowDestruction_);
    alerts_ = std::make_shared<QtAlerts>(windowDestruction_);
    AppCoordinator::Services services;
    services.mainThread = QtMainThread::shared();
    services.permissions = permissions_;
    services.store = store_;
    // A large config.json takes long to change: saves run on a queue of their own, in order, and
    // tray, hotkeys and dictation go on meanwhile.
    const auto saves = std::make_shared<SerialQueue>("com.kezo.quorlane.settings.save");
    // The closure shares ownership of the queue with the one below, so both refer to the same
    // queue for as long as the coordinator holds either.
    services.runSave = [saves](std::function<void()> work) { saves->post(std::move(work)); };
    // Posts a marker behind the saves already queued and waits for it. As the queue runs in order,
    // the marker's turn means that every earlier save has ended. With two saves of 400 ms pending
    // and a limit of 500 ms the result is false. The marker still runs afterwards, and the promise
    // is shared so that it outlives this call.
    services.waitForSaves = [saves](std::chrono::milliseconds limit) {
        auto ended = std::make_shared<std::promise<void>>();
        auto future = ended->get_future();
        saves->post([ended] { ended->set_value(); });
        return future.wait_for(limit) == std::future_status::ready;
    };
    // The window manager, built afresh on every start: a gesture subscription of the one event
    // tap, X11 window access and the displays as they are now.
    services.makeEngine = [hub = inputEventHub_](const Configuration& c) -> std::shared_ptr<WindowManaging> {
        auto engine = WindowManagerEngine::create(EngineWindowManager::settings(c),
                                                  hub->subscription(EventKinds::windowGestures),
                                                  std::make_shared<X11WindowController>(), X11Displays::readSnapshot());
        // The snapshot passed to the engine above describes the displays at its start; this
        // closure reads them anew each time it is called.
        return std::make_shared<EngineWindowManager>(std::move(engine), [] { return X11Displays::readSnapshot(); });
    };
    services.configurationFile = configurationFile_;
    services.featureDescriptors = std::move(descriptors);
    services.ownApplicationIdentity = "quorlane";
    services.menu = menuBar_;
    services.zonePreview = snapOverlay_;
    services.screenInventory = std::make_shared<ScreenInventoryPresenter>(windowDestruction_);
    services.alerts = alerts_;
    services.desktop = desktop_;
    services.modelInventory = std::make_shared<AppModelServices::InventoryProvider>(
        AppModelServices::makeInventoryService(transcriberFactory_), QtMainThread::shared());
    services.modelCatalog = std::make_shared<CatalogModelReader>();
    services.modelDownloads =
        std::make_shared<AppModelServices::DownloadRunner>(transportFactory_, transcriberFactory_, QtMainThread::shared());
    services.modelFiles = std::make_shared<AppModelServices::ModelFolder>();
    services.systemAudioActivityMeter = systemAudioMeter_;
    // The coordinator reads the route for the settings' diagnostics on the interface thread.
    services.audioRoutes = std::make_shared<CachedAudioRouteMonitor>(audioRoutes_);
    // Looks the shell up directly and does not post, so it has to be called on the main thread. A
    // problem is both announced and shown in the settings window. When the problem is gone the
    // text is empty: nothing is announced, and the window's message is cleared.
    services.onSaveProblemChanged = [weak = ShellRef{lifetime_.owner(), this}](
                                        const std::optional<ConfigurationStoreError>& problem) {
        AppShell* s = weak.get();
        if (!s) return;
        std::optional<std::string> text;
        if (problem) text = "Settings could not be saved: " + problem->describe() + ". " + problem->advice();
        if (text) s->noticeSettingsFileProblem(*text);
        if (s->settingsWindow_) s->settingsWindow_->setStoreProblem(text);
    };
    // The services are moved in here, so anything the coordinator needs has to be set above this
    // line. From here on the closures that test coordinator_ do real work.
    coordinator_ = AppCoordinator::create(configuration, std::move(services));
    screenWatcher_ = std::make_unique<ScreenChangeWatcher>([this] {
        if (coordinator_) coordinator_->screensChanged();
    });

    // The settings window and the status sink hold the coordinator weakly, so neither keeps it
    // alive past the destructor's reset.
    std::weak_ptr<AppCoordinator> weakCoordinator = coordinator_;
    SettingsWindowController::Options settingsOptions;
    settingsOptions.configurationFile = configurationFile_;
    settingsOptions.configurationStore = store_;
    // Goes by windows, not processes: an application with three open windows gives three entries,
    // one with no window gives none, and windows whose application could not be identified are
    // left out.
    settingsOptions.runningApplications = [] {
        std::vector<RunningApplication> apps;
        for (const auto& window : X11WindowEnumerator().windows())
            if (window.bundleID) apps.push_back({window.appName, *window.bundleID});
        return apps;
    };
    settingsOptions.microphoneTestCapture = captureCoordinator_->capture(AudioCaptureOwner::diagnostic);
    settingsOptions.transcriberFactory = transcriberFactory_;
    settingsOptions.windowDestruction = windowDestruction_;
    settingsOptions.onFileNotice = [weak = ShellRef{lifetime_.owner(), this}](const std::string& text) {
        if (AppShell* s = weak.get()) s->noticeSettingsFileProblem(text);
    };
    // The autostart entry is changed whether or not the shell is still there; the shell is needed
    // only to say what went wrong.
    settingsOptions.setLoginItem = [weak = ShellRef{lifetime_.owner(), this}](bool on) {
        const auto problem = LoginItem::setEnabled(on);
        if (AppShell* s = weak.get(); s && problem) s->noticeLoginItemProblem(*problem);
    };
    settingsWindow_ = std::make_unique<SettingsWindowController>(weakCoordinator, std::move(settingsOptions));
    // The common way into the settings window: control URLs, the menu's models item and the voice
    // command router all call it with an action name and parameters. It is empty until this point,
    // so callers test it first.
    settingsControl = [this](const std::string& action, const std::map<std::string, std::string>& parameters) {
        if (settingsWindow_) settingsWindow_->control(action, parameters);
    };

    startTrackingFrontmostApplication();

    // Filled in once the coordinator exists. The features have held this same sink object since
    // their context was made, so nothing has to be handed to them again.
    modelStatusSink_->forward = [weakCoordinator](FeatureID id, ModelStatus status) {
        if (const auto coordinator = weakCoordinator.lock()) coordinator->modelStatusChanged(id, status);
    };
    modelStatusSink_->forwardSttEngine = [weakCoordinator](SpeechToTextBackend backend, ModelStatus status) {
        if (const auto coordinator = weakCoordinator.lock()) coordinator->sttEngineStatusChanged(backend, status);
    };

    wireMenu();
    // The menu's handlers are set just before this, so the menu is wired by the time the watcher
    // starts working with it.
    trayWatcher_ = std::make_unique<TrayHostWatcher>(menuBar_->menu(), windowDestruction_);
    trayWatcher_->start();
    colorScheme_ = std::make_unique<ColorSchemeWatcher>([weak = ShellRef{lifetime_.owner(), this}](std::optional<bool> dark) {
        if (AppShell* s = weak.get(); s && s->menuBar_) s->menuBar_->setPanelIsDark(dark);
    });
    colorScheme_->start();
    // Reported only now because saying it needs the tray icon or the indicator, and the settings
    // window has to exist to show it.
    if (const auto problem = store_->loadProblem()) {
        noticeSettingsFileProblem(*problem);
        settingsWindow_->setStoreProblem(problem);
    }
    if (store_->holdsChange()) coordinator_->saveHeldChange();
    // Also needs a place to speak: it uses the recovery bridge made earlier and announces its
    // result through the tray or the indicator.
    giveBackKeptTakes();

    // context_ is the receiver here and for the shell's timers. Qt drops the connection and any
    // pending timer call when that object is destroyed, so a lambda holding the plain shell
    // pointer does not run afterwards.
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, context_.get(),
                     [this](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) applicationDidBecomeActive();
                     });

    // A missing mark counts as "not yet welcomed". On a first launch the value is absent, value_or
    // gives false and the alert is shown; the mark is written when the alert closes. It is written
    // before the quit test, so someone who quits during the welcome does not see it again next
    // time.
    if (!preferences_->boolValue(hasOnboardedKey).value_or(false)) {
        presentWelcome();
        preferences_->setBool(hasOnboardedKey, true);
        // A quit that arrived while the alert was up ends the launch here.
        if (quitRequested_) return;
    }

    // Starts the state machine with the accessibility permission as it is now. It comes after the
    // welcome, so a launch that is quit during the alert does not get this far.
    coordinator_->send(AppStateMachine::Event::launched(permissions_->current().accessibility()));
    // A choice replaced at launch (one that cannot run here) is said, not made silently.
    coordinator_->reconcileModelSelection("launch", [weak = std::weak_ptr<SttIndicator>(sttIndicator_)](const std::string& said) {
        if (const auto indicator = weak.lock()) indicator->flashNotice(said, 6);
    });
    coordinator_->refreshSttDownloadedState();
    coordinator_->refreshModelStatuses();
    Log::app().info("launched (version {})", AppIdentity::version());
}

void AppShell::noticeSettingsFileProblem(const std::string& text) {
    Log::app().info("settings file notice: {}", text);
    sayOnScreen("Quorlane settings", text);
}

void AppShell::noticeLoginItemProblem(const std::string& text) {
    Log::app().info("login item notice: {}", text);
    sayOnScreen("Start at Login", text);
}

void AppShell::noticeLaunchProblem(const std::string& text) {
    Log::app().warn("{}", text);
    sayOnScreen(AppIdentity::displayName(), text);
}

// Puts a notice where it can be seen: as a tray message when the icon is visible and the desktop
// has a tray, otherwise on the dictation indicator for 12 seconds. Before launch has made either
// of them nothing appears, and only the log line written by the caller remains.
void AppShell::sayOnScreen(const std::string& title, const std::string& text) {
    QSystemTrayIcon* tray = menuBar_ ? menuBar_->statusItem() : nullptr;
    if (tray && tray->isVisible() && QSystemTrayIcon::isSystemTrayAvailable())
        showTrayMessage(*tray, QString::fromStdString(title), QString::fromStdString(text), QSystemTrayIcon::Warning, 20000);
    else if (sttIndicator_)
        showNotice(sttIndicator_->window(), QString::fromStdString(title), [&] { sttIndicator_->flashNotice(text, 12); });
}

// Ends the work that has to be settled while the shell is whole. It may be called as the event
// loop ends and is called again by the destructor; only the first call does anything.
void AppShell::applicationWillTerminate() {
    if (terminated_) return;
    terminated_ = true;
#ifdef QUORLANE_TEST_HOOKS
    // A quit step that never returns (a file system that stopped answering under a call without
    // a bound), for the tests of what ends such a quit.
    if (stallQuitForTesting_) {
        Log::app().info("the quit stalls here (test hook)");
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
#endif
    // The takes kept for the person and never delivered go with the program: they are named.
    const auto keptTakes = recoveryBridge_ ? recoveryBridge_->keptAtQuit() : DictationRecoveryBridge::KeptAtQuit{};
    if (recoveryBridge_) {
        // The records are settled while the bridge still holds its takes; clearing first would
        // leave nothing to settle them from.
        recoveryBridge_->settleKeptRecords();
        recoveryBridge_->clearAll();
    }
    // Stopped before the dictation is ended, so the window a take belongs to no longer changes
    // while the rest is settled.
    if (frontmostWatcher_) frontmostWatcher_->stop();
    // A loop that ended without requestQuit() gave the take under way no time: it ends now.
    if (coordinator_ && !dictationAtQuit_)
        coordinator_->finishDictationAtQuit([this](DictationAtQuit left) { dictationAtQuit_ = left; },
                                            std::chrono::milliseconds::zero());
    // Comes after the dictation has been ended, either here or by requestQuit. Without a
    // coordinator no outcome was recorded, and the last step takes that as nothing lost.
    if (coordinator_) coordinator_->shutdown();
    // A paste still owed gets its moment; then the clipboard manager takes what this process holds.
    TextInsertion::finishAtQuit(dictationAtQuit_.value_or(DictationAtQuit::nothingLost),
                                TextInsertion::KeptAtQuit{keptTakes.lost, keptTakes.untilLogout, keptTakes.lasting});
}

// Has the permissions read again, since the person may have changed them in another window.
// Besides real activation, opening the tray menu and the "activate" control line come through
// here. Before the coordinator exists it does nothing.
void AppShell::applicationDidBecomeActive() {
    if (coordinator_) coordinator_->permissionsMayHaveChanged();
}

void AppShell::requestQuit() {
    // The first call finds false and goes on; a second one, for example a second click on Quit
    // while a take is still landing, finds true and returns. The launch reads the same flag after
    // the welcome alert.
    if (std::exchange(quitRequested_, true)) return;  // the quit under way ends on its own
    // Without a coordinator there is no take to wait for, so the loop can end at once.
    if (!coordinator_) {
        QCoreApplication::quit();
        return;
    }
    // The take under way gets its moment to land while the event loop goes on (its paste goes
    // through it); the loop ends when it has landed, was lost or its bound passed.
    coordinator_->finishDictationAtQuit([weak = ShellRef{lifetime_.owner(), this}](DictationAtQuit left) {
        // Storing the outcome is what keeps applicationWillTerminate from ending the dictation a
        // second time with no time allowed. The quit itself is requested even if the shell is gone
        // by then.
        if (AppShell* shell = weak.get()) shell->dictationAtQuit_ = left;
        QCoreApplication::quit();
    });
}

void AppShell::installMainMenu() {
    const ShellRef weak{lifetime_.owner(), this};
    mainMenu_ = std::make_unique<MainMenu>(
        AppIdentity::displayName(),
        [weak] {
            if (AppShell* s = weak.get()) s->showAboutPanel();
        },
        [weak] {
            if (AppShell* s = weak.get()) s->requestQuit();
        });
    mainMenu_->install();
}

void AppShell::wireMenu() {
    // Every handler below goes through one of two small lookups, for the coordinator or for the
    // shell, and does nothing when it gets null. Both look again on each call, so nothing stale is
    // kept between two clicks.
    MenuBarController& menu = *menuBar_;
    const ShellRef weak{lifetime_.owner(), this};
    // Each menu command runs on the main thread while the shell exists; the menu lives inside it.
    const auto coordinator = [weak]() -> AppCoordinator* {
        AppShell* shell = weak.get();
        return shell ? shell->coordinator_.get() : nullptr;
    };
    const auto shell = [weak]() -> AppShell* {
        return weak.get();
    };

    // Configuration edits from the menu read the current configuration through the first closure
    // and send the changed one through the second. Without a coordinator the first gives the
    // defaults, and the second then drops the result, so defaults are not written over the
    // person's settings.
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
    // The tick shows what is on disk afterwards; what kept it from changing is said.
    menu.onToggleStartAtLogin = [coordinator, shell](bool v) {
        const auto problem = LoginItem::setEnabled(v);
        // Sends the same event as an opening menu, and only after the entry was written, so the
        // tick is brought in line with the disk even when the change failed.
        if (auto* c = coordinator()) c->send(AppStateMachine::Event::menuOpened());
        if (auto* s = shell(); s && problem) s->noticeLoginItemProblem(*problem);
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
    menu.onPastePreviousDictation = [shell] {
        // The recovery bridge is made earlier in the same launch than this wiring, so a live shell
        // reached from the menu has one; the search parts below are tested instead.
        if (auto* s = shell()) s->recoveryBridge_->pastePreviousDictation();
    };
    menu.onReprocessPreviousDictation = [shell] {
        if (auto* s = shell()) s->recoveryBridge_->reprocessPreviousDictationAudio();
    };
    menu.onReviewPreviousComparison = [shell] {
        if (auto* s = shell()) s->recoveryBridge_->reviewPreviousTranscriptComparison();
    };
    menu.onShowRewriteLab = [shell] {
        if (auto* s = shell()) s->showRewriteLab();
    };
    menu.onSearchWindows = [shell] {
        if (auto* s = shell(); s && s->windowSearch_) s->windowSearch_->startWindowSearch(WindowSearchInput::text);
    };
    // A menu query records with voice activity detection, whatever the activation mode.
    menu.onSearchWindowsByVoice = [shell] {
        auto* s = shell();
        if (!s || !s->windowSearch_) return;
        // A start still pending from the voice hotkey is dropped first, so that the hotkey and the
        // menu do not both begin a recording.
        if (s->voiceSearch_) s->voiceSearch_->cancelPendingVoiceStart();
        s->windowSearch_->startWindowSearch(WindowSearchInput::voice);
    };
    menu.onRunAgentGoal = [shell] {
        if (auto* s = shell(); s && s->voiceCommands_) s->voiceCommands_->promptAgentGoal();
    };
    // Quitting from the menu takes the same road as every other quit.
    menu.onQuit = [shell] {
        if (auto* s = shell()) s->requestQuit();
    };
}

// Shows the welcome alert and returns when it is closed. The dialog runs an event loop of its own
// meanwhile, so hotkeys, control lines and even a quit can be handled before this returns; the
// launch tests for the quit afterwards.
void AppShell::presentWelcome() {
    const std::string text =
        WelcomeText::informative(coordinator_ ? coordinator_->featureHost().registeredFeatures() : std::set<FeatureID>{});
    QMessageBox alert;
    alert.setIcon(QMessageBox::Information);
    alert.setWindowTitle(QString::fromUtf8(welcomeTitle));
    alert.setText(QString::fromUtf8(welcomeTitle));
    alert.setInformativeText(QString::fromStdString(text));
    alert.addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
    // Destroyed by another program it is dismissed, and the launch goes on.
    ModalDialog::exec(alert, windowDestruction_);
}

void AppShell::showAboutPanel() {
    AppAboutPanel::show(AppAboutPanel::liveReport(coordinator_), windowDestruction_);
}

void AppShell::startTrackingFrontmostApplication() {
    frontmostWatcher_ = std::make_unique<X11ActiveWindowWatcher>();
    const ShellRef weak{lifetime_.owner(), this};
    // The watcher's callback only copies the event and posts it, so the fields that describe the
    // active window are written on the main thread, where they are also read.
    frontmostWatcher_->start([weak](const ActiveWindowInfo& info) {
        withShell(
            weak, [info](AppShell& shell) { shell.noteActiveWindow(info); }, [] {});
    });
}

// Keeps two views of the active window: the current one, which may be ours, and the last one of
// another process. If the browser with process 4100 is active and then our settings window, the
// current process is our own while the last external one is still 4100, and a transcript can go
// back there.
void AppShell::noteActiveWindow(const ActiveWindowInfo& info) {
    // Stored even when the window names no process. The current process is then unknown, and the
    // lookups below fall back on the last external one.
    frontmostProcessIdentifier_ = info.processID;
    frontmostWindow_ = info.window;
    if (!info.processID) return;
    // Forget processes that have ended once the list grows, so a long session does not pile them up.
    if (windowClassesByProcess_.size() >= 256)
        std::erase_if(windowClassesByProcess_, [](const auto& entry) { return !processRuns(entry.first); });
    // The class names are kept by process because a dictation's target is resolved from the
    // process id later, when another window may be active. Pruning happens before the entry is
    // added and drops only processes that have ended, so with 256 live ones the table grows to
    // 257.
    windowClassesByProcess_[*info.processID] = {info.instanceName, info.className};
    if (*info.processID != static_cast<std::int32_t>(::getpid())) {
        lastExternalFrontmostProcessIdentifier_ = info.processID;
        lastExternalFrontmostWindow_ = info.window;
    }
}

// Picks the process a take belongs to, in this order: our own when one of our text fields has the
// keyboard, then the active process when it is another one, then the last external one. The result
// is empty when no external window has been seen yet.
std::optional<std::int32_t> AppShell::transcriptRecoverySourceProcessIdentifier() const {
    const auto own = static_cast<std::int32_t>(::getpid());
    // Our own windows are known at once; the active-window watcher may not have caught up yet.
    if (ownTextFieldHasFocus()) return own;
    // An unknown active process falls through to the last external one, just as our own does.
    if (frontmostProcessIdentifier_ && *frontmostProcessIdentifier_ != own) return frontmostProcessIdentifier_;
    return lastExternalFrontmostProcessIdentifier_;
}

// Must choose by the same cases as transcriptRecoverySourceProcessIdentifier, or a take would be
// given the process of one application and the window of another. 0 stands for "no outside
// window", which includes our own text fields.
unsigned long AppShell::transcriptSourceWindow() const {
    if (ownTextFieldHasFocus()) return 0;
    if (frontmostProcessIdentifier_ && *frontmostProcessIdentifier_ != static_cast<std::int32_t>(::getpid()))
        return frontmostWindow_;
    return lastExternalFrontmostWindow_;
}

// Tells two kinds of not knowing apart: no value means there is no running process to write into,
// while a context with both fields empty means the process runs but its application could not be
// identified.
std::optional<DictationTargetContext> AppShell::resolveDictationTarget() const {
    // The source noted when recording started wins over the window active now, so switching
    // windows while speaking does not change the target.
    const auto pid = currentDictationSourceProcessIdentifier_ ? currentDictationSourceProcessIdentifier_
                                                              : transcriptRecoverySourceProcessIdentifier();
    if (!pid || !processRuns(*pid)) return std::nullopt;
    const auto found = windowClassesByProcess_.find(*pid);
    // Reached when no active-window event with this process id has been kept, so there are no
    // class names to resolve.
    if (found == windowClassesByProcess_.end()) return DictationTargetContext(std::nullopt, std::nullopt);
    const auto& [instance, className] = found->second;
    const auto identity = ApplicationIdentityResolver::shared()->resolve(instance, className);
    if (!identity) return DictationTargetContext(std::nullopt, std::nullopt);
    return DictationTargetContext(identity->bundleID, identity->name);
}

void AppShell::recordTranscriptInsertAttempt(const std::string& text, const SpeechToTextConfiguration& configuration,
                                             std::uint64_t take, Reply<SpokenWindow> spoken) {
    // Takes the entry noted when recording started. It is looked up by the take's own number, so
    // two takes that overlap do not swap their windows.
    const auto pressed = takeSources_.claim(take);
    // A take pressed after this one is still on its way: its application stays the current one.
    const auto later = takeSources_.pressedSince(take) ? currentDictationSourceProcessIdentifier_ : std::nullopt;
    const std::optional<std::int32_t> source = recoveryBridge_->recordTranscriptInsertAttempt(
        text, configuration, pressed ? pressed->process : std::nullopt);
    // The bridge can clear this field through its clearDictationSource service. If take 7 is
    // inserted while take 8 is being recorded, pressedSince(7) holds, the field belongs to take 8
    // and its value is put back here. Without that, take 8's target would be chosen from whatever
    // window is active by then.
    if (later) currentDictationSourceProcessIdentifier_ = later;
    // The take goes into the window it was spoken in, and only while that window still has the
    // keyboard: the person's focus is never moved for it. Where the person has moved on (another
    // window, another application, the window closed), the insertion keeps it for Paste Previous
    // Dictation and says so. An application that quit after the release can get nothing either:
    // its take is kept the same way, never pasted where the keyboard went back to (window 0 never
    // has the keyboard; its old window's id could be a new window's).
    if (!pressed) return spoken(SpokenWindow{});
    // Window 0 is given on purpose, unlike the default answer above for a take with no entry: it
    // names a window that cannot have the keyboard, so the text is kept and not pasted.
    if (source && !processRuns(*source)) {
        Log::category("stt.inject").info("the application a take was spoken in quit before its text came");
        return spoken(SpokenWindow{0, std::nullopt});
    }
    spoken(pressed->spoken);
}

// Brings a process's window back to the front and then goes on. Where there is nothing to do (no
// process, one that has ended, one already in front) or the activation fails, it goes on at once,
// so the caller's next step does not hang on the focus change.
void AppShell::handFocusBack(std::optional<std::int32_t> processID, std::function<void()> then) {
    if (processID && processRuns(*processID) && processID != frontmostProcessIdentifier_ &&
        X11ActiveWindowWatcher::activateProcess(*processID)) {
        // Activation is a request to the window manager and takes effect later, so the next step
        // waits 150 ms to find the focus in place.
        QTimer::singleShot(150, context_.get(), std::move(then));
        return;
    }
    then();
}

// Builds the recovery bridge from closures that look the shell up on each call. Those that owe an
// answer give a neutral one when the shell is gone: no value, an empty list or "not handled".
void AppShell::makeRecoveryBridge() {
    const ShellRef weak{lifetime_.owner(), this};
    const auto shell = [weak]() -> AppShell* {
        return weak.get();
    };
    DictationRecoveryBridge::Services services;
    services.windowDestruction = windowDestruction_;
    services.sourceApplication = [shell]() -> std::optional<std::int32_t> {
        AppShell* s = shell();
        if (!s) return std::nullopt;
        // The same preference as in resolveDictationTarget: the source noted at the start of
        // recording first, the window active now second. The two should stay alike, so that a take
        // is kept for the application it was meant for.
        return s->currentDictationSourceProcessIdentifier_ ? s->currentDictationSourceProcessIdentifier_
                                                           : s->transcriptRecoverySourceProcessIdentifier();
    };
    services.clearDictationSource = [shell] {
        if (AppShell* s = shell()) s->currentDictationSourceProcessIdentifier_.reset();
    };
    services.handFocusBack = [shell](std::optional<std::int32_t> processID, std::function<void()> then) {
        if (AppShell* s = shell()) s->handFocusBack(processID, std::move(then));
    };
    services.notice = [shell](const std::string& text, double seconds) {
        if (AppShell* s = shell(); s && s->sttIndicator_) s->sttIndicator_->flashNotice(text, seconds);
    };
    services.reviewTranscriptProcessing = [shell](const std::string& text,
                                                  const TranscriptProcessingConfiguration& configuration,
                                                  std::optional<std::int32_t> restore,
                                                  Reply<std::optional<TranscriptProcessingReviewOutcome>> reply) {
        if (AppShell* s = shell()) {
            s->reviewTranscriptProcessing(text, configuration, restore, std::move(reply));
        } else {
            // The bridge is waiting for this reply, and an empty one means the same as a cancelled
            // review.
            reply(std::nullopt);
        }
    };
    services.persistTranscriptProcessingConfiguration = [shell](const TranscriptProcessingConfiguration& configuration) {
        if (AppShell* s = shell()) s->persistTranscriptProcessingConfiguration(configuration);
    };
    services.downloadedTextModels = [shell](const TranscriptProcessingConfiguration& configuration) {
        AppShell* s = shell();
        return s ? s->downloadedTextModels(configuration) : std::vector<TextModelSpec>{};
    };
    services.handleVoiceCommand = [shell](VoiceCommand command, Reply<bool> handled) {
        AppShell* s = shell();
        handled(s && s->voiceCommands_ ? s->voiceCommands_->handleVoiceCommand(command) : false);
    };
    services.makeInserter = [weak](InjectStrategy strategy) {
        return makeInserterOfferingGivenUp(strategy, [weak](const std::string& text) {
            if (AppShell* s = weak.get(); s && s->recoveryBridge_) s->recoveryBridge_->offerGivenUpPaste(text);
        });
    };
    services.engineFactory = transcriberFactory_;
    // Unknown is never "no": with the models folder not answering, the engine finds out under its limit.
    services.isModelDownloaded = [look = ModelStorage::folderLook()](SpeechToTextBackend backend) {
        // A look that ran out of time has no value and becomes true at the end; a real answer is
        // passed on as it is, so "not downloaded" stays false.
        return look
            .run([backend](std::stop_token) {
                return isModelDownloaded(backend, ModelDiskLocator::speechModelDiskProbe(ModelStorage::directory()));
            })
            .value_or(true);
    };
    // A reprocessing's model moves the tray's rows as a take's does: the engine's row, and the
    // dictation's own when it is the engine dictation uses.
    services.modelStatus = [shell, sink = modelStatusSink_](SpeechToTextBackend backend, const ModelStatus& status) {
        if (!sink) return;
        // The engine's own row changes whatever dictation is set to use.
        if (sink->forwardSttEngine) sink->forwardSttEngine(backend, status);
        AppShell* s = shell();
        if (!s || !s->coordinator_ || !sink->forward) return;
        const auto& speech = s->coordinator_->currentConfiguration().speechToText;
        // The dictation row follows only when the engine reported on is the one configured.
        // Reprocessing with another engine, or while hyper mode is on, leaves that row alone.
        if (!speech.hyperMode && speech.backend == backend) sink->forward(FeatureID::speechToText, status);
    };
    services.preparationLimitSeconds = SpeechFeature::testPreparationLimit();
    services.menu = [shell]() -> MenuBarController* {
        AppShell* s = shell();
        return s ? s->menuBar_.get() : nullptr;
    };
    services.preferences = preferences_;
    // The records are filed under a key made from the configuration's folder, so this launch looks
    // for the takes that belong to its own configuration.
    services.keptRecords = std::make_shared<KeptTakeRecords>(
        KeptTakeRecords::defaultFolders(), KeptTakeRecords::configurationKey(configurationFile_.parent_path()));
    recoveryBridge_ = std::make_unique<DictationRecoveryBridge>(std::move(services));
}

// Hands the takes kept at the last quit back to the bridge and tells the person about them in one
// notice. Two takes given back and one unreadable record make two lines; with nothing given back,
// unreadable or unanswered it stays silent.
void AppShell::giveBackKeptTakes() {
    const auto given = recoveryBridge_->giveBackKeptTakes();
    std::vector<std::string> said;
    if (given.takes == 1)
        said.push_back("A dictation kept and never pasted when Quorlane last ended is kept again: Paste Previous "
                       "Dictation pastes it.");
    else if (given.takes > 1)
        said.push_back(std::to_string(given.takes) +
                       " dictations kept and never pasted when Quorlane last ended are kept again: Paste Previous "
                       "Dictation pastes them, oldest first.");
    for (const auto& path : given.unreadable)
        said.push_back("A record of a kept dictation could not be read and was set aside: " + path.string() + ".");
    // Unknown is not "none": what such a folder keeps stays there for a later launch.
    for (const auto& folder : given.unanswered)
        said.push_back("The folder " + folder.string() +
                       " could not be read, so dictations kept there when Quorlane last ended are given back at a "
                       "later launch.");
    if (said.empty()) return;
    std::string text = said.front();
    // Starts at 1 because the first sentence is already in the text, so line breaks stand only
    // between sentences.
    for (std::size_t i = 1; i < said.size(); ++i) text += "\n" + said[i];
    Log::app().info("kept dictations notice: {} given back, {} unreadable, {} folder(s) not read", given.takes,
                    given.unreadable.size(), given.unanswered.size());
    sayOnScreen("Paste Previous Dictation", text);
}

std::vector<TextModelSpec> AppShell::downloadedTextModels(const TranscriptProcessingConfiguration&) const {
    // This build runs no text model on the device, so no downloaded text model can serve a
    // rewrite; the pickers offer the endpoint.
    return {};
}

void AppShell::persistTranscriptProcessingConfiguration(const TranscriptProcessingConfiguration& configuration) {
    if (!coordinator_) return;
    // Starts from the configuration as it is now, not from the one the review was opened with, so
    // other settings changed while the panel was up are kept.
    Configuration changed = coordinator_->currentConfiguration();
    // An unchanged section sends nothing, which spares a save and the work that follows a
    // configuration change each time a review is merely confirmed.
    if (changed.speechToText.transcriptProcessing == configuration) return;
    changed.speechToText.transcriptProcessing = configuration;
    coordinator_->send(AppStateMachine::Event::configChanged(changed.validated()));
}

void AppShell::saveRewritePresetLibrary(const std::vector<TranscriptRewritePreset>& presets) {
    if (!coordinator_) return;
    Configuration changed = coordinator_->currentConfiguration();
    // Replaces the whole preset list and leaves the rest of the rewrite settings alone, so the
    // caller has to pass every preset that should remain.
    changed.speechToText.transcriptProcessing.userPromptPresets = presets;
    coordinator_->send(AppStateMachine::Event::configChanged(changed.validated()));
}

// Shows the review of a rewritten transcript and answers with the person's choice, or with no
// value when it was refused or cancelled. Only one review can be open. A cancelled one first hands
// the focus back, while an accepted one also saves the settings chosen in the panel.
void AppShell::reviewTranscriptProcessing(const std::string& transcript,
                                          const TranscriptProcessingConfiguration& configuration,
                                          std::optional<std::int32_t> restoreProcessIdentifier,
                                          Reply<std::optional<TranscriptProcessingReviewOutcome>> reply,
                                          std::stop_token stop) {
    // The flag and not the panel pointer is tested: it is cleared only when a review's focus has
    // been handed back, whereas the panel object is released on its own schedule.
    if (transcriptProcessingReviewActive_) {
        if (sttIndicator_) sttIndicator_->flashNotice("A transcript rewrite review is already open", 2.4);
        // Refused, but not lost: the text stays recoverable from the menu.
        SpeechToTextConfiguration settings =
            coordinator_ ? coordinator_->currentConfiguration().speechToText : store_->load().speechToText;
        // The kept text carries the rewrite settings of the refused request, not those now
        // configured, so taking it up again later uses what was asked for.
        settings.transcriptProcessing = configuration;
        recoveryBridge_->keepRefusedReview(transcript, settings);
        reply(std::nullopt);
        return;
    }
    std::optional<std::int32_t> restore = restoreProcessIdentifier;
    // The caller's process comes first, then the one noted at the start of recording, then the one
    // active now. This is settled before the panel appears, because the panel itself becomes the
    // active window.
    if (!restore) restore = currentDictationSourceProcessIdentifier_;
    if (!restore) restore = transcriptRecoverySourceProcessIdentifier();
    transcriptProcessingReviewActive_ = true;
    reviewPanel_ = std::make_unique<TranscriptProcessingReviewPanel>(QtMainThread::shared(), windowDestruction_);
    // Numbers the review for the stop callback below. If take A's stop arrives late, when review 2
    // is already open, its number 1 no longer matches and review 2 is left alone.
    const std::uint64_t shown = ++reviewsShown_;
    const ShellRef weak{lifetime_.owner(), this};
    reviewPanel_->present(
        transcript, configuration, downloadedTextModels(configuration), transcriptPostProcessor_,
        [weak, restore, reply](std::optional<TranscriptProcessingReviewOutcome> outcome) {
            AppShell* shell = weak.get();
            if (!shell) {
                // With the shell gone there is no focus to restore and no setting to save, but the
                // waiting take still gets its outcome.
                reply(std::move(outcome));
                return;
            }
            // Ends the registration with the take's stop token, so cancelling the take from now on
            // posts nothing.
            shell->reviewStop_.reset();
            // The panel resolves from inside its own handlers: release it afterwards.
            QTimer::singleShot(0, shell->context_.get(), [weak] {
                if (AppShell* s = weak.get()) s->reviewPanel_.reset();
            });
            if (!outcome) {
                if (restore && processRuns(*restore) && restore != shell->frontmostProcessIdentifier_ &&
                    X11ActiveWindowWatcher::activateProcess(*restore)) {
                    // The review still counts as open during this delay, so a second one is
                    // refused until the focus is back. The reply waits as well, as what follows it
                    // may depend on the window being in front.
                    QTimer::singleShot(150, shell->context_.get(), [weak, reply] {
                        if (AppShell* s = weak.get()) s->transcriptProcessingReviewActive_ = false;
                        reply(std::nullopt);
                    });
                    return;
                }
                shell->transcriptProcessingReviewActive_ = false;
                reply(std::nullopt);
                return;
            }
            // Saved before the reply, so whatever the reply sets off finds the new settings
            // already sent.
            shell->persistTranscriptProcessingConfiguration(outcome->configuration);
            // Cleared before replying: a reply that leads straight to another review would
            // otherwise be refused.
            shell->transcriptProcessingReviewActive_ = false;
            reply(std::move(outcome));
        });
    // A token without a stop state can never fire, so no callback is registered for it.
    if (!stop.stop_possible() || !reviewPanel_) return;
    // Runs on the thread that cancels the take; the review is dismissed on the main thread.
    reviewStop_ = std::make_unique<std::stop_callback<std::function<void()>>>(
        std::move(stop), std::function<void()>([weak, shown] {
            QtMainThread::shared()->post([weak, shown] {
                AppShell* shell = weak.get();
                if (shell && shell->reviewPanel_ && shown == shell->reviewsShown_) shell->reviewPanel_->cancel();
            });
        }));
}

void AppShell::showRewriteLab() {
    const Configuration configuration = coordinator_ ? coordinator_->currentConfiguration() : store_->load();
    const auto& section = configuration.speechToText.transcriptProcessing;
    if (rewriteLabPanel_) rewriteLabPanel_->close();
    // The new panel is created while the old object still exists, so the two have different
    // addresses, and the old one's late clean-up can tell them apart.
    rewriteLabPanel_ = std::make_unique<TranscriptRewriteLabPanel>(QtMainThread::shared(), windowDestruction_);
    TranscriptRewriteLabPanel* panel = rewriteLabPanel_.get();
    const ShellRef weak{lifetime_.owner(), this};
    panel->onClose = [weak, panel] {
        // A newer Lab stays registered; the closed one goes on the next turn (it is in its handler).
        QtMainThread::shared()->post([weak, panel] {
            AppShell* shell = weak.get();
            // The pointer is compared and not followed, so it does not matter that its panel may
            // have been destroyed by a newer one.
            if (shell && shell->rewriteLabPanel_.get() == panel) {
                shell->rewriteLabPanel_.reset();
            }
        });
    };
    panel->open(section, downloadedTextModels(section), transcriptPostProcessor_,
                [weak](const std::vector<TranscriptRewritePreset>& presets) {
                    if (AppShell* s = weak.get()) {
                        s->saveRewritePresetLibrary(presets);
                    }
                });
}

// Collects what the speech and search features may use: shared services copied in, and requests
// that go to the shell. The requests hold a ShellRef and not the shell, since features may still
// call them from their own threads while it shuts down.
AppFeatureContext AppShell::makeFeatureContext() {
    AppFeatureContext context;
    const ShellRef weak{lifetime_.owner(), this};
    SpeechFeatureContext& speech = context.speech;
    SearchFeatureContext& search = context.search;

    FeatureServices services;
    services.statusSink = modelStatusSink_;
    // Every feature gets its own subscription of the one event tap, limited to the kinds of event
    // it names.
    services.eventTapFactory = [hub = inputEventHub_](EventKinds kinds) { return hub->subscription(kinds); };
    services.maintenanceTickerFactory = [hub = maintenanceTickHub_] { return hub->subscription(); };
    speech.services = services;
    search.services = services;

    speech.indicator = sttIndicator_;
    speech.capture = captureCoordinator_->capture(AudioCaptureOwner::dictation);
    search.transportFactory = transportFactory_;
    speech.transcriberFactory = transcriberFactory_;
    speech.transcriptPostProcessor = transcriptPostProcessor_;
    speech.textInserterFactory = [weak](InjectStrategy strategy) {
        auto inserter = makeInserterOfferingGivenUp(strategy, [weak](const std::string& text) {
            if (AppShell* s = weak.get(); s && s->recoveryBridge_) s->recoveryBridge_->offerGivenUpPaste(text);
        });
        return inserter;
    };
    speech.insertionWitness = TextInsertion::witness();

    // Once the shell is gone, each request gets the answer a cancelled panel would give.
    speech.chooseTranscript = [weak](std::vector<TranscriptGroup> groups, std::vector<SpeechToTextBackend> missing,
                                      SpeechToTextConfiguration configuration,
                                      Reply<std::optional<TranscriptSelectionOutcome>> reply, std::stop_token stop) {
        withShell(
            weak,
            [groups = std::move(groups), missing = std::move(missing), configuration, reply,
             stop = std::move(stop)](AppShell& shell) mutable {
                // The reply is copied into both closures, here and in the requests below, as
                // either one may be the one to run. The bulky arguments are moved, because only
                // this closure uses them.
                shell.recoveryBridge_->chooseTranscript(std::move(groups), std::move(missing), configuration, reply,
                                                        std::move(stop));
            },
            [reply] { reply(std::nullopt); });
    };
    speech.reviewTranscriptProcessing = [weak](std::string transcript, TranscriptProcessingConfiguration configuration,
                                                Reply<std::optional<TranscriptProcessingReviewOutcome>> reply,
                                                std::stop_token stop) {
        withShell(
            weak,
            [transcript = std::move(transcript), configuration = std::move(configuration), reply,
             stop = std::move(stop)](AppShell& shell) {
                shell.reviewTranscriptProcessing(transcript, configuration, std::nullopt, reply, stop);
            },
            [reply] { reply(std::nullopt); });
    };
    search.onSearchEvent = [weak](WindowSearchEvent event) {
        withShell(
            weak,
            [event = std::move(event)](AppShell& shell) {
                if (shell.windowSearch_) shell.windowSearch_->applyWindowSearchEvent(event);
            },
            [] {});
    };
    search.chooseHit = [weak](WindowSearchPickerViewState state, WindowThumbnails thumbnails, WindowSearchInput input,
                               Reply<WindowPickerOutcome> reply) {
        withShell(
            weak,
            [state = std::move(state), thumbnails = std::move(thumbnails), input, reply](AppShell& shell) {
                // The feature is waiting for an outcome, so a missing bridge answers as a
                // cancelled picker would.
                if (!shell.windowSearch_) return reply(WindowPickerOutcome::cancel());
                shell.windowSearch_->chooseHit(state, thumbnails, input, reply);
            },
            [reply] { reply(WindowPickerOutcome::cancel()); });
    };
    search.reacquire = [weak](WindowSearchInput input, std::string previous, Reply<std::optional<std::string>> reply) {
        withShell(
            weak,
            [input, previous = std::move(previous), reply](AppShell& shell) {
                if (!shell.windowSearch_) return reply(std::nullopt);
                shell.windowSearch_->reacquire(input, previous, reply);
            },
            [reply] { reply(std::nullopt); });
    };
    search.onTextHotkey = [weak] {
        withShell(
            weak,
            [](AppShell& shell) {
                if (shell.windowSearch_) shell.windowSearch_->startWindowSearch(WindowSearchInput::text);
            },
            [] {});
    };
    search.onVoiceTrigger = [weak](MicActivationPolicy::Trigger trigger) {
        withShell(
            weak,
            [trigger](AppShell& shell) {
                if (shell.voiceSearch_) shell.voiceSearch_->handleVoiceTrigger(trigger);
            },
            [] {});
    };
    speech.onVoiceCommand = [weak](VoiceCommand command, Reply<bool> handled) {
        withShell(
            weak,
            [command = std::move(command), handled](AppShell& shell) {
                handled(shell.voiceCommands_ ? shell.voiceCommands_->handleVoiceCommand(command) : false);
            },
            [handled] { handled(false); });
    };

    speech.onDictationRecordingStarted = [weak](std::uint64_t take) {
        withShell(
            weak,
            [take](AppShell& shell) {
                // Notes where the person was when recording began. Speaking and transcribing take
                // a while and the active window may change meanwhile, so insertion goes by this
                // entry and not by what is active later.
                shell.currentDictationSourceProcessIdentifier_ = shell.transcriptRecoverySourceProcessIdentifier();
                TakeSources::Source source{shell.currentDictationSourceProcessIdentifier_, {}};
                // The focused text object is asked for only together with an outside window. For a
                // take into one of our own fields the window is 0 and the entry holds just the
                // process.
                if (const unsigned long window = shell.transcriptSourceWindow(); window != 0) {
                    source.spoken.window = window;
                    source.spoken.textObject = TextInsertion::witness()->focusedTextObject();
                }
                // Filed under the take's number and claimed by recordTranscriptInsertAttempt when
                // the text arrives.
                shell.takeSources_.record(take, std::move(source));
            },
            [] {});
    };
    speech.resolveDictationTarget = [weak](Reply<std::optional<DictationTargetContext>> reply) {
        withShell(
            weak, [reply](AppShell& shell) { reply(shell.resolveDictationTarget()); },
            [reply] { reply(std::nullopt); });
    };
    speech.onRecoverableDictationAudio = [weak](CapturedAudio audio, SpeechToTextConfiguration configuration,
                                                 Done done) {
        withShell(
            weak,
            [audio = std::move(audio), configuration, done](AppShell& shell) mutable {
                shell.recoveryBridge_->recordRecoverableDictationAudio(std::move(audio), configuration);
                // Called here and also when the shell is gone, so the sender is told in both cases
                // and does not wait for a hand-over that cannot happen.
                done();
            },
            [done] { done(); });
    };
    speech.onDictationAudioRecoveryDiscarded = [weak] {
        withShell(
            weak,
            [](AppShell& shell) { shell.recoveryBridge_->clearRecoverableDictationAudio(); },
            [] {});
    };
    speech.onDictationAudioLanded = [weak] {
        withShell(
            weak, [](AppShell& shell) { shell.recoveryBridge_->recoverableDictationAudioLanded(); }, [] {});
    };
    speech.onPressKeptNoAudio = [weak] {
        withShell(
            weak, [](AppShell& shell) { shell.recoveryBridge_->pressKeptNoAudio(); }, [] {});
    };
    speech.onTranscriptInsertAttempt = [weak](std::string text, SpeechToTextConfiguration configuration,
                                              std::uint64_t take, Reply<SpokenWindow> spoken) {
        withShell(
            weak,
            [text = std::move(text), configuration, take, spoken](AppShell& shell) {
                shell.recordTranscriptInsertAttempt(text, configuration, take, spoken);
            },
            [spoken] { spoken(SpokenWindow{}); });
    };
    speech.onTranscriptDelivery = [weak](TranscriptDelivery delivery, Done done) {
        withShell(
            weak,
            [delivery = std::move(delivery), done](AppShell& shell) mutable {
                shell.recoveryBridge_->attachDelivery(std::move(delivery));
                done();
            },
            [done] { done(); });
    };
    // Holds the meter and the route monitor themselves and goes neither through the shell nor the
    // main thread, so the caller gets its answer at once, on its own thread.
    speech.audioStateSnapshot = [meter = systemAudioMeter_, routes = audioRoutes_] {
        return routes->audioState(meter->isOutputRecentlyAudible(Clock::system()->wallNow()));
    };
    return context;
}

// Builds the window search, the voice capture and the voice command router, which refer to one
// another through the shell. Each closure tests the part it needs when it runs, because that part
// may be made later than the closure.
void AppShell::makeSearchBridges() {
    voiceSearchMicrophone_ = captureCoordinator_->capture(AudioCaptureOwner::windowSearchVoice);
    // A repeated call renews the microphone capture and nothing else: the parts already made stay,
    // with their state.
    if (windowSearch_) return;
    // A plain pointer is enough for closures called within these parts: the shell owns them and
    // releases them in its destructor while its other members still exist. Work that leaves the
    // main thread uses the ShellRef below instead.
    AppShell* self = this;
    WindowSearchBridge::Services search;
    search.promptDestruction = windowDestruction_;
    search.coordinatorReady = [self] { return self->coordinator_ != nullptr; };
    search.unavailableReason = [self] {
        return self->coordinator_ ? self->coordinator_->windowSearchUnavailableReason() : std::nullopt;
    };
    search.waitsForScreenRecording = [self] {
        return self->coordinator_ &&
               self->coordinator_->windowSearchMissingPermissions().contains(Permission::screenRecording);
    };
    search.openScreenRecordingSettings = [self] {
        if (self->coordinator_) self->coordinator_->grantPermission(Permission::screenRecording);
    };
    search.runSearch = [self](std::string query, WindowSearchInput input, std::function<void(bool)> done) {
        // The answer is owed even when no search can run; without it the bridge would go on
        // counting the search as under way.
        if (!self->coordinator_) return done(false);
        self->coordinator_->runWindowSearch(query, input, std::move(done));
    };
    search.warm = [self] {
        if (self->coordinator_) self->coordinator_->warmWindowSearch();
    };
    search.cancelInFlight = [self] {
        if (self->coordinator_) self->coordinator_->cancelWindowSearch();
    };
    search.acquireVoiceQuery = [self](bool held, std::function<void(std::optional<std::string>)> reply) {
        if (!self->voiceSearch_) return reply(std::nullopt);
        self->voiceSearch_->acquireVoiceQuery(held, std::move(reply));
    };
    search.cancelPendingVoiceStart = [self] {
        if (self->voiceSearch_) self->voiceSearch_->cancelPendingVoiceStart();
    };
    search.pendingVoiceHeld = [self] { return self->voiceSearch_ && self->voiceSearch_->pendingVoiceHeld(); };
    search.alert = [self](const SearchAlert& alert) { return presentSearchAlert(alert, self->windowDestruction_); };
    windowSearch_ = std::make_unique<WindowSearchBridge>(std::move(search));

    const ShellRef weak{lifetime_.owner(), this};
    VoiceSearchCapture::Services voice;
    voice.configuration = [self] {
        return self->coordinator_ ? self->coordinator_->currentConfiguration().speechToText
                                  : self->store_->load().speechToText;
    };
    // The window-search microphone owner arrives with the capture coordinator; until then a
    // spoken query finds no microphone and ends without a search.
    voice.capture = [self] { return self->voiceSearchMicrophone_; };
    voice.microphoneGranted = [self] { return self->permissions_->current().isGranted(Permission::microphone); };
    voice.requestMicrophone = [self, weak, permissions = permissions_](std::function<void(bool)> granted) {
        // A shell on its way out asks nothing and answers at once.
        if (self->tasks_.stopRequested()) return granted(false);
        self->tasks_.postBlocking(
            [weak, permissions, granted](std::stop_token stop) {
                // Waits for the answer on a background task, so the interface stays responsive,
                // and takes the stop token so that a quit can end the wait. The result goes back
                // through the main thread, and counts as refused if the shell is gone by then.
                const bool ok = permissions->request(Permission::microphone, stop);
                withShell(weak, [granted, ok](AppShell&) { granted(ok); }, [granted] { granted(false); });
            },
            "q.micrequest");
    };
    voice.openMicrophoneSettings = [self] {
        if (self->desktop_) self->desktop_->openPermissionSettings(Permission::microphone);
    };
    voice.transcriberFactory = transcriberFactory_;
    voice.audioState = [self] {
        // The feature context is filled in later in the launch than this closure is made. Until
        // then the snapshot is empty and a default audio state is used.
        const auto& snapshot = self->featureContext_.speech.audioStateSnapshot;
        return snapshot ? snapshot() : MicStartDelayPolicy::AudioState{};
    };
    voice.showStatus = [self](const SttLiveInfo& info) {
        if (const auto& indicator = self->featureContext_.speech.indicator) indicator->update(info);
    };
    voice.showLevel = [self](const MicrophoneLevelReading& reading) {
        if (const auto& indicator = self->featureContext_.speech.indicator) indicator->updateMicrophoneLevel(reading);
    };
    voice.warm = [self] {
        if (self->coordinator_) self->coordinator_->warmWindowSearch();
    };
    voice.searchBusy = [self] { return self->windowSearch_ && self->windowSearch_->busy(); };
    voice.startVoiceSearch = [self] {
        if (self->windowSearch_) self->windowSearch_->startWindowSearch(WindowSearchInput::voice);
    };
    voice.mainThread = QtMainThread::shared();
    voiceSearch_ = std::make_unique<VoiceSearchCapture>(std::move(voice));

    VoiceCommandRouter::Services commands;
    commands.coordinatorReady = [self] { return self->coordinator_ != nullptr; };
    commands.windowSearchUnavailableReason = [self] {
        return self->coordinator_ ? self->coordinator_->windowSearchUnavailableReason() : std::nullopt;
    };
    commands.runAgentGoal = [self](std::string goal, std::function<void(std::vector<ActionResult>)> completion) {
        if (self->coordinator_) self->coordinator_->runAgentGoal(std::move(goal), std::move(completion));
    };
    commands.runScreenInventoryCommand = [self](const ScreenInventoryCommand& command,
                                                std::function<void(ActionResult)> completion) {
        if (self->coordinator_) self->coordinator_->runScreenInventoryCommand(command, std::move(completion));
    };
    commands.showScreenInventory = [self] {
        if (self->coordinator_) self->coordinator_->showScreenInventory();
    };
    commands.openSettings = [self](VoiceCommandRouter::SettingsPane pane) {
        // Anything but the agent pane opens the models pane, so a new pane value needs its own
        // case here.
        if (self->settingsControl)
            self->settingsControl("open", {{"pane", pane == VoiceCommandRouter::SettingsPane::agent ? "agent" : "models"}});
    };
    commands.askAgentGoal = [self]() -> std::optional<std::string> {
        QInputDialog dialog;
        dialog.setWindowTitle(QStringLiteral("Run Agent Goal"));
        dialog.setLabelText(QStringLiteral(
            "Run Agent Goal\n\nDescribe what the agent should do. Actions are gated by the SafetyGate (dry-run by default)."));
        dialog.setTextValue(QString());
        dialog.setOkButtonText(QStringLiteral("Run"));
        dialog.setCancelButtonText(QStringLiteral("Cancel"));
        // QInputDialog has no setter for a placeholder, so its own text field is looked up. Should
        // it not be found, the dialog still works, only without the example.
        if (auto* field = dialog.findChild<QLineEdit*>()) {
            field->setPlaceholderText(QStringLiteral("e.g. open the Mail window and scroll to the latest message"));
            field->setMinimumWidth(320);
        }
        dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
        // Cancelled, or closed in any way other than Run, it gives no value. An accepted dialog
        // gives its text even when that is empty, so the caller has to deal with an empty goal.
        if (ModalDialog::exec(dialog, self->windowDestruction_) != QDialog::Accepted) return std::nullopt;
        return dialog.textValue().toStdString();
    };
    commands.alert = [self](const SearchAlert& alert) { return presentSearchAlert(alert, self->windowDestruction_); };
    // Made last because it is handed the window search bridge directly; the destructor releases
    // the two in the opposite order.
    voiceCommands_ = std::make_unique<VoiceCommandRouter>(std::move(commands), *windowSearch_);
}

// Tries each URL in turn and goes on after a refused one. The result holds only the refusals, so
// an empty list means that all were accepted, and its entries do not line up with the input by
// index.
std::vector<std::string> AppShell::openURLs(const std::vector<std::string>& urls) {
    std::vector<std::string> problems;
    for (const std::string& text : urls)
        if (auto problem = openURL(text)) problems.push_back(std::move(*problem));
    return problems;
}

// Takes one control URL through three tests before it reaches the settings window: it has to
// parse, its action has to be allowed under the current environment, and the action has to be
// known. The result is the reason for a refusal, or no value when it was passed on.
std::optional<std::string> AppShell::openURL(const std::string& text) {
    const auto url = ControlURL::parse(text);
    if (!url) {
        // Only the length is logged, as the text comes from outside and may be anything at all.
        Log::app().info("drive: ignoring a URL that is not a control URL ({} bytes)", text.size());
        return ControlURL::whyNotAControlURL(text);
    }
    const std::string action = ControlURL::loggable(url->action);
    const bool controlEnabled = ControlURL::urlControlEnabled();
    if (!ControlURL::isAllowed(url->action, controlEnabled)) {
        Log::app().info(
            "drive: ignoring mm/{} — config-mutating URL actions are disabled (set QUORLANE_ENABLE_URL_CONTROL=1 "
            "for dev automation, in the environment Quorlane itself is started with; the launching command's "
            "environment does not count)",
            action);
        return ControlURL::whyNotRun(url->action, controlEnabled);
    }
    Log::app().info("drive: mm/{}", action);
    // The same question as above, now for an action that is allowed; what is left to find is an
    // action nobody knows.
    if (auto unknown = ControlURL::whyNotRun(url->action, controlEnabled)) {
        Log::app().error("drive: unknown action {}", action);
        return unknown;
    }
    if (settingsControl) settingsControl(url->action, url->parameters);
    return std::nullopt;
}

// Answers one line from another launch of the program. "url X" gives "ok", or "refused " and the
// reason, which the sender can show; for "url abc" the part after the first four characters,
// "abc", is what gets opened. "activate" and unknown lines have no reply text.
std::optional<std::string> AppShell::handleControlLine(std::string_view line) {
    if (line.starts_with("url ")) {
        const auto problem = openURL(std::string(line.substr(4)));
        return problem ? "refused " + *problem : std::string("ok");
    }
    // Another launch without URLs: the user is looking for the running application.
    if (line == "activate") {
        applicationDidBecomeActive();
        if (trayWatcher_) trayWatcher_->reopen();
        return std::nullopt;
    }
#ifdef QUORLANE_TEST_HOOKS
    // The end-to-end tests drive the tray menu as rendered; builds without tests have no hooks.
    if (environmentIs("QUORLANE_TEST_HOOKS", "1") && line == "stall-quit") {
        stallQuitForTesting_ = true;
        return std::string("ok");
    }
    if (environmentIs("QUORLANE_TEST_HOOKS", "1") && menuBar_) return ShellTestHooks::answer(*menuBar_, line);
#endif
    return std::nullopt;
}

}  // namespace quorlane
