#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "../AppTestApplication.hpp"
#include "CoordinatorHarness.hpp"
#include "app/models/ModelManagerController.hpp"
#include "app/models/ModelsPane.hpp"
#include "appmodel/ModelsPaneText.hpp"
#include "models/ModelStorage.hpp"

namespace quorlane {
namespace app_unit_ModelsPaneTests {

using Phase = ModelDownloadProgress::Phase;

ModelDownloadProgress downloading(double fraction, std::int64_t done, std::int64_t total) {
    return ModelDownloadProgress(Phase::downloading, fraction, done, total, std::nullopt, std::nullopt, std::nullopt);
}

class ModelsPaneTest : public test::CoordinatorHarness {
protected:
    void SetUp() override {
        test::qtApplication();
        Configuration c;
        c.speechToText.enabled = true;
        coordinator = make(c);
        ModelDownloadPlan plan;
        plan.expectedBytes = 150'000'000;
        plan.diskKey = "whisper";
        modelDownloads->plans["stt.whisper"] = plan;
        controller = ModelManagerController::create(coordinator, modelInventory);
        pane = std::make_unique<ModelsPane>(controller);
        pane->resize(760, 900);
    }

    // The download of `id` reaches the session (after the inventory answered its baseline).
    void startDownload(const std::string& id) {
        controller->startDownload(id);
        modelInventory->answerAll();
        mainThread->drain();
    }
    std::string status() const { return controller->model().statusMessage().value_or("<none>"); }
    QFrame* row(const std::string& id) const { return pane->findChild<QFrame*>(QString::fromStdString("row:" + id)); }
    std::vector<std::string> buttons(const std::string& id) const {
        std::vector<std::string> out;
        for (auto* button : row(id)->findChildren<QPushButton*>()) out.push_back(button->text().toStdString());
        return out;
    }

    std::shared_ptr<AppCoordinator> coordinator;
    std::shared_ptr<ModelManagerController> controller;
    std::unique_ptr<ModelsPane> pane;
};

TEST_F(ModelsPaneTest, BeforeTheFirstRefreshEveryModelIsListedUnknown) {
    ASSERT_NE(row("stt.whisper"), nullptr);
    EXPECT_EQ(controller->model().viewState().sections.front().title, "Speech to Text");
    const auto shown = row("stt.whisper")->findChild<QPushButton*>()->text().toStdString();
    EXPECT_NE(shown.find(ModelRow{.status = ModelStatus::unknown()}.statusText()), std::string::npos) << shown;

    ModelRow sized;
    sized.displayName = "Whisper";
    EXPECT_EQ(ModelsPaneText::downloadButtonTitle(sized), "Download");
    sized.expectedBytes = 150'000'000;
    EXPECT_EQ(ModelsPaneText::downloadButtonTitle(sized), "Download " + ModelStorage::humanSize(150'000'000));
    EXPECT_EQ(ModelsPaneText::deleteTitle(sized), "Delete Whisper?");
    EXPECT_EQ(ModelsPaneText::deleteAction(sized), "Delete");
    sized.onDiskBytes = 2048;
    EXPECT_EQ(ModelsPaneText::deleteAction(sized), "Delete 2.0 KB");
    EXPECT_EQ(ModelsPaneText::percentText(downloading(0.5, 1, 2)), "50%");
    EXPECT_EQ(ModelsPaneText::percentText(ModelDownloadProgress(Phase::resolving, {}, {}, {}, {}, {}, {})), std::nullopt);
    EXPECT_EQ(ModelsPaneText::progressDetail(ModelDownloadProgress(Phase::loading, {}, {}, {}, 3, 7, "compiling")),
              "Loading model \u00B7 3 of 7 files \u00B7 compiling");
}

TEST_F(ModelsPaneTest, ADownloadShowsItsProgressAndEndsWithAMessage) {
    startDownload("stt.whisper");
    ASSERT_EQ(modelDownloads->running.size(), 1u);
    auto* bar = row("stt.whisper")->findChild<QProgressBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->maximum(), 0);  // resolving: busy, no fraction yet
    EXPECT_EQ(buttons("stt.whisper").back(), "Cancel");

    modelDownloads->progress[0](downloading(0.5, 75'000'000, 150'000'000));
    modelDownloads->progress[0](downloading(0.25, 37'500'000, 150'000'000));  // never runs backwards
    bar = row("stt.whisper")->findChild<QProgressBar*>();
    EXPECT_EQ(bar->value(), 500);
    EXPECT_EQ(bar->format().toStdString(), "50%");
    EXPECT_EQ(ModelsPaneText::progressDetail(*controller->model().download("stt.whisper")),
              "Downloading \u00B7 " + ModelStorage::humanSize(75'000'000) + " of " + ModelStorage::humanSize(150'000'000));
    const auto grab = pane->grab();
    QDir().mkpath("artefacts");
    EXPECT_TRUE(grab.save("artefacts/models-pane-downloading.png"));

    modelDownloads->running[0](true);
    mainThread->drain();
    EXPECT_EQ(status(), "Downloaded.");
    EXPECT_FALSE(controller->model().isDownloading("stt.whisper"));

    startDownload("stt.whisper");
    modelDownloads->running[1](false);
    mainThread->drain();
    EXPECT_EQ(status(), "Download failed or stalled.");
}

TEST_F(ModelsPaneTest, ACancelledDownloadChangesNothingWhenItEndsLate) {
    startDownload("stt.whisper");
    controller->startDownload("stt.whisper");  // one at a time
    modelInventory->answerAll();
    mainThread->drain();
    EXPECT_EQ(modelDownloads->running.size(), 1u);

    controller->cancelDownload("stt.whisper");
    EXPECT_EQ(status(), "Download cancelled.");
    EXPECT_TRUE(modelDownloads->stops[0].stop_requested());

    startDownload("stt.whisper");
    ASSERT_EQ(modelDownloads->running.size(), 2u);
    modelDownloads->progress[0](downloading(0.9, 1, 2));  // the old one's late report
    modelDownloads->running[0](false);                    // and its late end
    mainThread->drain();
    EXPECT_TRUE(controller->model().isDownloading("stt.whisper"));
    EXPECT_EQ(controller->model().download("stt.whisper")->phase, Phase::resolving);
    EXPECT_EQ(status(), "<none>");
}

TEST_F(ModelsPaneTest, MessagesOfDeletionsAndCustomModels) {
    modelCatalog->diskKeys["stt.whisper"] = "whisper";
    controller->startDelete("stt.whisper");
    mainThread->drain();
    EXPECT_EQ(status(), "Freed 2.0 KB.");
    modelFiles->result = {4096, 0, std::nullopt};
    controller->startDelete("stt.whisper");
    mainThread->drain();
    EXPECT_EQ(status(), "Nothing to delete.");

    const auto configured = coordinator->currentConfiguration().speechToText.transcriptProcessing.modelID;
    controller->forgetCustomTextModel(configured);
    EXPECT_EQ(status(), "This model is the configured transcript model; choose another one before removing it.");
    controller->forgetCustomTextModel("someone/other-model");
    EXPECT_EQ(status(), "Removed custom model from the catalog.");

    // A cleartext endpoint on another machine is refused, and the pane says so.
    controller->saveEndpoint(ModelModality::vision, APIEndpointConfig{"http://192.168.1.20:8080/v1", "sk-secret", "m"});
    EXPECT_EQ(status(), "Endpoint not saved: plain http is allowed only to this computer. Use https.");
}

}  // namespace
using namespace app_unit_ModelsPaneTests;
}  // namespace quorlane
