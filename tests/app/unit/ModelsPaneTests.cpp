#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <utility>

#include "../AppTestApplication.hpp"
#include "CoordinatorHarness.hpp"
#include "app/models/EndpointFields.hpp"
#include "app/models/ModalitySection.hpp"
#include "app/models/ModelManagerController.hpp"
#include "app/coordinator/SnapshotModelObservation.hpp"
#include "app/models/ModelsPane.hpp"
#include "appmodel/ModelCatalogDescriptors.hpp"
#include "app/settings/ModelsSettingsView.hpp"
#include "app/settings/SettingsWindow.hpp"
#include "app/settings/SettingsWindowController.hpp"
#include "appmodel/ModelsPaneText.hpp"
#include "models/ModelStorage.hpp"
#include "support/LogCapture.hpp"

namespace quorlane {
namespace app_unit_ModelsPaneTests {

using Phase = ModelDownloadProgress::Phase;

ModelDownloadProgress downloading(double fraction, std::int64_t done, std::int64_t total) {
    return ModelDownloadProgress(Phase::downloading, fraction, done, total, std::nullopt, std::nullopt, std::nullopt);
}

// The settings window of a running coordinator, on its Models pane.
class ModelsPaneTest : public test::CoordinatorHarness {
protected:
    void SetUp() override {
        test::qtApplication();
        coordinator = running(true, true, false);
        ModelDownloadPlan plan;
        plan.expectedBytes = 150'000'000;
        plan.diskKey = "whisper";
        modelDownloads->plans["stt.whisper"] = plan;
        SettingsWindowController::Options options;
        options.setLoginItem = [](bool) {};
        settings = std::make_unique<SettingsWindowController>(coordinator, std::move(options));
        settings->show(SettingsPane::models);
        answerWithWhisperMissing();
        mainThread->drain();
        window = settings->window();
        auto* view = dynamic_cast<ModelsSettingsView*>(window->paneWidget(SettingsPane::models));
        ASSERT_NE(view, nullptr);
        pane = view->pane();
        ASSERT_NE(pane, nullptr);
    }

    // Every pending inventory request gets a snapshot in which Whisper's files are missing.
    void answerWithWhisperMissing() { answerWithWhisper(ModelStatus::notDownloaded(), 0); }
    // Every pending inventory request gets a snapshot with Whisper in `status`.
    void answerWithWhisper(const ModelStatus& status, std::int64_t onDisk) {
        auto snapshot = std::make_shared<ModelInventorySnapshot>();
        for (const auto& d : ModelCatalog::descriptors(coordinator->currentConfiguration(),
                                                       coordinator->featureHost().registeredFeatures()))
            snapshot->infos.push_back(d.id == "stt.whisper" ? ModelInfo{d, status, onDisk}
                                                            : ModelInfo{d, ModelStatus::unknown(), 0});
        auto pending = std::move(modelInventory->requests);
        modelInventory->requests.clear();
        for (auto& r : pending) r.completion(std::make_shared<SnapshotModelObservation>(snapshot));
    }
    ModelManagerController& controller() { return *settings->models(); }
    ModalitySection* section(ModelModality modality) const {
        return dynamic_cast<ModalitySection*>(
            pane->findChild<QWidget*>(QString::fromStdString("section:" + std::string(enumName(modality)))));
    }
    QPushButton* segment(ModelModality modality, BackendCategory category) const {
        return section(modality)->findChild<QPushButton*>(
            QString::fromStdString("category:" + std::string(enumName(category))));
    }
    // The widgets have no meta-object of their own: found by name.
    EndpointFields* endpointForm(ModelModality modality) const {
        return dynamic_cast<EndpointFields*>(
            pane->findChild<QWidget*>(QString::fromStdString("endpoint:" + std::string(enumName(modality)))));
    }
    QWidget* row(const std::string& id) const { return pane->findChild<QWidget*>(QString::fromStdString("row:" + id)); }
    QPushButton* button(QWidget* root, const QString& text) const {
        for (auto* b : root->findChildren<QPushButton*>())
            if (b->text() == text && b->isVisibleTo(window)) return b;
        return nullptr;
    }
    std::string status() { return controller().model().statusMessage().value_or("<none>"); }
    // Runs the posted work: the coordinator's and the showing of new rows.
    void settle() {
        mainThread->drain();
        QApplication::processEvents();
    }

    std::shared_ptr<AppCoordinator> coordinator;
    std::unique_ptr<SettingsWindowController> settings;
    SettingsWindow* window = nullptr;
    ModelsPane* pane = nullptr;
};

TEST_F(ModelsPaneTest, TheSettingsWindowHostsTheModelManager) {
    const auto& state = controller().model().viewState();
    EXPECT_EQ(pane->findChild<QLabel*>("modelsSummary")->text().toStdString(), state.summaryLine);
    ASSERT_FALSE(state.sections.empty());
    ASSERT_EQ(pane->sections().size(), state.sections.size());
    for (std::size_t i = 0; i < state.sections.size(); ++i) {
        EXPECT_EQ(pane->sections()[i]->title().toStdString(), state.sections[i].title);
        EXPECT_EQ(pane->sections()[i]->modality(), state.sections[i].modality);
    }
    EXPECT_NE(button(pane, QStringLiteral("Show models folder in File Manager\u2026")), nullptr);

    // Speech starts on the configured built-in engine; its picker offers every category.
    auto* speech = section(ModelModality::speechToText);
    ASSERT_NE(speech, nullptr);
    EXPECT_EQ(speech->viewedCategory(), BackendCategory::system);
    EXPECT_TRUE(segment(ModelModality::speechToText, BackendCategory::system)->isChecked());
    EXPECT_EQ(row("stt.whisper"), nullptr);  // an on-device row, not listed under Built-in

    // Looking at the on-device rows changes no setting.
    const auto before = coordinator->currentConfiguration();
    segment(ModelModality::speechToText, BackendCategory::coreML)->click();
    settle();
    EXPECT_EQ(coordinator->currentConfiguration(), before);
    ASSERT_NE(row("stt.whisper"), nullptr);
    auto* select = row("stt.whisper")->findChild<QPushButton*>("select:stt.whisper");
    EXPECT_EQ(select->accessibleName().toStdString(), "Whisper");
    EXPECT_EQ(select->accessibleDescription().toStdString(),
              std::string(runsLabel(BackendCategory::coreML)) + " \u00B7 " + ModelStatus::notDownloaded().menuLabel());
    EXPECT_NE(button(row("stt.whisper"), QString::fromStdString("Download " + ModelStorage::humanSize(147'951'465))),
              nullptr);

    // Choosing a row selects the engine through the coordinator.
    select->click();
    settle();
    EXPECT_EQ(coordinator->currentConfiguration().speechToText.backend, SpeechToTextConfiguration::Backend::whisper);
    EXPECT_EQ(row("stt.whisper")->findChild<QPushButton*>("select:stt.whisper")->accessibleDescription().toStdString(),
              "selected \u00B7 " + std::string(runsLabel(BackendCategory::coreML)) + " \u00B7 " +
                  ModelStatus::notDownloaded().menuLabel());

    // The view state survives reopening the window; the picked category too.
    window->close();
    settings->show(SettingsPane::models);
    EXPECT_EQ(section(ModelModality::speechToText)->viewedCategory(), BackendCategory::coreML);
}

TEST_F(ModelsPaneTest, UrlActionsReachTheModelManager) {
    test::LogCapture log;
    const auto pending = modelInventory->requests.size();
    settings->control("refresh", {});
    EXPECT_EQ(modelInventory->requests.size(), pending + 1);

    settings->control("category", {{"modality", "vision"}, {"category", "remoteAPI"}});
    EXPECT_EQ(coordinator->currentConfiguration().windowSearch.describeBackend,
              WindowSearchConfiguration::DescribeBackend::remoteAPI);

    settings->control("use", {{"id", "stt.whisper"}});
    EXPECT_EQ(coordinator->currentConfiguration().speechToText.backend, SpeechToTextConfiguration::Backend::whisper);

    const auto unchanged = coordinator->currentConfiguration();
    settings->control("category", {{"modality", "vision"}, {"category", "cloud"}});
    settings->control("use", {});
    settings->control("download", {{"id", "stt.whisper"}});
    EXPECT_EQ(coordinator->currentConfiguration(), unchanged);
    EXPECT_TRUE(modelDownloads->running.empty());
    const auto messages = log.messages("app");
    EXPECT_NE(std::ranges::find(messages, "drive category: bad modality/category params"), messages.end());
    EXPECT_NE(std::ranges::find(messages, "drive: unknown action download"), messages.end());
}

TEST_F(ModelsPaneTest, ADownloadFromTheHostedPaneShowsProgressAndCancels) {
    segment(ModelModality::speechToText, BackendCategory::coreML)->click();
    settle();
    button(row("stt.whisper"), QString::fromStdString("Download " + ModelStorage::humanSize(147'951'465)))->click();
    modelInventory->answerAll();
    settle();
    ASSERT_EQ(modelDownloads->running.size(), 1u);
    EXPECT_EQ(row("stt.whisper")->findChild<QProgressBar*>()->maximum(), 0);  // resolving: busy
    EXPECT_FALSE(row("stt.whisper")->findChild<QPushButton*>("select:stt.whisper")->isEnabled());

    modelDownloads->progress[0](downloading(0.125, 18'750'000, 150'000'000));
    modelDownloads->progress[0](downloading(0.05, 7'500'000, 150'000'000));  // never runs backwards
    settle();
    EXPECT_EQ(row("stt.whisper")->findChild<QProgressBar*>()->value(), 13);
    EXPECT_EQ(row("stt.whisper")->findChild<QLabel*>("percent")->text(), "13%");
    EXPECT_EQ(row("stt.whisper")->findChild<QLabel*>("progressDetail")->text().toStdString(),
              "Downloading \u00B7 " + ModelStorage::humanSize(18'750'000) + " of " + ModelStorage::humanSize(150'000'000));
    // The row's status line says the same, not what the disk held before.
    EXPECT_TRUE(row("stt.whisper")->findChild<QLabel*>("detail")->text().endsWith("downloading\u2026"))
        << row("stt.whisper")->findChild<QLabel*>("detail")->text().toStdString();
    const std::filesystem::path artifacts = QUORLANE_ARTIFACT_DIR;
    std::filesystem::create_directories(artifacts);
    settle();  // the rows' heights follow their widths once laid out
    EXPECT_TRUE(window->grab().save(QString::fromStdString((artifacts / "settings-models-downloading.png").string())));

    button(row("stt.whisper"), QStringLiteral("Cancel"))->click();
    settle();
    EXPECT_TRUE(modelDownloads->stops[0].stop_requested());
    EXPECT_EQ(status(), "Download cancelled.");
    // Said once, under the row it is about; no section repeats it at its foot.
    auto* message = row("stt.whisper")->findChild<QLabel*>("rowMessage");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), "Download cancelled.");
    EXPECT_TRUE(message->isVisibleTo(window));
    int shown = 0;
    for (auto* label : window->findChildren<QLabel*>())
        if (label->text() == "Download cancelled." && label->isVisibleTo(window)) ++shown;
    EXPECT_EQ(shown, 1);

    // A late end of the cancelled download changes nothing; a new one ends with its own message.
    modelDownloads->running[0](true);
    settle();
    EXPECT_EQ(status(), "Download cancelled.");
    controller().startDownload("stt.whisper");
    modelInventory->answerAll();
    settle();
    ASSERT_EQ(modelDownloads->running.size(), 2u);
    modelDownloads->running[1](false);
    settle();
    EXPECT_EQ(status(), "Download failed.");

    // A failure that knows its cause says it after the message, as one sentence.
    controller().startDownload("stt.whisper");
    modelInventory->answerAll();
    settle();
    ASSERT_EQ(modelDownloads->failing.size(), 3u);
    modelDownloads->failing[2]("the model file was not found on the Hub");
    settle();
    EXPECT_EQ(status(), "Download failed: the model file was not found on the Hub.");
}

// What a person does with the mouse: the row being downloaded stays where it is, with its Cancel
// focused, and progress moves its bar without redrawing the row under the pointer.
TEST_F(ModelsPaneTest, ClickingDownloadKeepsTheRowInViewAndProgressLeavesItInPlace) {
    segment(ModelModality::speechToText, BackendCategory::coreML)->click();
    settle();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window, 5000)) GTEST_SKIP() << "the window manager did not activate the window";
    auto* area = [&]() -> QScrollArea* {
        for (QWidget* at = pane; at; at = at->parentWidget())
            if (auto* found = qobject_cast<QScrollArea*>(at)) return found;
        return nullptr;
    }();
    ASSERT_NE(area, nullptr);
    // Short enough that the pane scrolls, the speech rows at the top.
    window->resize(SettingsWindow::width, 420);
    settle();
    area->verticalScrollBar()->setValue(0);
    ASSERT_GT(area->verticalScrollBar()->maximum(), 0) << "the pane does not scroll at this height";
    auto* download = button(row("stt.whisper"), QString::fromStdString("Download " + ModelStorage::humanSize(147'951'465)));
    ASSERT_NE(download, nullptr);
    QTest::mouseClick(download, Qt::LeftButton);
    modelInventory->answerAll();
    settle();
    ASSERT_EQ(modelDownloads->running.size(), 1u);
    EXPECT_EQ(area->verticalScrollBar()->value(), 0) << "the pane moved away from the row";
    auto* cancel = button(row("stt.whisper"), QStringLiteral("Cancel"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), cancel);

    modelDownloads->progress[0](downloading(0.25, 37'500'000, 150'000'000));  // the bar gets its fraction
    settle();
    QWidget* frame = row("stt.whisper");
    modelDownloads->progress[0](downloading(0.5, 75'000'000, 150'000'000));
    settle();
    EXPECT_EQ(row("stt.whisper"), frame) << "progress redrew the row";
    EXPECT_EQ(row("stt.whisper")->findChild<QProgressBar*>()->value(), 50);
    EXPECT_EQ(area->verticalScrollBar()->value(), 0);
    // Ended as a runner ends it, so that what its completion holds is let go with the test.
    modelDownloads->running[0](true);
    settle();
}

// Tab walks the pane's controls in their order on the screen, also once rows were built anew:
// widgets made after the window joined its focus chain at the end, below the pane's foot.
TEST_F(ModelsPaneTest, TabFollowsTheScreenAfterRowsAreBuiltAgain) {
    segment(ModelModality::speechToText, BackendCategory::coreML)->click();
    settle();
    button(row("stt.whisper"), QString::fromStdString("Download " + ModelStorage::humanSize(147'951'465)))->click();
    modelInventory->answerAll();
    settle();
    ASSERT_NE(button(row("stt.whisper"), QStringLiteral("Cancel")), nullptr);
    // Another section's rows built anew as well: the speech segment picked again.
    segment(ModelModality::speechToText, BackendCategory::system)->click();
    settle();
    segment(ModelModality::speechToText, BackendCategory::coreML)->click();
    settle();

    struct Stop {
        QWidget* widget;
        QRect box;
    };
    std::vector<Stop> stops;
    QWidget* at = window;
    do {
        at = at->nextInFocusChain();
        if (pane->isAncestorOf(at) && (at->focusPolicy() & Qt::TabFocus) && at->isEnabled() && at->isVisibleTo(window))
            stops.push_back({at, QRect(at->mapTo(pane, QPoint(0, 0)), at->size())});
    } while (at != window);
    ASSERT_GT(stops.size(), 5u);
    for (std::size_t i = 1; i < stops.size(); ++i) {
        const QRect& before = stops[i - 1].box;
        const QRect& after = stops[i].box;
        // On one line the next stop is to the right; else it is below.
        const bool sameLine = after.top() <= before.bottom() && before.top() <= after.bottom();
        EXPECT_TRUE(sameLine ? after.left() > before.left() : after.top() > before.bottom())
            << stops[i - 1].widget->objectName().toStdString() << " " << before.top() << "-" << before.bottom()
            << " then " << stops[i].widget->objectName().toStdString() << " " << after.top() << "-" << after.bottom();
    }
    modelDownloads->running[0](true);
    settle();
}

// The second press of a double click on Download lands on the Cancel that took its place: it
// starts the download and cancels nothing. A press on Cancel after that interval cancels.
TEST_F(ModelsPaneTest, ADoubleClickOnDownloadDoesNotCancelIt) {
    segment(ModelModality::speechToText, BackendCategory::coreML)->click();
    settle();
    const auto press = [&](QWidget* target, QEvent::Type type, std::uint64_t stamp) {
        const QPointF centre = QRectF(target->rect()).center();
        QMouseEvent event(type, centre, target->mapToGlobal(centre), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        event.setTimestamp(stamp);
        QApplication::sendEvent(target, &event);
    };
    const std::uint64_t first = 1'000'000;
    auto* download = button(row("stt.whisper"), QString::fromStdString("Download " + ModelStorage::humanSize(147'951'465)));
    ASSERT_NE(download, nullptr);
    press(download, QEvent::MouseButtonPress, first);
    press(download, QEvent::MouseButtonRelease, first + 60);
    modelInventory->answerAll();
    settle();
    ASSERT_EQ(modelDownloads->running.size(), 1u);
    auto* cancel = button(row("stt.whisper"), QStringLiteral("Cancel"));
    ASSERT_NE(cancel, nullptr);
    press(cancel, QEvent::MouseButtonPress, first + 120);
    press(cancel, QEvent::MouseButtonDblClick, first + 120);
    press(cancel, QEvent::MouseButtonRelease, first + 180);
    settle();
    EXPECT_TRUE(controller().model().isDownloading("stt.whisper"));
    EXPECT_FALSE(modelDownloads->stops[0].stop_requested());

    const auto later = first + static_cast<std::uint64_t>(QApplication::doubleClickInterval()) + 200;
    press(button(row("stt.whisper"), QStringLiteral("Cancel")), QEvent::MouseButtonPress, later);
    settle();
    EXPECT_TRUE(modelDownloads->stops[0].stop_requested());
    EXPECT_EQ(status(), "Download cancelled.");
    // Ended as a runner ends a stopped download, so that what its completion holds is let go.
    modelDownloads->running[0](false);
    settle();
}

// A row's message speaks of the row's state: "Downloaded." stays while the row reads ready and
// goes once it reads anything else; an incomplete file's row offers the download again.
TEST_F(ModelsPaneTest, ARowsMessageLastsWhileItsStateDoes) {
    segment(ModelModality::speechToText, BackendCategory::coreML)->click();
    settle();
    const auto downloadWhisper = [&](bool ok) {
        controller().startDownload("stt.whisper");
        modelInventory->answerAll();
        settle();
        modelDownloads->running.back()(ok);
        settle();
    };
    // The pane's next refresh, answered with Whisper in this state.
    const auto refreshedAs = [&](const ModelStatus& status, std::int64_t bytes) {
        controller().refresh();
        answerWithWhisper(status, bytes);
        settle();
    };
    const auto message = [&]() -> std::string {
        auto* said = row("stt.whisper")->findChild<QLabel*>("rowMessage");
        return said ? said->text().toStdString() : "<none>";
    };
    downloadWhisper(true);
    EXPECT_EQ(message(), "Downloaded.");  // until the refresh after the download answers
    answerWithWhisper(ModelStatus::downloading(1.0), 150'000'000);  // a status that lags behind
    settle();
    EXPECT_EQ(message(), "Downloaded.");
    refreshedAs(ModelStatus::ready(), 150'000'000);
    EXPECT_EQ(message(), "Downloaded.");
    refreshedAs(ModelStatus::ready(), 150'000'000);
    EXPECT_EQ(message(), "Downloaded.") << "the same state";

    const ModelStatus incomplete = ModelStatus::failed("the model file is incomplete \u2014 download it again");
    refreshedAs(incomplete, 9'000'000);
    EXPECT_EQ(message(), "<none>");
    EXPECT_EQ(status(), "<none>");
    EXPECT_NE(row("stt.whisper")->findChild<QPushButton*>("download"), nullptr) << "the file can be fetched again";
    EXPECT_NE(row("stt.whisper")->findChild<QPushButton*>("delete"), nullptr);

    // A download whose files are not found by the refresh after it never says "Downloaded.".
    downloadWhisper(true);
    answerWithWhisper(ModelStatus::notDownloaded(), 0);
    settle();
    EXPECT_EQ(message(), "<none>");

    // A failure stays while the row reads as it did after it.
    downloadWhisper(false);
    answerWithWhisper(ModelStatus::notDownloaded(), 0);
    settle();
    EXPECT_EQ(message(), "Download failed.");
    refreshedAs(ModelStatus::notDownloaded(), 0);
    EXPECT_EQ(message(), "Download failed.");
    // The row reads the failure as the tray does, until the next attempt ends it.
    refreshedAs(ModelStatus::ready(), 150'000'000);
    EXPECT_EQ(message(), "Download failed.");
    downloadWhisper(true);
    refreshedAs(ModelStatus::ready(), 150'000'000);
    EXPECT_EQ(message(), "Downloaded.");
}

// The confirmation names the whole model in its title bar, as the window manager draws it.
TEST_F(ModelsPaneTest, TheDeleteDialogIsWideEnoughForItsWholeTitle) {
    auto snapshot = std::make_shared<ModelInventorySnapshot>();
    for (const auto& d : ModelCatalog::descriptors(coordinator->currentConfiguration(),
                                                   coordinator->featureHost().registeredFeatures()))
        snapshot->infos.push_back(d.id == "stt.nemotron" ? ModelInfo{d, ModelStatus::ready(), 699'872'960}
                                                         : ModelInfo{d, ModelStatus::unknown(), 0});
    controller().refresh();
    for (auto& r : std::exchange(modelInventory->requests, {})) r.completion(std::make_shared<SnapshotModelObservation>(snapshot));
    settle();
    segment(ModelModality::speechToText, BackendCategory::coreML)->click();
    settle();
    auto* remove = row("stt.nemotron")->findChild<QPushButton*>("delete");
    ASSERT_NE(remove, nullptr);
    // What goes is only what our download wrote, whatever else lies in the model's folders.
    modelCatalog->diskKeys["stt.nemotron"] = "nemotron";
    modelFiles->plan = {{{"/m/models/nvidia/n/n.q8_0.gguf", 699'872'000}, {"/m/models/nvidia/n/.n.q8_0.gguf.listed", 960}},
                        699'872'960};

    QString title;
    QString body;
    QStringList buttons;
    int needed = 0;
    int width = 0;
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        watch.stop();
        QTest::qWait(400);  // the window manager frames it
        title = box->windowTitle();
        body = box->informativeText();
        for (auto* button : box->buttons()) buttons << button->text();
        QFont bold = box->font();
        bold.setBold(true);
        needed = QFontMetrics(bold).horizontalAdvance(title);
        width = box->width();
        const std::filesystem::path artifacts = QUORLANE_ARTIFACT_DIR;
        std::filesystem::create_directories(artifacts);
        if (QScreen* screen = QGuiApplication::primaryScreen())
            screen->grabWindow(0).save(QString::fromStdString((artifacts / "models-delete-dialog.png").string()));
        box->reject();
    });
    watch.start();
    remove->click();
    // The plan is made off the GUI thread (proving a file's bytes reads it): the dialog follows.
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_TRUE(title.isEmpty());
    settle();
    EXPECT_EQ(title.toStdString(), "Delete Nemotron?");
    EXPECT_EQ(body.toStdString(),
              "Removes 2 files this app downloaded (700 MB): n.q8_0.gguf. Files of your own beside them stay. You can "
              "re-download it any time.");
    EXPECT_TRUE(buttons.contains(QStringLiteral("Delete 700 MB"))) << buttons.join(", ").toStdString();
    EXPECT_GT(width, needed + 100) << "room for the whole title beside the title bar's buttons";
}

// An engine chosen in the tray shows in the open pane at once, without a refresh.
TEST_F(ModelsPaneTest, TheOpenPaneFollowsAnEngineChosenElsewhere) {
    segment(ModelModality::speechToText, BackendCategory::coreML)->click();
    settle();
    const auto selected = [&](const std::string& id) {
        auto* select = row(id)->findChild<QPushButton*>(QString::fromStdString("select:" + id));
        return select->accessibleDescription().toStdString().find("selected") != std::string::npos;
    };
    ASSERT_FALSE(selected("stt.whisper"));
    auto configuration = coordinator->currentConfiguration();
    configuration.speechToText.backend = SpeechToTextConfiguration::Backend::whisper;
    coordinator->send(AppStateMachine::Event::configChanged(configuration));
    settle();
    EXPECT_TRUE(selected("stt.whisper"));
}

// The open pane and the tray read one status per speech model: what a take does to the model
// (downloads it, finds it damaged and removes it) shows on its row at once, and a Cancel of the
// pane's download that a take shares says that the take's goes on.
TEST_F(ModelsPaneTest, TheOpenPaneFollowsWhatATakeDoesToTheModel) {
    segment(ModelModality::speechToText, BackendCategory::coreML)->click();
    settle();
    controller().refresh();
    answerWithWhisper(ModelStatus::ready(), 3'000'000);
    settle();
    const auto rowName = [&] {
        return row("stt.whisper")->findChild<QPushButton*>("select:stt.whisper")->accessibleDescription().toStdString();
    };
    ASSERT_NE(rowName().find("ready"), std::string::npos) << rowName();

    const std::string damaged = "the Whisper model file was damaged and has been removed; download it again";
    coordinator->sttEngineStatusChanged(SpeechToTextBackend::whisper, ModelStatus::failed(damaged));
    settle();
    EXPECT_NE(rowName().find(damaged), std::string::npos) << rowName();
    // The disk is read again: the file is gone, and the row keeps the take's reason.
    ASSERT_FALSE(modelInventory->requests.empty());
    answerWithWhisperMissing();
    settle();
    EXPECT_NE(rowName().find(damaged), std::string::npos) << rowName();

    // A take downloads the model again: the row shows its progress, and after the last byte that
    // it loads, not that it is ready.
    coordinator->sttEngineStatusChanged(SpeechToTextBackend::whisper, ModelStatus::downloading(0.4));
    settle();
    EXPECT_NE(rowName().find("downloading 40%"), std::string::npos) << rowName();
    // Shown as the download it is, with its Cancel; the partial is nothing to delete.
    EXPECT_NE(button(row("stt.whisper"), QStringLiteral("Cancel")), nullptr);
    EXPECT_EQ(button(row("stt.whisper"), QStringLiteral("Delete")), nullptr);
    controller().startDownload("stt.whisper");
    modelInventory->answerAll();
    settle();
    ASSERT_EQ(modelDownloads->running.size(), 1u);
    auto* cancel = button(row("stt.whisper"), QStringLiteral("Cancel"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(cancel->toolTip().contains("the take that needs this model goes on downloading it")) << cancel->toolTip().toStdString();
    cancel->click();
    settle();
    EXPECT_EQ(status(), "Stopped here — the take waiting for this model goes on downloading it.");
    coordinator->sttEngineStatusChanged(SpeechToTextBackend::whisper, ModelStatus::loading());
    settle();
    EXPECT_NE(rowName().find("loading"), std::string::npos) << rowName();
    EXPECT_EQ(rowName().find("ready"), std::string::npos) << rowName();
    coordinator->sttEngineStatusChanged(SpeechToTextBackend::whisper, ModelStatus::ready());
    settle();
    answerWithWhisper(ModelStatus::ready(), 3'000'000);
    settle();
    EXPECT_NE(rowName().find("ready"), std::string::npos) << rowName();
    // The runner answers the stopped download, as the real one does: what it held goes with it.
    for (auto& answer : modelDownloads->running) answer(false);
    settle();
}

// A model whose file the launch's recheck is proving reads "checking…" on its row and in the
// tray, never ready, with nothing offered that would fetch it again; the next reading says the
// verdict.
TEST_F(ModelsPaneTest, AModelUnderRecheckReadsCheckingUntilItsVerdict) {
    segment(ModelModality::speechToText, BackendCategory::coreML)->click();
    settle();
    // What a screen reader reads of the row's state (the name is the model's alone).
    const auto rowName = [&] {
        return row("stt.whisper")->findChild<QPushButton*>("select:stt.whisper")->accessibleDescription().toStdString();
    };
    const auto trayShows = [&] {
        const auto& statuses = menu->renders.back().sttEngineStatuses;
        const auto found = statuses.find(SpeechToTextBackend::whisper);
        return found == statuses.end() ? ModelStatus::unknown() : found->second;
    };
    // The pane and the tray each read the disk; every reading answers alike.
    const auto readingsSay = [&](const ModelStatus& whisper) {
        controller().refresh();
        coordinator->modelFilesMayHaveChanged();
        for (int round = 0; round < 3; ++round) {
            settle();
            answerWithWhisper(whisper, 3'000'000);
        }
        settle();
    };
    readingsSay(ModelStatus::checking());
    EXPECT_NE(rowName().find("checking\u2026"), std::string::npos) << rowName();
    EXPECT_EQ(rowName().find("ready"), std::string::npos) << rowName();
    for (auto* b : row("stt.whisper")->findChildren<QPushButton*>())
        EXPECT_FALSE(b->isVisibleTo(window) && b->text().startsWith("Download")) << b->text().toStdString();
    EXPECT_NE(button(row("stt.whisper"), QStringLiteral("Delete")), nullptr) << "what the person has stays theirs";
    EXPECT_EQ(trayShows(), ModelStatus::checking());
    EXPECT_TRUE(coordinator->sttModels().onDisk(SpeechToTextBackend::whisper));
    {
        window->resize(760, 560);
        QApplication::processEvents();
        const std::filesystem::path artifacts = QUORLANE_ARTIFACT_DIR;
        std::filesystem::create_directories(artifacts);
        EXPECT_TRUE(window->grab().save(QString::fromStdString((artifacts / "models-pane-checking.png").string())));
    }

    readingsSay(ModelStatus::ready());
    EXPECT_NE(rowName().find("ready"), std::string::npos) << rowName();
    EXPECT_EQ(trayShows(), ModelStatus::ready());
    const ModelStatus damaged = ModelStatus::failed("the Whisper model file is damaged (its content is not the Hub's) — download it again");
    readingsSay(ModelStatus::checking());
    readingsSay(damaged);
    EXPECT_NE(rowName().find("damaged"), std::string::npos) << rowName();
}

TEST(ModelsPaneTexts, AFailureReasonReadsAsOneSentence) {
    const struct {
        bool ok;
        const char* reason;
        const char* shown;
    } cases[] = {
        {true, "", "Downloaded."},
        {false, "", "Download failed."},
        {false, "  .\n", "Download failed."},
        {false, "the download stalled — try again later", "Download failed: the download stalled — try again later."},
        {false, "This build has no on-device runtime for this model.",
         "Download failed: this build has no on-device runtime for this model."},
        {false, "HTTP 500 from the mirror", "Download failed: HTTP 500 from the mirror."},
    };
    for (const auto& c : cases) EXPECT_EQ(ModelsPaneText::downloadOutcome(c.ok, c.reason), c.shown) << c.reason;
}

TEST_F(ModelsPaneTest, MessagesOfDeletionsAndCustomModels) {
    modelCatalog->diskKeys["stt.whisper"] = "whisper";
    controller().startDelete("stt.whisper");
    settle();
    EXPECT_EQ(status(), "Freed 2.0 kB.");
    modelFiles->result = {4096, 0, std::nullopt};
    controller().startDelete("stt.whisper");
    settle();
    EXPECT_EQ(status(), "Nothing to delete.");
    // A removal the system refused is said, with its reason, not passed over as "Nothing to delete".
    modelFiles->result = {0, 0, std::nullopt, {{"/m/w/ggml-base.bin", 2000, ModelDeletion::KeptFile::Why::notRemoved, "Read-only file system"}}};
    controller().startDelete("stt.whisper");
    settle();
    EXPECT_EQ(status(), "ggml-base.bin (2.0 kB) stays: it could not be removed (Read-only file system).");

    const auto configured = coordinator->currentConfiguration().speechToText.transcriptProcessing.modelID;
    controller().forgetCustomTextModel(configured);
    EXPECT_EQ(status(), "This model is the configured transcript model; choose another one before removing it.");
    controller().forgetCustomTextModel("someone/other-model");
    EXPECT_EQ(status(), "Removed custom model from the catalog.");
}

TEST(EndpointFieldsValues, LocalAndRemoteFormsStoreWhatTheyShow) {
    const struct {
        const char* name;
        std::string stored;  // the stored base URL
        std::string scheme, port, path;  // typed over what was loaded; "-" keeps the loaded value
        std::string resolved;
    } cases[] = {
        {"unedited fields", "", "-", "-", "-", "http://localhost:1234/v1"},
        {"port, scheme and a path without its slash", "", "https", "8080", "api", "https://localhost:8080/api"},
        {"another host becomes localhost", "http://127.0.0.1:11434/v1", "-", "-", "-", "http://localhost:11434/v1"},
        {"no port in the stored address", "https://localhost/v2", "-", "-", "-", "https://localhost:1234/v2"},
        {"no path in the stored address", "http://localhost:8000", "-", "-", "-", "http://localhost:8000/v1"},
        {"an address that does not parse keeps the fields", "http://local host:99/x", "-", "-", "-",
         "http://localhost:1234/v1"},
        {"a port that is no number is kept as typed", "", "-", "80a", "-", "http://localhost:80a/v1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EndpointFields::Values values;
        values.load(APIEndpointConfig{c.stored, "sk-1", "m"});
        EXPECT_EQ(values.baseURL, c.stored);
        if (c.scheme != "-") values.scheme = c.scheme;
        if (c.port != "-") values.port = c.port;
        if (c.path != "-") values.path = c.path;
        EXPECT_EQ(values.composedLocalURL(), c.resolved);
        EXPECT_EQ(values.endpoint(true), (APIEndpointConfig{c.resolved, "sk-1", "m"}));
        EXPECT_EQ(values.endpoint(false).baseURL, c.stored);
    }
    EndpointFields::Values remote;
    remote.baseURL = " api.example.com/v1 ";
    EXPECT_EQ(remote.endpoint(false).baseURL, " api.example.com/v1 ");  // saved exactly as typed
}

TEST_F(ModelsPaneTest, TheEndpointFormSavesThroughTheCoordinator) {
    segment(ModelModality::vision, BackendCategory::localAPI)->click();
    settle();
    EXPECT_EQ(coordinator->currentConfiguration().windowSearch.describeBackend,
              WindowSearchConfiguration::DescribeBackend::localAPI);
    auto* form = endpointForm(ModelModality::vision);
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(form->isLocal());
    EXPECT_EQ(row("vlm.mlx"), nullptr);  // no rows for an endpoint category
    auto* resolved = form->findChild<QLabel*>("resolvedURL");
    EXPECT_EQ(resolved->text(), "http://localhost:1234/v1");
    auto fields = form->findChildren<QLineEdit*>();
    ASSERT_GE(fields.size(), 4);
    QTest::keyClicks(fields[0], "8080");  // Port
    EXPECT_EQ(resolved->text(), "http://localhost:8080/v1");
    QTest::keyClicks(fields[1], "api");  // Root path
    EXPECT_EQ(resolved->text(), "http://localhost:8080/api");
    QTest::keyClicks(fields[2], "qwen2-vl-7b");  // Model id
    EXPECT_EQ(fields[3]->echoMode(), QLineEdit::Password);
    button(form, QStringLiteral("Save Endpoint"))->click();
    settle();
    EXPECT_EQ(coordinator->currentConfiguration().windowSearch.api,
              (APIEndpointConfig{"http://localhost:8080/api", "", "qwen2-vl-7b"}));

    // The remote form refuses plain http to another machine, and says so.
    segment(ModelModality::vision, BackendCategory::remoteAPI)->click();
    settle();
    form = endpointForm(ModelModality::vision);
    ASSERT_NE(form, nullptr);
    ASSERT_FALSE(form->isLocal());
    auto remote = form->findChildren<QLineEdit*>();
    remote[0]->selectAll();
    QTest::keyClicks(remote[0], "http://192.168.1.20:8080/v1");
    QTest::keyClicks(remote[2], "sk-secret");
    button(form, QStringLiteral("Save Endpoint"))->click();
    settle();
    EXPECT_EQ(status(), "Endpoint not saved: plain http is allowed only to this computer. Use https.");
    EXPECT_EQ(coordinator->currentConfiguration().windowSearch.api.baseURL, "http://localhost:8080/api");

    // A save that goes through clears the refusal.
    remote[0]->selectAll();
    QTest::keyClicks(remote[0], "https://192.168.1.20:8080/v1");
    button(form, QStringLiteral("Save Endpoint"))->click();
    settle();
    EXPECT_EQ(coordinator->currentConfiguration().windowSearch.api.baseURL, "https://192.168.1.20:8080/v1");
    EXPECT_EQ(status(), "<none>");
}

}  // namespace app_unit_ModelsPaneTests
using namespace app_unit_ModelsPaneTests;
}  // namespace quorlane
