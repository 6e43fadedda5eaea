#include "app/settings/SettingsWindowController.hpp"

#include <QApplication>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <thread>

#include "app/about/AppAboutPanel.hpp"
#include "app/coordinator/AppCoordinator.hpp"
#include "app/core/NativeWindowLoss.hpp"
#include "app/core/ScreenFit.hpp"
#include "app/models/ModalitySection.hpp"
#include "app/models/ModelManagerController.hpp"
#include "app/settings/SettingsWindow.hpp"
#include "app/core/LoginItem.hpp"
#include "base/Log.hpp"
#include "base/ThreadName.hpp"
#include "base/UserFile.hpp"
#include "settings/FileConfigurationStore.hpp"

namespace quorlane {

SettingsWindowController::SettingsWindowController(std::weak_ptr<AppCoordinator> coordinator, Options options)
    : coordinator_(std::move(coordinator)), options_(std::move(options)) {
    if (!options_.setLoginItem) options_.setLoginItem = [](bool on) { LoginItem::setEnabled(on); };
    const auto initial = coordinator_.lock();
    if (initial) models_ = ModelManagerController::create(initial);
    wireModels();
    settings_ = std::make_unique<SettingsModel>(initial ? initial->currentConfiguration() : Configuration::defaultValue());
    settings_->onCancelPractice = [weak = coordinator_] {
        if (auto c = weak.lock()) c->cancelDictation();
    };
    settings_->microphoneTestCapture = options_.microphoneTestCapture;
    settings_->transcriberFactory = options_.transcriberFactory;
    diagnostics_ = new QTimer(this);
    diagnostics_->setInterval(diagnosticsIntervalMs);
    connect(diagnostics_, &QTimer::timeout, this, [this] { refreshDiagnostics(); });
    // Saves arrive as a burst of folder events (temporary file, rename); one look after they settle.
    fileSettle_ = new QTimer(this);
    fileSettle_->setSingleShot(true);
    fileSettle_->setInterval(250);
    connect(fileSettle_, &QTimer::timeout, this, [this] { takeInFileEdit(); });
    lookAgain_ = new QTimer(this);
    lookAgain_->setSingleShot(true);
    connect(lookAgain_, &QTimer::timeout, this, [this] { takeInFileEdit(); });
    if (options_.configurationFile)
        fileStore_ = options_.configurationStore ? options_.configurationStore
                                                 : std::make_shared<FileConfigurationStore>(*options_.configurationFile);
    wireSettings();
    // A save never writes over a hand edit it has not read, open window or not.
    startWatchingFile();
    // A launch looks at no process: a change kept for an emptied file gets its first look now.
    if (watcher_) fileSettle_->start();
}

SettingsWindowController::~SettingsWindowController() {
    if (auto c = coordinator_.lock()) c->setOnConfigDidChange(nullptr);
}

void SettingsWindowController::wireSettings() {
    const auto owner = lifetime_.owner();
    settings_->onUpdate = whileAlive(owner, [this](SettingsModel::Mutation mutation) {
        auto c = coordinator_.lock();
        if (!c) return;
        Configuration edited = c->currentConfiguration();
        mutation(edited);
        c->send(AppStateMachine::Event::configChanged(edited.validated()));
        syncFromCoordinator();
    });
    settings_->onRequestPermission = whileAlive(owner, [this](Permission permission) {
        if (auto c = coordinator_.lock()) c->grantPermission(permission);
        QTimer::singleShot(permissionResyncMs, this, [this] { syncFromCoordinator(); });
    });
    settings_->onSetStartsAtLogin = whileAlive(owner, [this](bool on) {
        auto c = coordinator_.lock();
        if (!c) return;
        options_.setLoginItem(on);
        c->loginItemChanged();
        syncFromCoordinator();
    });
    settings_->onOpenConfigFile = whileAlive(owner, [this] {
        if (auto c = coordinator_.lock()) c->openConfigFile();
    });
    settings_->onShowAbout = [weak = coordinator_, destruction = options_.windowDestruction] {
        AppAboutPanel::show(
            [weak] {
                if (auto c = weak.lock()) return c->supportReport();
                return std::string("Live state unavailable.");
            },
            destruction);
    };
    syncFromCoordinator();
}

void SettingsWindowController::wireModels() {
    if (!models_) return;
    std::weak_ptr<ModelManagerController> weak = models_;
    modelsSource_.manager = models_;
    modelsSource_.viewState = [weak] {
        const auto models = weak.lock();
        return models ? models->model().viewState() : ModelManagerViewState{};
    };
    modelsSource_.onRefresh = [weak] {
        if (const auto models = weak.lock()) models->refresh();
    };
    modelsSource_.onReveal = [weak] {
        if (const auto models = weak.lock()) models->revealModelsDirectory();
    };
    modelsSource_.modalitySection = [weak](ModelModality modality, const QString& header, QWidget* parent) -> QWidget* {
        const auto models = weak.lock();
        return models ? new ModalitySection(models, modality, header, parent) : nullptr;
    };
}

void SettingsWindowController::modelsAppear() {
    if (models_ && hasModelBearingFeature()) models_->appear();
}

bool SettingsWindowController::hasModelBearingFeature() const {
    auto c = coordinator_.lock();
    if (!c) return false;
    const auto registered = c->featureHost().registeredFeatures();
    return registered.contains(FeatureID::speechToText) || registered.contains(FeatureID::windowSearch) ||
           registered.contains(FeatureID::agent);
}

void SettingsWindowController::syncFromCoordinator() {
    auto c = coordinator_.lock();
    if (!c) return;
    c->permissionsMayHaveChanged();
    settings_->setConfig(c->currentConfiguration());
    settings_->setStartsAtLogin(c->startsAtLogin());
    settings_->setMissing(c->missingPermissionsByFeature());
    settings_->setGranted(c->permissionGrants());
    settings_->setRegistered(c->featureHost().registeredFeatures());
    settings_->setBluetoothAudioDelayDiagnostics(c->bluetoothAudioDelayDiagnostics());
    if (models_) models_->configurationChanged();
}

void SettingsWindowController::show(std::optional<SettingsPane> pane) {
    if (pane) navigation_.select(*pane);
    if (!window_) {
        window_ = std::make_unique<SettingsWindow>(*settings_, navigation_, modelsSource_,
                                                   options_.runningApplications);
        window_->onClose = whileAlive(lifetime_.owner(), [this] { windowWillClose(); });
        window_->onModelsAppear = whileAlive(lifetime_.owner(), [this] { modelsAppear(); });
        NativeWindowLoss::watch(window_.get(), options_.windowDestruction,
                                whileAlive(lifetime_.owner(), [this] { nativeWindowLost(); }));
    }
    ScreenFit::apply(window_.get(), ScreenFit::Placement::centre);
    // A hidden window's show event tells the models it appears; an open one is told here.
    const bool alreadyShown = window_->isVisible();
    open_ = true;
    window_->show();
    window_->raise();
    window_->activateWindow();
    syncFromCoordinator();
    if (!diagnostics_->isActive()) {
        diagnostics_->start();
        refreshDiagnostics();  // the first refresh at once
    }
    if (auto c = coordinator_.lock()) {
        c->setOnConfigDidChange(whileAlive(lifetime_.owner(), [this] { syncFromCoordinator(); }));
    }
    if (alreadyShown) modelsAppear();
}

void SettingsWindowController::control(const std::string& action, const std::map<std::string, std::string>& parameters) {
    if (action == "open") {
        show();
        return;
    }
    if (models_ && hasModelBearingFeature()) {
        models_->control(action, parameters);
        return;
    }
    Log::app().info("model-manager control ignored: no model-bearing features in this build");
}

void SettingsWindowController::windowWillClose() {
    // Qt delivers a window manager's close to the widget twice; the window closes once.
    if (!open_) return;
    open_ = false;
    settings_->finishPractice(std::nullopt);
    diagnostics_->stop();
    if (auto c = coordinator_.lock()) c->setOnConfigDidChange(nullptr);
}

void SettingsWindowController::nativeWindowLost() {
    Log::app().info("the settings window was destroyed by another program; it is made anew when next shown");
    windowWillClose();
    // Qt still holds the dead native window and would show it again: a new one at the next show.
    retired_.take(window_.release());
}

void SettingsWindowController::refreshDiagnostics() {
    if (auto c = coordinator_.lock()) settings_->setBluetoothAudioDelayDiagnostics(c->bluetoothAudioDelayDiagnostics());
}

bool SettingsWindowController::refreshingDiagnostics() const { return diagnostics_->isActive(); }

void SettingsWindowController::startWatchingFile() {
    if (!options_.configurationFile || watcher_) return;
    watcher_ = new QFileSystemWatcher(this);
    // The folder: a save replaces the file by a rename, which a watch on the file itself loses.
    const auto folder = options_.configurationFile->parent_path();
    if (!folder.empty()) watcher_->addPath(QString::fromStdString(folder.string()));
    watcher_->addPath(QString::fromStdString(options_.configurationFile->string()));
    // A linked file (dotfiles) is replaced in its own folder, which is watched as well.
    if (const auto target = UserFile::target(*options_.configurationFile);
        target && target->parent_path() != folder && !target->parent_path().empty())
        watcher_->addPath(QString::fromStdString(target->parent_path().string()));
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { fileSettle_->start(); });
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, [this] { fileSettle_->start(); });
}

void SettingsWindowController::stopWatchingFile() {
    fileSettle_->stop();
    delete watcher_;
    watcher_ = nullptr;
}

// What one look at the file found, carried to the main thread.
struct SettingsWindowController::FileIntake {
    std::optional<FileConfigurationStore::OutsideChange> change;
    bool waitsOnEmptiedFile = false;
    bool owesWrite = false;  // the store holds what goes into the file at the latest at quit
    bool fileStands = false; // the file was there when looked at: its folder answered just now
};

void SettingsWindowController::takeInFileEdit() {
    if (!fileStore_) return;
    if (!coordinator_.lock()) return;
    // One look at a time: what changes meanwhile is seen by one more look after it. A look may
    // wait on the file's folder, or on the store while a save runs, and never holds the main
    // thread.
    if (intakeRunning_) {
        intakeAgain_ = true;
        return;
    }
    intakeRunning_ = true;
    std::thread([store = fileStore_, self = QPointer<SettingsWindowController>(this),
                 file = *options_.configurationFile] {
        setCurrentThreadName("q.cfgintake");
        auto intake = std::make_shared<FileIntake>();
        intake->change = store->readOutsideChange();
        std::error_code ec;
        intake->fileStands = std::filesystem::exists(file, ec);
        intake->waitsOnEmptiedFile = !intake->change && store->waitsOnEmptiedFile();
        intake->owesWrite = store->holdsChange() || intake->waitsOnEmptiedFile;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, intake] {
                if (self) self->fileIntakeEnded(*intake);
            },
            Qt::QueuedConnection);
    }).detach();
}

void SettingsWindowController::fileIntakeEnded(const FileIntake& intake) {
    intakeRunning_ = false;
    // An editor that saved by rename left the watch on the old file: watched again, but only once
    // this look found the new one, for adding a watch looks the path up and a folder that stopped
    // answering would hold the interface thread.
    const QString watched = QString::fromStdString(options_.configurationFile->string());
    if (watcher_ && intake.fileStands && !watcher_->files().contains(watched)) watcher_->addPath(watched);
    if (std::exchange(intakeAgain_, false)) fileSettle_->start();
    auto c = coordinator_.lock();
    if (!c) return;
    c->settingsFileOwesWrite(intake.owesWrite);
    // An emptied file is looked at again until its writer is done with it; the watch sees no
    // writer that closes it without writing. One pending look at most, less often while it stays so.
    if (intake.waitsOnEmptiedFile) {
        if (!lookAgain_->isActive()) {
            lookAgain_->start(lookAgainDelay_);
            lookAgainDelay_ = std::min(lookAgainDelay_ * 2, std::chrono::seconds(emptiedFileLookAgainAtMost));
        }
    } else {
        lookAgain_->stop();
        lookAgainDelay_ = emptiedFileLookAgain;
    }
    // The program's own saves, and edits already taken in, change nothing here (a notice about
    // the edit stays while it holds). Text that cannot be read is left as it is, and said; the
    // running settings stay until it reads. An edit that reads is taken in; values of it that do
    // not decode keep their running values and are named.
    const auto& change = intake.change;
    if (!change) return;
    const std::string file = options_.configurationFile->string();
    if (!change->edit) {
        editNotice_ = change->problem;
        if (editNotice_) Log::app().error("{}", *editNotice_);
        showFileNotice();
        return;
    }
    const auto& edit = *change->edit;
    editNotice_.reset();
    if (!edit.fellBack.empty()) {
        std::string keys;
        for (const auto& key : edit.fellBack) keys += (keys.empty() ? "" : ", ") + key;
        editNotice_ = "In the settings file " + file + ", " + keys +
                      (edit.fellBack.size() == 1 ? " cannot be read; it keeps its current value"
                                                 : " cannot be read; they keep their current values") +
                      " and your text stays in the file.";
        Log::app().error("{} was edited; {} could not be decoded, keeping the running values", file, keys);
    }
    showFileNotice();
    if (edit.configuration == c->currentConfiguration()) return;
    Log::app().info("{} was edited; taking in the new settings", file);
    c->takeInFileEdit(edit.configuration);
    syncFromCoordinator();
}

void SettingsWindowController::setStoreProblem(std::optional<std::string> problem) {
    storeProblem_ = std::move(problem);
    showFileNotice();
}

void SettingsWindowController::showFileNotice() {
    // Said on screen once each, whether the window is open or not.
    if (editNotice_ != saidEditNotice_) {
        saidEditNotice_ = editNotice_;
        if (editNotice_ && options_.onFileNotice) options_.onFileNotice(*editNotice_);
    }
    std::optional<std::string> notice;
    for (const auto* part : {&storeProblem_, &editNotice_})
        if (*part) notice = notice ? *notice + "\n" + **part : **part;
    settings_->setFileNotice(std::move(notice));
}

}  // namespace quorlane
