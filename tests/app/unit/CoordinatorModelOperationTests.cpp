#include <gtest/gtest.h>

#include "CoordinatorHarness.hpp"
#include "dictation/SpeechModelResourceRegistry.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace app_unit_CoordinatorModelOperationTests {

using Event = AppStateMachine::Event;
using test::CoordinatorHarness;

using ModelOperationTest = CoordinatorHarness;

TEST_F(ModelOperationTest, ReconciledSelectionIsSentUnlessTheUserEditedMeanwhile) {
    test::LogCapture logs;
    auto coordinator = make();
    modelInventory->observation->reconcile = [](const Configuration& c) {
        auto out = c;
        out.speechToText.backend = SpeechToTextBackend::whisper;
        return out;
    };

    coordinator->reconcileModelSelection("launch");
    Configuration edited = coordinator->currentConfiguration();
    edited.windowSearch.enabled = true;
    coordinator->send(Event::configChanged(edited));
    modelInventory->answerAll();
    EXPECT_EQ(coordinator->currentConfiguration().speechToText.backend, SpeechToTextBackend::appleSpeechAnalyzer);
    EXPECT_EQ(store->saved.size(), 1u);

    coordinator->reconcileModelSelection("launch");
    modelInventory->answerAll();
    EXPECT_EQ(coordinator->currentConfiguration().speechToText.backend, SpeechToTextBackend::whisper);
    ASSERT_EQ(store->saved.size(), 2u);
    EXPECT_EQ(store->saved.back().speechToText.backend, SpeechToTextBackend::whisper);
    EXPECT_EQ(logs.messages("app"), (std::vector<std::string>{"model selection reconciled: launch"}));
}

TEST_F(ModelOperationTest, ANewerReconcileSupersedesTheOlderOne) {
    auto coordinator = make();
    int reconciles = 0;
    modelInventory->observation->reconcile = [&](const Configuration& c) {
        ++reconciles;
        return c;
    };
    coordinator->reconcileModelSelection("launch");
    coordinator->reconcileModelSelection("refresh");
    modelInventory->answerAll();
    EXPECT_EQ(reconciles, 1);

    coordinator->reconcileModelSelection("launch");
    coordinator->shutdown();
    modelInventory->answerAll();
    EXPECT_EQ(reconciles, 1);
}

TEST_F(ModelOperationTest, EndpointsOverCleartextToAnotherMachineAreRefused) {
    auto coordinator = make();
    struct Case {
        ModelModality modality;
        std::string baseURL;
        bool stored;
    };
    const std::vector<Case> cases{
        {ModelModality::vision, "http://192.168.1.20:8080/v1?token=hunter2", false},
        {ModelModality::vision, "ftp://models.example.com/v1", false},
        {ModelModality::vision, "http://localhost:1234/v1", true},
        {ModelModality::speechToText, "https://api.example.com/v1", true},
        {ModelModality::transcriptProcessing, "", true},
        {ModelModality::planner, "not a url", true},
    };
    for (const auto& c : cases) {
        test::LogCapture logs;
        const auto saves = store->saved.size();
        const APIEndpointConfig endpoint{c.baseURL, "sk-secret", "model"};
        coordinator->setEndpoint(c.modality, endpoint);
        const auto& configuration = coordinator->currentConfiguration();
        const APIEndpointConfig* slot = nullptr;
        switch (c.modality) {
            case ModelModality::speechToText: slot = &configuration.speechToText.api; break;
            case ModelModality::transcriptProcessing: slot = &configuration.speechToText.transcriptProcessing.api; break;
            case ModelModality::vision: slot = &configuration.windowSearch.api; break;
            default: slot = &configuration.agent.vlmPlanner.api; break;
        }
        EXPECT_EQ(*slot == endpoint, c.stored) << c.baseURL;
        EXPECT_EQ(store->saved.size(), saves + (c.stored ? 1 : 0)) << c.baseURL;
        EXPECT_EQ(logs.messages("app").empty(), c.stored) << c.baseURL;
    }

    test::LogCapture logs;
    coordinator->setEndpoint(ModelModality::vision, {"http://192.168.1.20:8080/v1?token=hunter2", "", "m"});
    EXPECT_EQ(logs.messages("app"),
              (std::vector<std::string>{
                  "rejected insecure API endpoint (cleartext http to a non-loopback host): http://192.168.1.20:8080"}));

    // Grounding has no endpoint of its own, yet the unchanged configuration still goes through.
    const auto before = coordinator->currentConfiguration();
    coordinator->setEndpoint(ModelModality::grounding, {"https://g.example.com", "", "g"});
    EXPECT_EQ(coordinator->currentConfiguration(), before);
    EXPECT_EQ(store->saved.back(), before);
}

TEST_F(ModelOperationTest, OnlySupportedCustomTranscriptModelsAreAdded) {
    auto coordinator = make();
    TextModelSpec unsupported{"acme/tiny", "Tiny", 1000, true, std::string("llama9")};
    coordinator->addCustomTranscriptModel(unsupported);
    TextModelSpec notRunnable{"acme/small", "Small", 1000, false, std::string("qwen3")};
    coordinator->addCustomTranscriptModel(notRunnable);
    EXPECT_TRUE(store->saved.empty());

    TextModelSpec supported{"acme/qwen", "Qwen", 1000, true, std::string("qwen3")};
    coordinator->addCustomTranscriptModel(supported);
    coordinator->addCustomTranscriptModel(supported);
    EXPECT_EQ(coordinator->currentConfiguration().speechToText.transcriptProcessing.customModels,
              (std::vector<TextModelSpec>{supported}));
    EXPECT_EQ(store->saved.size(), 2u);
}

TEST_F(ModelOperationTest, DownloadsStartFromTheDiskBaselineAndResyncOnlyOnSuccess) {
    auto coordinator = running(true, false, false);
    std::optional<bool> answer;
    coordinator->downloadModel("stt.unknown", nullptr, {}, [&](const ModelDownloadOutcome& outcome) { answer = outcome.ok; });
    EXPECT_EQ(answer, std::optional<bool>(false));
    EXPECT_TRUE(modelDownloads->baselines.empty());

    modelDownloads->plans["stt.whisper"] = ModelDownloadPlan{150'000'000, std::string("whisper"), nullptr};
    modelInventory->observation->bytes["whisper"] = 4096;
    modelInventory->observation->speechBackends = {SpeechToTextBackend::appleSpeechAnalyzer, SpeechToTextBackend::whisper};
    answer.reset();
    coordinator->downloadModel("stt.whisper", nullptr, {}, [&](const ModelDownloadOutcome& outcome) { answer = outcome.ok; });
    modelInventory->answerAll();
    ASSERT_EQ(modelDownloads->baselines, (std::vector<std::int64_t>{4096}));
    journal->calls.clear();
    modelDownloads->running[0](false);
    EXPECT_EQ(answer, std::optional<bool>(false));
    EXPECT_EQ(journal->count("inventory.invalidate"), 0u);

    answer.reset();
    coordinator->downloadModel("stt.whisper", nullptr, {}, [&](const ModelDownloadOutcome& outcome) { answer = outcome.ok; });
    modelInventory->answerAll();
    modelDownloads->running[1](true);
    EXPECT_EQ(answer, std::optional<bool>(true));
    EXPECT_EQ(journal->count("inventory.invalidate"), 1u);
    EXPECT_EQ(journal->count("dictation.modelsDidChange"), 1u);
    modelInventory->answerAll();
    EXPECT_EQ(coordinator->sttDownloadedBackends(), modelInventory->observation->speechBackends);
    ASSERT_FALSE(dictation->availability.empty());
    EXPECT_EQ(dictation->availability.back().first, modelInventory->observation->speechBackends);
    EXPECT_EQ(menu->renders.back().sttDownloadedBackends, modelInventory->observation->speechBackends);
}

TEST_F(ModelOperationTest, DeletingASpeechModelWaitsForTheEnginesToLetGo) {
    auto coordinator = running(true, false, false);
    modelCatalog->diskKeys = {{"stt.parakeet", "parakeet"}, {"vlm.api", ""}, {"transcript.mlx:acme/qwen", "qwen"}};

    std::optional<ModelDeletionResult> result;
    coordinator->deleteModel("vlm.api", [&](ModelDeletionResult r) { result = r; });
    EXPECT_EQ(result, ModelDeletionResult{});

    // Another deletion of the same family is still running.
    const auto held = speechRegistry->beginDeletion("parakeet");
    ASSERT_TRUE(held);
    result.reset();
    coordinator->deleteModel("stt.parakeet", [&](ModelDeletionResult r) { result = r; });
    mainThread->drain();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->blockedReason, std::optional<std::string>(std::string(AppCoordinator::speechModelInUse)));
    EXPECT_EQ(journal->count("files.remove parakeet"), 0u);
    EXPECT_EQ(journal->count("dictation.modelsDidChange"), 0u);

    speechRegistry->endDeletion("parakeet", *held);
    result.reset();
    coordinator->deleteModel("stt.parakeet", [&](ModelDeletionResult r) { result = r; });
    mainThread->drain();
    EXPECT_EQ(result, modelFiles->result);
    EXPECT_EQ(journal->count("files.remove parakeet"), 1u);
    EXPECT_EQ(journal->count("dictation.modelsDidChange"), 1u);
    // The registry took part and let go again.
    const auto again = speechRegistry->beginDeletion("parakeet");
    EXPECT_TRUE(again);

    // Other models need no registry.
    result.reset();
    coordinator->deleteModel("transcript.mlx:acme/qwen", [&](ModelDeletionResult r) { result = r; });
    mainThread->drain();
    EXPECT_EQ(result, modelFiles->result);
}

TEST_F(ModelOperationTest, OpeningTheMenuRefreshesModelStatusesForTheCurrentConfigurationOnly) {
    auto coordinator = make();
    modelInventory->observation->featureStatuses = {{FeatureID::speechToText, ModelStatus::ready()}};
    coordinator->send(Event::menuOpened());
    Configuration edited;
    edited.windowSearch.enabled = true;
    coordinator->send(Event::configChanged(edited));
    modelInventory->answerAll();
    EXPECT_TRUE(coordinator->modelStatuses().empty());

    coordinator->send(Event::menuOpened());
    const auto renders = menu->renders.size();
    modelInventory->answerAll();
    EXPECT_EQ(coordinator->modelStatuses().at(FeatureID::speechToText), ModelStatus::ready());
    EXPECT_EQ(menu->renders.size(), renders + 1);

    // Nothing new: no render.
    coordinator->send(Event::menuOpened());
    const auto after = menu->renders.size();
    modelInventory->answerAll();
    EXPECT_EQ(menu->renders.size(), after);
}

TEST_F(ModelOperationTest, RevealingTheModelsDirectoryCreatesItFirst) {
    test::TempDir dir;
    modelFiles->directory = dir.path() / "models";
    auto coordinator = make();
    coordinator->revealModelsDirectory();
    EXPECT_TRUE(std::filesystem::is_directory(modelFiles->directory));
    EXPECT_EQ(journal->count("desktop.open " + modelFiles->directory.string()), 1u);
}

}  // namespace
using namespace app_unit_CoordinatorModelOperationTests;
}  // namespace quorlane
