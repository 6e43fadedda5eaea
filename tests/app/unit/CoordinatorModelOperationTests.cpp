/*
 * Checks how the coordinator changes, downloads, deletes and reports models while answers arrive
 * late. Requests to the fake inventory stay pending until answerAll(), and main-thread work until
 * drain(), so a test can slip an edit, a cancel or a shutdown between a question and its answer.
 * Effects are then read from the saved configurations, the menu's last render, the journal's call
 * counts and the captured log. The tray tests add a fixture that starts with a chosen engine whose
 * model is not on disk.
 */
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

// Runs the same reconcile twice. In the first run an edit lands between the request and the
// answer, and the answer is dropped; in the second nothing intervenes and it is applied, saved and
// announced.
TEST_F(ModelOperationTest, ReconciledSelectionIsSentUnlessTheUserEditedMeanwhile) {
    test::LogCapture logs;
    auto coordinator = make();
    modelInventory->observation->reconcile = [](const Configuration& c) {
        auto out = c;
        out.speechToText.backend = SpeechToTextBackend::whisper;
        return out;
    };

    coordinator->reconcileModelSelection("launch");
    // The edit touches only window search. The backend can therefore stay at its default only if
    // the late answer was not applied.
    Configuration edited = coordinator->currentConfiguration();
    edited.windowSearch.enabled = true;
    coordinator->send(Event::configChanged(edited));
    modelInventory->answerAll();
    EXPECT_EQ(coordinator->currentConfiguration().speechToText.backend, SpeechToTextBackend::appleSpeechAnalyzer);
    // The one save is the user's edit; the dropped answer added none.
    EXPECT_EQ(store->saved.size(), 1u);

    // The change is said on screen and in the log, not made silently.
    modelInventory->observation->changes = {"Speech to Text switched from A to B (A: needs an endpoint)"};
    std::vector<std::string> said;
    coordinator->reconcileModelSelection("launch", [&](const std::string& text) { said.push_back(text); });
    modelInventory->answerAll();
    EXPECT_EQ(coordinator->currentConfiguration().speechToText.backend, SpeechToTextBackend::whisper);
    ASSERT_EQ(store->saved.size(), 2u);
    EXPECT_EQ(store->saved.back().speechToText.backend, SpeechToTextBackend::whisper);
    // The capture has been open since the start of the test, so exactly two lines also shows that
    // the dropped run logged nothing.
    EXPECT_EQ(logs.messages("app"),
              (std::vector<std::string>{"model selection reconciled: launch",
                                        "model selection: Speech to Text switched from A to B (A: needs an endpoint)"}));
    EXPECT_EQ(said, modelInventory->observation->changes);
}

// Only the latest request may act on its answer, and none may after shutdown.
TEST_F(ModelOperationTest, ANewerReconcileSupersedesTheOlderOne) {
    auto coordinator = make();
    // Counts calls to the function itself. It returns the configuration unchanged, so the outcome
    // alone would not tell whether a stale request had run.
    int reconciles = 0;
    modelInventory->observation->reconcile = [&](const Configuration& c) {
        ++reconciles;
        return c;
    };
    coordinator->reconcileModelSelection("launch");
    coordinator->reconcileModelSelection("refresh");
    // Answers both pending requests at once: two were made, but the function runs once.
    modelInventory->answerAll();
    EXPECT_EQ(reconciles, 1);

    coordinator->reconcileModelSelection("launch");
    coordinator->shutdown();
    // The answer comes after shutdown, so the count stays at 1 instead of reaching 2.
    modelInventory->answerAll();
    EXPECT_EQ(reconciles, 1);
}

// Each case must agree in three places: a stored endpoint is in its slot, adds one save and logs
// nothing, while a refused one is absent, adds no save and logs.
TEST_F(ModelOperationTest, EndpointsOverCleartextToAnotherMachineAreRefused) {
    auto coordinator = make();
    struct Case {
        ModelModality modality;
        std::string baseURL;
        bool stored;
    };
    // Plain http passes only for the loopback host, and ftp is refused. An empty address and text
    // that is no URL are both stored, so a half-filled setting is not rejected here.
    const std::vector<Case> cases{
        {ModelModality::vision, "http://192.168.1.20:8080/v1?token=hunter2", false},
        {ModelModality::vision, "ftp://models.example.com/v1", false},
        {ModelModality::vision, "http://localhost:1234/v1", true},
        {ModelModality::speechToText, "https://api.example.com/v1", true},
        {ModelModality::transcriptProcessing, "", true},
        {ModelModality::planner, "not a url", true},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so a refusal logged by an earlier case cannot count for
        // this one.
        test::LogCapture logs;
        // Taken before the call because the coordinator and the store live on through all the
        // cases.
        const auto saves = store->saved.size();
        const APIEndpointConfig endpoint{c.baseURL, "sk-secret", "model"};
        coordinator->setEndpoint(c.modality, endpoint);
        const auto& configuration = coordinator->currentConfiguration();
        const APIEndpointConfig* slot = nullptr;
        // Each modality has its own slot. Transcript processing sits inside the speech settings,
        // and the planner is reached through the default branch.
        switch (c.modality) {
            case ModelModality::speechToText: slot = &configuration.speechToText.api; break;
            case ModelModality::transcriptProcessing: slot = &configuration.speechToText.transcriptProcessing.api; break;
            case ModelModality::vision: slot = &configuration.windowSearch.api; break;
            default: slot = &configuration.agent.vlmPlanner.api; break;
        }
        // Compares the whole endpoint, so stored means that address, key and model name all
        // arrived together.
        EXPECT_EQ(*slot == endpoint, c.stored) << c.baseURL;
        EXPECT_EQ(store->saved.size(), saves + (c.stored ? 1 : 0)) << c.baseURL;
        EXPECT_EQ(logs.messages("app").empty(), c.stored) << c.baseURL;
    }

    test::LogCapture logs;
    // The logged address stops after scheme, host and port. The path and the query are cut, which
    // keeps a token passed in the query out of the log.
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

// Two refusals, each for one reason: the first spec has an unsupported type with its flag set, the
// second a supported type with its flag cleared. Neither may cause a save.
TEST_F(ModelOperationTest, OnlySupportedCustomTranscriptModelsAreAdded) {
    auto coordinator = make();
    TextModelSpec unsupported{"acme/tiny", "Tiny", 1000, true, std::string("llama9")};
    coordinator->addCustomTranscriptModel(unsupported);
    TextModelSpec notRunnable{"acme/small", "Small", 1000, false, std::string("qwen3")};
    coordinator->addCustomTranscriptModel(notRunnable);
    EXPECT_TRUE(store->saved.empty());

    TextModelSpec supported{"acme/qwen", "Qwen", 1000, true, std::string("qwen3")};
    coordinator->addCustomTranscriptModel(supported);
    // Adding the same spec again leaves a single entry in the list but still saves, hence two
    // saves for one model.
    coordinator->addCustomTranscriptModel(supported);
    EXPECT_EQ(coordinator->currentConfiguration().speechToText.transcriptProcessing.customModels,
              (std::vector<TextModelSpec>{supported}));
    EXPECT_EQ(store->saved.size(), 2u);
}

// Follows three downloads: an unknown id, one that fails and one that succeeds. Only the last may
// tell the dictation runtime that its models changed.
TEST_F(ModelOperationTest, DownloadsStartFromTheDiskBaselineAndResyncOnlyOnSuccess) {
    auto coordinator = running(true, false, false);
    // Optional, so that a callback that never came differs from one that reported failure.
    std::optional<bool> answer;
    // An id without a plan is answered with failure before downloadModel returns, and no download
    // is started.
    coordinator->downloadModel("stt.unknown", nullptr, {}, [&](const ModelDownloadOutcome& outcome) { answer = outcome.ok; });
    EXPECT_EQ(answer, std::optional<bool>(false));
    EXPECT_TRUE(modelDownloads->baselines.empty());

    // The plan's key, whisper, is the one under which the inventory reports bytes. The 4096 bytes
    // set below therefore become the baseline the download starts from.
    modelDownloads->plans["stt.whisper"] = ModelDownloadPlan{150'000'000, std::string("whisper"), nullptr};
    modelInventory->observation->bytes["whisper"] = 4096;
    modelInventory->observation->speechBackends = {SpeechToTextBackend::appleSpeechAnalyzer, SpeechToTextBackend::whisper};
    answer.reset();
    coordinator->downloadModel("stt.whisper", nullptr, {}, [&](const ModelDownloadOutcome& outcome) { answer = outcome.ok; });
    // The download starts only once the inventory has answered, because the baseline is read from
    // that answer.
    modelInventory->answerAll();
    ASSERT_EQ(modelDownloads->baselines, (std::vector<std::int64_t>{4096}));
    // Leaves in the journal only what the end of the download causes, not the calls made while
    // starting it.
    journal->calls.clear();
    // The entries in running follow the order in which downloads started; calling one with false
    // ends that download as failed.
    modelDownloads->running[0](false);
    EXPECT_EQ(answer, std::optional<bool>(false));
    // A failed download changes no runtime; only the disk is read again.
    EXPECT_EQ(journal->count("dictation.modelsDidChange"), 0u);
    EXPECT_EQ(journal->count("inventory.invalidate"), 1u);
    // Answers the disk read that the failure asked for, so it is not still pending when the next
    // download begins.
    modelInventory->answerAll();

    answer.reset();
    journal->calls.clear();
    coordinator->downloadModel("stt.whisper", nullptr, {}, [&](const ModelDownloadOutcome& outcome) { answer = outcome.ok; });
    modelInventory->answerAll();
    modelDownloads->running[1](true);
    EXPECT_EQ(answer, std::optional<bool>(true));
    EXPECT_EQ(journal->count("dictation.modelsDidChange"), 1u);
    modelInventory->answerAll();
    // The list read from disk must reach three places: the coordinator's own state, the dictation
    // runtime and the menu.
    EXPECT_EQ(coordinator->sttDownloadedBackends(), modelInventory->observation->speechBackends);
    ASSERT_FALSE(dictation->availability.empty());
    EXPECT_EQ(dictation->availability.back().first, modelInventory->observation->speechBackends);
    EXPECT_EQ(menu->renders.back().sttDownloadedBackends, modelInventory->observation->speechBackends);
}

// The tray's speech-engine rows and the dictation model line, as the menu last received them.
struct TrayRows {
    // Refers to one particular render and does not follow later ones, so call tray() again after
    // each change instead of keeping the result.
    const MenuRenderState& state;
    // A backend without an entry reads as unknown rather than failing the lookup. modelLine() uses
    // at(), so a missing speech status throws and fails the test.
    ModelStatus row(SpeechToTextBackend backend) const {
        const auto found = state.sttEngineStatuses.find(backend);
        return found == state.sttEngineStatuses.end() ? ModelStatus::unknown() : found->second;
    }
    ModelStatus modelLine() const { return state.modelStatuses.at(FeatureID::speechToText); }
};

class TrayModelRowTest : public ModelOperationTest {
protected:
    // Leaves parakeet selected but missing from disk, with that already shown in the tray and the
    // journal empty.
    std::shared_ptr<AppCoordinator> parakeetChosen() {
        auto coordinator = running(true, false, false);
        coordinator->send(Event::configChanged(coordinator->config([](Configuration& c) {
            c.speechToText.backend = SpeechToTextBackend::parakeet;
            c.speechToText.hyperMode = false;
        })));
        // Set before the refresh, because the answer to that refresh is what marks parakeet as not
        // downloaded.
        modelInventory->observation->speechBackends = {SpeechToTextBackend::appleSpeechAnalyzer};
        coordinator->refreshSttDownloadedState();
        modelInventory->answerAll();
        mainThread->drain();
        journal->calls.clear();
        return coordinator;
    }
    // What the dictation runtime reports for the engine and the feature together.
    void take(AppCoordinator& coordinator, const ModelStatus& status) {
        // Both reports are made before the one drain, so the row and the model line are checked
        // after the coordinator has seen the pair.
        coordinator.sttEngineStatusChanged(SpeechToTextBackend::parakeet, status);
        coordinator.modelStatusChanged(FeatureID::speechToText, status);
        mainThread->drain();
    }
    TrayRows tray() const { return {menu->renders.back()}; }

    const ModelStatus cut = ModelStatus::failed("the connection was cut — try again");
};

// Walks one take through downloading, loading, ready and its end, checking that the row never
// falls back to not downloaded once the model has arrived.
TEST_F(TrayModelRowTest, ATakeThatDownloadsItsModelLeavesTheRowReadyWithoutARestart) {
    auto coordinator = parakeetChosen();
    EXPECT_EQ(tray().row(SpeechToTextBackend::parakeet), ModelStatus::notDownloaded());

    take(*coordinator, ModelStatus::downloading(0.4));
    EXPECT_EQ(tray().row(SpeechToTextBackend::parakeet), ModelStatus::downloading(0.4));
    take(*coordinator, ModelStatus::unknown());  // fetched; loading
    // Unknown straight after a download means the file is there and is being loaded, so the row
    // already reads ready.
    EXPECT_EQ(tray().row(SpeechToTextBackend::parakeet), ModelStatus::ready());
    take(*coordinator, ModelStatus::ready());
    // The end of the take: the runtime's list still lacks the new model.
    take(*coordinator, ModelStatus::notDownloaded());
    // The late notDownloaded comes from an outdated list. It does not undo the row, but it does
    // lead to the fresh disk read checked below.
    EXPECT_EQ(tray().row(SpeechToTextBackend::parakeet), ModelStatus::ready());
    EXPECT_NE(tray().modelLine(), ModelStatus::notDownloaded());

    // The disk is read again, past the cached inventory, and the runtime learns it too.
    EXPECT_EQ(journal->count("inventory.invalidate"), 1u);
    modelInventory->observation->speechBackends = {SpeechToTextBackend::appleSpeechAnalyzer,
                                                   SpeechToTextBackend::parakeet};
    modelInventory->answerAll();
    mainThread->drain();
    EXPECT_TRUE(tray().state.sttDownloadedBackends.contains(SpeechToTextBackend::parakeet));
    EXPECT_EQ(coordinator->sttDownloadedBackends(), modelInventory->observation->speechBackends);
    ASSERT_FALSE(dictation->availability.empty());
    EXPECT_EQ(dictation->availability.back().first, modelInventory->observation->speechBackends);
}

// A failure must outlast the runtime's closing report, a disk read and an opening of the menu.
// Only the next attempt replaces it.
TEST_F(TrayModelRowTest, ATakesFailureStaysInTheRowAndTheModelLineUntilTheNextAttempt) {
    auto coordinator = parakeetChosen();
    take(*coordinator, ModelStatus::downloading(0.0));
    take(*coordinator, cut);
    // What the runtime says once the take has ended does not wipe the reason.
    take(*coordinator, ModelStatus::notDownloaded());
    modelInventory->answerAll();
    mainThread->drain();
    EXPECT_EQ(tray().row(SpeechToTextBackend::parakeet), cut);
    EXPECT_EQ(tray().modelLine(), cut);
    // Opening the menu reads the disk; the failure stays.
    coordinator->send(Event::menuOpened());
    modelInventory->answerAll();
    mainThread->drain();
    EXPECT_EQ(tray().row(SpeechToTextBackend::parakeet), cut);

    // A new downloading status clears the failure in the row and in the model line alike.
    take(*coordinator, ModelStatus::downloading(0.1));
    EXPECT_EQ(tray().row(SpeechToTextBackend::parakeet), ModelStatus::downloading(0.1));
    EXPECT_EQ(tray().modelLine(), ModelStatus::downloading(0.1));
}

// Runs three downloads from the pane: failed, cancelled and completed. They share one coordinator,
// so each starts from the row the previous one left.
TEST_F(TrayModelRowTest, AModelsPaneDownloadMovesTheRowAsATakesDoes) {
    auto coordinator = parakeetChosen();
    modelDownloads->plans["stt.parakeet"] = ModelDownloadPlan{650'000'000, std::string("parakeet"), nullptr};
    std::vector<ModelDownloadProgress> paneSaw;
    // Answers the inventory at once because the download waits for its baseline; without that
    // there would be no progress callback to call. The default stop token can never be stopped,
    // and no completion callback is passed.
    const auto start = [&](std::stop_token stop = {}) {
        coordinator->downloadModel(
            "stt.parakeet", [&](const ModelDownloadProgress& p) { paneSaw.push_back(p); }, stop, nullptr);
        modelInventory->answerAll();
        mainThread->drain();
    };
    using Phase = ModelDownloadProgress::Phase;
    // The first argument is the download's position in starting order: 0 fails, 1 is cancelled, 2
    // completes.
    const auto progress = [&](std::size_t download, Phase phase, std::optional<double> fraction) {
        modelDownloads->progress.at(download)(ModelDownloadProgress(phase, fraction, {}, {}, {}, {}, {}));
        mainThread->drain();
    };

    start();
    // Downloading shows without a fraction before any progress has been reported.
    EXPECT_EQ(tray().row(SpeechToTextBackend::parakeet), ModelStatus::downloading());
    progress(0, Phase::resolving, std::nullopt);
    progress(0, Phase::downloading, 0.25);
    EXPECT_EQ(tray().row(SpeechToTextBackend::parakeet), ModelStatus::downloading(0.25));
    EXPECT_EQ(tray().modelLine(), ModelStatus::downloading(0.25));
    EXPECT_EQ(paneSaw.size(), 2u) << "the pane still gets every report";
    // The reported text ends in a full stop and the expected status does not: the row shows the
    // reason without its final stop.
    modelDownloads->failing.at(0)("the connection was cut — try again.");
    mainThread->drain();
    EXPECT_EQ(tray().row(SpeechToTextBackend::parakeet), cut);

    // Cancelled: the row goes back to what the disk holds.
    std::stop_source cancel;
    start(cancel.get_token());
    EXPECT_EQ(tray().row(SpeechToTextBackend::parakeet), ModelStatus::downloading());
    progress(1, Phase::downloading, 0.5);
    // The stop must be requested before the download ends. Both a cancel and a failure end without
    // success, and the stopped token is what sets them apart.
    cancel.request_stop();
    modelDownloads->running.at(1)(false);
    modelInventory->answerAll();
    mainThread->drain();
    EXPECT_EQ(tray().row(SpeechToTextBackend::parakeet), ModelStatus::notDownloaded());

    // Done: ready, and the disk read again says so.
    start();
    progress(2, Phase::downloading, 1.0);
    progress(2, Phase::loading, std::nullopt);
    // Changed before the download is finished, since finishing triggers the disk read that has to
    // find parakeet.
    modelInventory->observation->speechBackends = {SpeechToTextBackend::appleSpeechAnalyzer,
                                                   SpeechToTextBackend::parakeet};
    modelDownloads->running.at(2)(true);
    modelInventory->answerAll();
    mainThread->drain();
    EXPECT_EQ(tray().row(SpeechToTextBackend::parakeet), ModelStatus::ready());
    EXPECT_TRUE(tray().state.sttDownloadedBackends.contains(SpeechToTextBackend::parakeet));
}

// A speech model's files are removed only while nothing else holds its family in the registry.
// Each refusal must leave files and runtime untouched, and the two kinds of holder give different
// reasons.
TEST_F(ModelOperationTest, DeletingASpeechModelWaitsForTheEnginesToLetGo) {
    auto coordinator = running(true, false, false);
    // Maps model ids to their keys on disk. The speech key, parakeet, is also the name under which
    // the registry tracks holds.
    modelCatalog->diskKeys = {{"stt.parakeet", "parakeet"}, {"vlm.api", ""}, {"transcript.mlx:acme/qwen", "qwen"}};

    std::optional<ModelDeletionResult> result;
    // An id with an empty key has nothing on disk, so an empty result arrives without draining the
    // main thread.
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

    // A take that records with the engine holds it: the refusal names the take.
    speechRegistry->endDeletion("parakeet", *held);
    const auto take = speechRegistry->holdForTake("parakeet");
    result.reset();
    coordinator->deleteModel("stt.parakeet", [&](ModelDeletionResult r) { result = r; });
    mainThread->drain();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->blockedReason, std::optional<std::string>(std::string(AppCoordinator::speechModelInUseByTake)));
    EXPECT_EQ(journal->count("files.remove parakeet"), 0u);
    // With the last hold gone, the same request goes through, and the result from the file layer
    // is passed on unchanged.
    speechRegistry->releaseTakeHold(take);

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

// An answer counts only for the configuration it was asked under, and the menu is rendered again
// only when a status changed.
TEST_F(ModelOperationTest, OpeningTheMenuRefreshesModelStatusesForTheCurrentConfigurationOnly) {
    auto coordinator = make();
    modelInventory->observation->featureStatuses = {{FeatureID::speechToText, ModelStatus::ready()}};
    coordinator->send(Event::menuOpened());
    Configuration edited;
    edited.windowSearch.enabled = true;
    coordinator->send(Event::configChanged(edited));
    modelInventory->answerAll();
    // The configuration changed after the question was asked, so the ready status in the answer is
    // discarded.
    EXPECT_TRUE(coordinator->modelStatuses().empty());

    coordinator->send(Event::menuOpened());
    // Counted after the menu has opened, so a render caused by the opening itself is not mistaken
    // for one caused by the answer.
    const auto renders = menu->renders.size();
    modelInventory->answerAll();
    EXPECT_EQ(coordinator->modelStatuses().at(FeatureID::speechToText), ModelStatus::ready());
    EXPECT_EQ(menu->renders.size(), renders + 1);

    // Nothing new: no render. Each opening reads afresh, never from the inventory's cache (a
    // model removed by hand a moment ago is not "ready").
    const auto invalidations = journal->count("inventory.invalidate");
    coordinator->send(Event::menuOpened());
    EXPECT_EQ(journal->count("inventory.invalidate"), invalidations + 1);
    const auto after = menu->renders.size();
    modelInventory->answerAll();
    EXPECT_EQ(menu->renders.size(), after);
}

TEST_F(ModelOperationTest, RevealingTheModelsDirectoryCreatesItFirst) {
    test::TempDir dir;
    // The folder does not exist yet, so finding it afterwards shows that the call created it.
    modelFiles->directory = dir.path() / "models";
    auto coordinator = make();
    coordinator->revealModelsDirectory();
    EXPECT_TRUE(std::filesystem::is_directory(modelFiles->directory));
    EXPECT_EQ(journal->count("desktop.open " + modelFiles->directory.string()), 1u);
}

}  // namespace
using namespace app_unit_CoordinatorModelOperationTests;
}  // namespace quorlane
