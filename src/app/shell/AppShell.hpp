#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/DictationAtQuit.hpp"
#include "app/core/Reply.hpp"
#include "app/core/TranscriberFactory.hpp"
#include "app/shell/AppFeatureContext.hpp"
#include "base/Lifetime.hpp"
#include "base/TaskGroup.hpp"
#include "dictation/DictationAudioRecoveryBuffer.hpp"
#include "dictation/TakeSources.hpp"
#include "dictation/TranscriptRecoveryBuffer.hpp"

class QObject;

namespace quorlane {

class SettingsWindowController;
class WindowDestructionWatching;

class AppCoordinator;
class AudioRouteMonitoring;
class ExclusiveAudioCaptureCoordinator;
class SystemAudioActivityMetering;
class ColorSchemeWatcher;
class FileConfigurationStore;
class DesktopServices;
class InputEventHub;
class MainMenu;
class MaintenanceTickHub;
class MenuBarController;
class PermissionChecking;
class PreferencesStore;
class ScreenChangeWatcher;
class SnapOverlay;
class DictationRecoveryBridge;
class SttIndicator;
class TranscriptProcessingReviewPanel;
class TranscriptRewriteLabPanel;
class TrayHostWatcher;
class QtAlerts;
class VoiceCommandRouter;
class VoiceSearchCapture;
class WindowSearchBridge;
class X11ActiveWindowWatcher;
struct ActiveWindowInfo;

// The composition root of the application. The constructor makes the services that exist before
// launching finishes; applicationDidFinishLaunching() loads the configuration, builds the tray
// menu, hands the features their context, creates the coordinator and starts the application's
// life. It also answers termination, activation and opened URLs, and keeps track of the last
// application other than itself that was frontmost. Main thread only.
class AppShell {
public:
    struct Options {
        // Where config.json lives; empty: the default file.
        std::filesystem::path configurationFile;
    };

    static constexpr std::string_view hasOnboardedKey = "com.kezo.quorlane.hasOnboarded";

    AppShell(InferenceTransportFactory transportFactory, TranscriberFactory transcriberFactory,
             FeatureProvider featureProvider, Options options);
    AppShell(InferenceTransportFactory transportFactory, TranscriberFactory transcriberFactory,
             FeatureProvider featureProvider)
        : AppShell(std::move(transportFactory), std::move(transcriberFactory), std::move(featureProvider), Options{}) {}
    ~AppShell();
    AppShell(const AppShell&) = delete;
    AppShell& operator=(const AppShell&) = delete;

    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    void applicationDidBecomeActive();
    // Control URLs, handled one after the other in this order. For each URL not carried out, why
    // (for the launching command to say).
    std::vector<std::string> openURLs(const std::vector<std::string>& urls);
    std::optional<std::string> openURL(const std::string& text);

    // One line from the control socket. "url <text>" opens a URL and answers "ok", or "refused "
    // and why it was not carried out; "activate" (another launch
    // without URLs) reads the permissions again and, without a tray, shows the window that
    // stands in for it. Builds with tests also answer the lines of ShellTestHooks, and
    // "stall-quit" (the next quit stops once its event loop has ended, and never goes on).
    std::optional<std::string> handleControlLine(std::string_view line);

    // Quit from the menu, the keyboard or a termination signal: the features stop, the dictation
    // under way gets its bound to land meanwhile, then the event loop ends and
    // applicationWillTerminate() runs. A second request changes nothing.
    void requestQuit();
    bool quitRequested() const { return quitRequested_; }

    void showAboutPanel();

    // The rewrite review of a transcript about to be typed; one at a time. Answers none when the
    // user dismissed it or another review is open. `restoreProcessIdentifier`: the application
    // that gets focus back on a dismissal (default: the dictation's source). A stop requested on
    // `stop` (the dictation was cancelled) dismisses the review.
    void reviewTranscriptProcessing(const std::string& transcript, const TranscriptProcessingConfiguration& configuration,
                                    std::optional<std::int32_t> restoreProcessIdentifier,
                                    Reply<std::optional<TranscriptProcessingReviewOutcome>> reply,
                                    std::stop_token stop = {});
    // Opens a fresh Rewrite Lab, replacing an open one.
    void showRewriteLab();
    TranscriptRewriteLabPanel* rewriteLabPanel() const { return rewriteLabPanel_.get(); }
    bool transcriptProcessingReviewActive() const { return transcriptProcessingReviewActive_; }

    // Window search, spoken queries and spoken commands; made when launching finishes.
    WindowSearchBridge* windowSearch() const { return windowSearch_.get(); }
    VoiceSearchCapture* voiceSearch() const { return voiceSearch_.get(); }
    VoiceCommandRouter* voiceCommands() const { return voiceCommands_.get(); }

    MenuBarController* menuBar() const { return menuBar_.get(); }
    AppCoordinator* coordinator() const { return coordinator_.get(); }
    const AppFeatureContext& featureContext() const { return featureContext_; }
    std::optional<std::int32_t> lastExternalFrontmostProcessIdentifier() const {
        return lastExternalFrontmostProcessIdentifier_;
    }
    // Settings actions of control URLs ("open", "refresh", ...); unset until a settings window exists.
    std::function<void(const std::string& action, const std::map<std::string, std::string>& parameters)>
        settingsControl;

    // Something about this launch the person should know although it runs (its state folder could
    // not be made): once, on screen and in the log.
    void noticeLaunchProblem(const std::string& text);

private:
    void installMainMenu();
    void wireMenu();
    void presentWelcome();
    // A problem with the settings file, said once where the person looks: a tray notice (the
    // indicator's notice without a tray), and the log.
    void noticeSettingsFileProblem(const std::string& text);
    // Why Start at Login did not change (the person's own autostart entry, a folder that cannot
    // be written), on screen.
    void noticeLoginItemProblem(const std::string& text);
    void sayOnScreen(const std::string& title, const std::string& text);
    void startTrackingFrontmostApplication();
    void noteActiveWindow(const ActiveWindowInfo& info);
    AppFeatureContext makeFeatureContext();
    void makeSearchBridges();
    std::optional<std::int32_t> transcriptRecoverySourceProcessIdentifier() const;
    // The window of that process the person is in; 0 for a field of ours or when unknown.
    unsigned long transcriptSourceWindow() const;
    std::optional<DictationTargetContext> resolveDictationTarget() const;
    void makeRecoveryBridge();
    // At launch: says what the last run kept for Paste Previous Dictation and this one gives back.
    void giveBackKeptTakes();
    // Activates the application when it runs and is not frontmost, then continues after a moment.
    void handFocusBack(std::optional<std::int32_t> processID, std::function<void()> then);
    std::vector<TextModelSpec> downloadedTextModels(const TranscriptProcessingConfiguration& configuration) const;
    void persistTranscriptProcessingConfiguration(const TranscriptProcessingConfiguration& configuration);
    void saveRewritePresetLibrary(const std::vector<TranscriptRewritePreset>& presets);
    void recordTranscriptInsertAttempt(const std::string& text, const SpeechToTextConfiguration& configuration,
                                       std::uint64_t take, Reply<SpokenWindow> spoken);

    Options options_;
    std::unique_ptr<QObject> context_;

    std::shared_ptr<PermissionChecking> permissions_;
    std::shared_ptr<FileConfigurationStore> store_;
    std::filesystem::path configurationFile_;
    std::shared_ptr<PreferencesStore> preferences_;
    std::shared_ptr<InputEventHub> inputEventHub_;
    std::shared_ptr<MaintenanceTickHub> maintenanceTickHub_;
    std::shared_ptr<MenuBarController> menuBar_;
    std::shared_ptr<AppCoordinator> coordinator_;
    std::unique_ptr<SettingsWindowController> settingsWindow_;
    // One watch on native windows destroyed by other clients, for every window the shell shows.
    std::shared_ptr<WindowDestructionWatching> windowDestruction_;
    std::unique_ptr<QObject> dialogNet_;  // watches a dialog shown any other way too
    std::unique_ptr<MainMenu> mainMenu_;
    std::shared_ptr<SnapOverlay> snapOverlay_;
    std::shared_ptr<DesktopServices> desktop_;
    std::shared_ptr<QtAlerts> alerts_;
    std::unique_ptr<ScreenChangeWatcher> screenWatcher_;
    std::shared_ptr<ModelStatusSink> modelStatusSink_;
    std::shared_ptr<TranscriptPostProcessor> transcriptPostProcessor_;
    bool transcriptProcessingReviewActive_ = false;
    std::unique_ptr<TranscriptProcessingReviewPanel> reviewPanel_;
    std::uint64_t reviewsShown_ = 0;  // tells a late cancel for an earlier review apart
    std::unique_ptr<std::stop_callback<std::function<void()>>> reviewStop_;
    std::unique_ptr<TranscriptRewriteLabPanel> rewriteLabPanel_;
    // The one microphone, leased to one owner at a time, and what the sound server says about
    // the output (route and metered activity).
    std::shared_ptr<ExclusiveAudioCaptureCoordinator> captureCoordinator_;
    std::shared_ptr<SystemAudioActivityMetering> systemAudioMeter_;
    std::shared_ptr<AudioRouteMonitoring> audioRoutes_;
    std::shared_ptr<SttIndicator> sttIndicator_;
    std::unique_ptr<DictationRecoveryBridge> recoveryBridge_;
    std::optional<std::int32_t> frontmostProcessIdentifier_;
    std::optional<std::int32_t> lastExternalFrontmostProcessIdentifier_;
    std::optional<std::int32_t> currentDictationSourceProcessIdentifier_;
    // Windows, as the process identifiers above: the active one and the last outside one.
    unsigned long frontmostWindow_ = 0;
    unsigned long lastExternalFrontmostWindow_ = 0;
    // Each take's application, window and focused text object as read at its press, until its
    // insert attempt: a take waiting its turn keeps its own while later presses are made.
    TakeSources takeSources_;
    // WM_CLASS (instance, class) of the processes seen frontmost, for naming their application.
    std::map<std::int32_t, std::pair<std::string, std::string>> windowClassesByProcess_;
    std::unique_ptr<X11ActiveWindowWatcher> frontmostWatcher_;
    std::unique_ptr<TrayHostWatcher> trayWatcher_;
    std::shared_ptr<AudioCapturing> voiceSearchMicrophone_;
    std::unique_ptr<WindowSearchBridge> windowSearch_;
    std::unique_ptr<VoiceSearchCapture> voiceSearch_;
    std::unique_ptr<VoiceCommandRouter> voiceCommands_;
    std::unique_ptr<ColorSchemeWatcher> colorScheme_;

    InferenceTransportFactory transportFactory_;
    TranscriberFactory transcriberFactory_;
    FeatureProvider featureProvider_;
    AppFeatureContext featureContext_;
    bool launched_ = false;
    bool terminated_ = false;
    bool quitRequested_ = false;
    // What became of the dictation under way at quit, once the quit has been told.
    std::optional<DictationAtQuit> dictationAtQuit_;
    bool stallQuitForTesting_ = false;  // the "stall-quit" control line of test builds
    // The shell's own blocking work (a microphone request), stopped and joined as it goes.
    TaskGroup tasks_{"shell"};
    Lifetime lifetime_;
};

}  // namespace quorlane
