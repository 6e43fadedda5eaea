#pragma once

#include <QObject>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/core/RetiredWindows.hpp"
#include "app/settings/ModelsPaneSource.hpp"
#include "app/settings/RunningApplication.hpp"
#include "app/settings/SettingsModel.hpp"
#include "app/settings/SettingsPane.hpp"
#include "base/Lifetime.hpp"

class QFileSystemWatcher;
class QTimer;

namespace quorlane {

class AppCoordinator;
class FileConfigurationStore;
class ModelManagerController;
class SettingsWindow;
class WindowDestructionWatching;

// Owns the settings window and connects it to the coordinator: every edit made in the window is
// applied to the coordinator's configuration, validated and sent as configChanged; the
// coordinator's configuration and live state are then written back into the settings model.
// While the window is shown, the diagnostics are refreshed every 0.5 s. An edit of the
// configuration file made outside the program is taken in whether the window is open or not.
//
// Main thread only; holds the coordinator weakly.
class SettingsWindowController : public QObject {
public:
    struct Options {
        // The configuration file whose hand edits are taken in; none watches nothing.
        std::optional<std::filesystem::path> configurationFile;
        // The store that saves that file, so that its own saves are told from edits by hand; a
        // store of the controller's own when none is given.
        std::shared_ptr<FileConfigurationStore> configurationStore;
        // Writes the login item (LoginItem::setEnabled by default).
        std::function<void(bool)> setLoginItem;
        // The applications with windows on the desktop, for the capture deny list.
        std::function<std::vector<RunningApplication>()> runningApplications;
        // The microphone input test's capture and the readiness check's engine factory.
        std::shared_ptr<AudioCapturing> microphoneTestCapture;
        decltype(SettingsModel::transcriberFactory) transcriberFactory;
        // Tells when another client destroys the window's native window (and the About window's),
        // so that the next show makes a new one; none watches nothing.
        std::shared_ptr<WindowDestructionWatching> windowDestruction;
        // Says a notice about the settings file on screen outside the window too (the tray); each
        // notice once, when it first holds.
        std::function<void(const std::string&)> onFileNotice;
    };

    static constexpr int diagnosticsIntervalMs = 500;
    static constexpr int permissionResyncMs = 400;
    // How often an emptied settings file is looked at while another program may still fill it:
    // at first, and at most (the pause doubles while it stays empty).
    static constexpr std::chrono::seconds emptiedFileLookAgain{2};
    static constexpr std::chrono::seconds emptiedFileLookAgainAtMost{30};

    SettingsWindowController(std::weak_ptr<AppCoordinator> coordinator, Options options);
    ~SettingsWindowController() override;

    // Shows the window (built on first use), switching to `pane` when one is given.
    void show(std::optional<SettingsPane> pane = std::nullopt);
    // A control URL: "open" shows the window; other actions go to the model manager while a
    // model-bearing feature is registered.
    void control(const std::string& action, const std::map<std::string, std::string>& parameters);
    // The window closed: ends a practice take, stops the refresh and the file watch.
    void windowWillClose();

    SettingsModel& settings() { return *settings_; }
    SettingsNavigationModel& navigation() { return navigation_; }
    SettingsWindow* window() const { return window_.get(); }
    // The Models pane's controller; none without a coordinator.
    const std::shared_ptr<ModelManagerController>& models() const { return models_; }
    bool refreshingDiagnostics() const;

    // Writes the coordinator's configuration and live state into the settings model.
    void syncFromCoordinator();
    // Takes in a change of the configuration file made outside the program (what of it decodes).
    // The file is read, and the processes that may be writing it looked at, on a thread of the
    // intake's own, one look at a time; the result is taken in here, on the main thread.
    void takeInFileEdit();
    // Whether a look at the file runs now (for tests).
    bool fileIntakeRunning() const { return intakeRunning_; }
    // Why the settings file could not be read or saved (with its path and what to do); shown in
    // the window while it holds, none clears it.
    void setStoreProblem(std::optional<std::string> problem);

private:
    void wireSettings();
    void wireModels();
    void modelsAppear();
    void refreshDiagnostics();
    void startWatchingFile();
    void stopWatchingFile();
    void showFileNotice();
    struct FileIntake;
    void fileIntakeEnded(const FileIntake& intake);
    // Another client destroyed the native window: closed, and made anew at the next show.
    void nativeWindowLost();
    bool hasModelBearingFeature() const;

    std::weak_ptr<AppCoordinator> coordinator_;
    Options options_;
    SettingsNavigationModel navigation_;
    std::shared_ptr<ModelManagerController> models_;
    ModelsPaneSource modelsSource_;
    std::unique_ptr<SettingsModel> settings_;
    std::unique_ptr<SettingsWindow> window_;
    // Lost windows until no loop of theirs runs; they go before the models they show.
    RetiredWindows retired_;
    QTimer* diagnostics_;
    QTimer* fileSettle_;
    QTimer* lookAgain_;  // the one pending look at an emptied file
    std::chrono::seconds lookAgainDelay_ = emptiedFileLookAgain;
    bool intakeRunning_ = false;
    bool intakeAgain_ = false;  // the file changed while a look ran: one more after it
    QFileSystemWatcher* watcher_ = nullptr;
    std::shared_ptr<FileConfigurationStore> fileStore_;
    std::optional<std::string> editNotice_;
    std::optional<std::string> saidEditNotice_;  // the last edit notice said on screen
    std::optional<std::string> storeProblem_;
    bool open_ = false;  // shown and not closed since
    Lifetime lifetime_;
};

}  // namespace quorlane
