/*
 * Exercises the runner that starts and cancels generations, the model of the settings, the review
 * and the Lab. A generation runs on a worker thread inside the scripted processor, which records
 * the call and blocks until its gate opens; the reply then arrives when the test drains the main
 * thread. Tests therefore start a run, wait for its call, change something in between and deliver,
 * in that order, which makes the overlap of edits, cancels and late replies repeatable. The
 * processor's call list is shared between threads and guarded by its mutex.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "net/CurlHTTPTransport.hpp"
#include "rewrite/TranscriptGenerationLifecycle.hpp"
#include "rewrite/TranscriptProcessingConfigurationModel.hpp"
#include "rewrite/TranscriptProcessingReviewModel.hpp"
#include "rewrite/TranscriptRewriteLabModel.hpp"
#include "rewrite/TranscriptRewritePresetLibrary.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/TestMainThread.hpp"

namespace quorlane {
namespace rewrite_TranscriptRewritePanelModelTests {

using Backend = TranscriptProcessingConfiguration::Backend;
using Kind = TranscriptGenerationPhase::Kind;

// A post-processor whose every call waits until the test releases it, then answers
// "rewrite <n>" with the status changed.
struct ScriptedProcessor final : TranscriptPostProcessor {
    // Shared by the worker, which fills it and waits on the gate, and the test, which reads it and
    // opens the gate; the shared_ptr keeps it alive for whichever finishes last.
    struct Call {
        std::string transcript;
        TranscriptProcessingConfiguration configuration;
        std::optional<std::string> instruction;
        test::Gate release;
        std::atomic<bool> sawStop{false};
    };

    ScriptedProcessor() : TranscriptPostProcessor(noInferenceTransport, std::make_shared<CurlHTTPTransport>()) {}

    TracedTranscriptProcessingResult tracedProposal(const std::string& transcript,
                                                    const TranscriptProcessingConfiguration& configuration,
                                                    const std::optional<std::string>& runInstruction,
                                                    std::stop_token stop) override {
        // The inputs are stored before the call is published under the lock, so a test that gets
        // it from waitForCall can read them without locking.
        auto call = std::make_shared<Call>();
        call->transcript = transcript;
        call->configuration = configuration;
        call->instruction = runInstruction;
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex);
            calls.push_back(call);
            // Taken after the push, the size is a number counted from 1: the first call answers
            // "rewrite 1" and is the one waitForCall(1) returns.
            index = calls.size();
        }
        // Waiting happens outside the lock; holding it would block further calls as well as
        // waitForCall and callCount.
        call->release.wait();
        // Read after the gate opens, so it includes a stop requested while the call was waiting.
        // The answer is returned even then, which leaves it to the caller to drop it.
        call->sawStop = stop.stop_requested();
        TracedTranscriptProcessingResult traced;
        traced.result = {transcript, "rewrite " + std::to_string(index), TranscriptProcessingStatus::changed(), "Test"};
        traced.trace.request.systemPrompt = "system " + std::to_string(index);
        traced.trace.request.userText = "user " + std::to_string(index);
        traced.trace.backendLabel = "Test";
        traced.trace.elapsed = 0.25;
        return traced;
    }

    // count starts at 1, since the lookup uses count - 1. The loop polls 2000 times with 5 ms
    // pauses, about 10 seconds, and then gives nullptr; the lock is released before each pause so
    // that the worker can add its call.
    std::shared_ptr<Call> waitForCall(std::size_t count) {
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard lock(mutex);
                if (calls.size() >= count) return calls[count - 1];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return nullptr;
    }
    std::size_t callCount() {
        std::lock_guard lock(mutex);
        return calls.size();
    }

    std::mutex mutex;
    std::vector<std::shared_ptr<Call>> calls;
};

// The API key stays empty: an https URL and a model name are enough for the remote backend to be
// ready.
TranscriptProcessingConfiguration remoteReady() {
    TranscriptProcessingConfiguration configuration;
    configuration.enabled = true;
    configuration.backend = Backend::remoteAPI;
    configuration.api = {"https://api.example.com/v1", "", "gpt-test"};
    return configuration;
}

TextModelSpec model(std::string repoID) { return {repoID, "Model " + repoID, 1, true, std::nullopt}; }

struct Fixture : ::testing::Test {
    std::shared_ptr<TestMainThread> main = std::make_shared<TestMainThread>();
    std::shared_ptr<ScriptedProcessor> processor = std::make_shared<ScriptedProcessor>();

    // Releases a call and runs its delivery on the main thread.
    void deliver(const std::shared_ptr<ScriptedProcessor::Call>& call) {
        // The gate has to open first: the reply to be drained cannot be posted while the call is
        // still blocked.
        call->release.open();
        main->drainWaiting(5000);
    }
};

// ---- The runner ----

using LifecycleTests = Fixture;

TEST_F(LifecycleTests, OnlyTheNewestRequestIsDeliveredEvenWhenAnOlderOneFinishesLast) {
    TranscriptGenerationLifecycle lifecycle(main);
    std::vector<std::string> received;
    auto operation = [this](std::stop_token stop) { return processor->tracedProposal("t", {}, {}, stop); };
    lifecycle.start(operation, [&](TracedTranscriptProcessingResult r) { received.push_back(r.result.output); });
    auto first = processor->waitForCall(1);
    // Starting again replaces the first request, which is asked to stop but stays blocked at its
    // gate. Delivering the second before the first makes the outdated reply arrive last.
    lifecycle.start(operation, [&](TracedTranscriptProcessingResult r) { received.push_back(r.result.output); });
    auto second = processor->waitForCall(2);
    deliver(second);
    deliver(first);
    main->drainWaiting(200);
    EXPECT_EQ(received, std::vector<std::string>{"rewrite 2"});
    EXPECT_TRUE(first->sawStop);
    EXPECT_FALSE(lifecycle.isRunning());
}

TEST_F(LifecycleTests, CancelAndReleaseDropTheResult) {
    bool received = false;
    auto operation = [this](std::stop_token stop) { return processor->tracedProposal("t", {}, {}, stop); };
    {
        TranscriptGenerationLifecycle lifecycle(main);
        lifecycle.start(operation, [&](auto) { received = true; });
        auto call = processor->waitForCall(1);
        // Cancelling ends the run for the lifecycle at once, though the worker is still held at
        // its gate. The reply released afterwards must be dropped, and the same lifecycle can
        // start again.
        lifecycle.cancel();
        EXPECT_FALSE(lifecycle.isRunning());
        deliver(call);
        lifecycle.start(operation, [&](auto) { received = true; });
        call = processor->waitForCall(2);
        // Released below, after the lifecycle is gone.
        call->release.open();
    }
    main->drainWaiting(500);
    EXPECT_FALSE(received);

    TranscriptGenerationLifecycle idle(main);
    const auto before = idle.currentGeneration();
    // Even with nothing running, a cancel moves the generation on by one.
    idle.cancel();
    EXPECT_EQ(idle.currentGeneration(), before + 1);
}

TEST_F(LifecycleTests, ReleasingItStopsTheRunningRewriteAndWaitsForIt) {
    std::atomic<bool> started{false};
    std::atomic<bool> sawStop{false};
    std::atomic<bool> returned{false};
    {
        TranscriptGenerationLifecycle lifecycle(main);
        lifecycle.start(
            [&](std::stop_token stop) {
                started = true;
                // The loop is bounded at about 2 seconds, so a stop that does not come fails the
                // check on sawStop instead of hanging the test.
                for (int i = 0; i < 1000 && !stop.stop_requested(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                sawStop = stop.stop_requested();
                // Still busy for a while after the stop: the release waits for it.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                returned = true;
                return TracedTranscriptProcessingResult{};
            },
            [](auto) {});
        // The operation must have begun before the scope ends, otherwise the release would not
        // meet a running rewrite.
        for (int i = 0; i < 1000 && !started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(started);
    }
    EXPECT_TRUE(sawStop);
    EXPECT_TRUE(returned);
}

// ---- The configuration model ----

TEST(TranscriptProcessingConfigurationModelTests, ReadinessAndMessagesByBackend) {
    struct Case {
        Backend backend;
        std::string baseURL;
        std::string modelName;
        std::vector<TextModelSpec> downloaded;
        bool ready;
        std::optional<std::string> message;
    };
    const std::string loopback = "Configure a loopback API URL and model in Settings → Dictation.";
    const std::string secure = "Configure a secure API URL and model in Settings → Dictation.";
    // A local API needs a loopback host and a model name. A remote API on another host needs
    // https, while plain http is accepted for 127.0.0.1. On-device readiness depends on the
    // downloaded list, which is empty here. A message is expected exactly when the row is not
    // ready.
    const std::vector<Case> cases{
        {Backend::localAPI, "https://localhost:8080/v1", "m", {}, true, std::nullopt},
        {Backend::localAPI, "https://example.com/v1", "m", {}, false, loopback},
        {Backend::localAPI, "http://127.0.0.1:8080/v1", "", {}, false, loopback},
        {Backend::remoteAPI, "http://example.com/v1", "m", {}, false, secure},
        {Backend::remoteAPI, "http://127.0.0.1/v1", "m", {}, true, std::nullopt},
        {Backend::remoteAPI, "https://api.example.com/v1", "m", {}, true, std::nullopt},
        {Backend::mlx, "", "", {},
         false, "No on-device evaluator is downloaded. Download one in Settings → Models."},
    };
    for (const auto& c : cases) {
        TranscriptProcessingConfiguration configuration;
        configuration.backend = c.backend;
        configuration.api = {c.baseURL, "", c.modelName};
        TranscriptProcessingConfigurationModel model(configuration, c.downloaded);
        EXPECT_EQ(model.evaluatorIsReady(), c.ready) << c.baseURL;
        EXPECT_EQ(model.evaluatorReadinessMessage(), c.message) << c.baseURL;
    }
}

TEST(TranscriptProcessingConfigurationModelTests, OnDeviceChoiceFollowsTheDownloadedModels) {
    TranscriptProcessingConfiguration configuration;
    configuration.backend = Backend::mlx;
    configuration.modelID = "a";
    // "a" is not among the downloaded models, so the constructor moves to the first one, "b". With
    // an endpoint as backend, below, the id is left alone even though "a" is missing there too.
    TranscriptProcessingConfigurationModel picked(configuration, {model("b"), model("c")});
    EXPECT_EQ(picked.configuration().modelID, "b");
    EXPECT_TRUE(picked.evaluatorIsReady());

    configuration.backend = Backend::localAPI;
    TranscriptProcessingConfigurationModel local(configuration, {model("b")});
    EXPECT_EQ(local.configuration().modelID, "a");

    // Leaving the on-device model for an endpoint keeps its id; choosing it again sets both.
    int reports = 0;
    // Set after construction, so the id correction made there is not counted. The three reports
    // are the two setEvaluator calls and the unchanged set.
    picked.onChange = [&](const TranscriptProcessingConfiguration&) { ++reports; };
    picked.setEvaluator(TranscriptProcessingEvaluator::localAPI());
    EXPECT_EQ(picked.configuration().backend, Backend::localAPI);
    EXPECT_EQ(picked.configuration().modelID, "b");
    picked.setEvaluator(TranscriptProcessingEvaluator::mlx("c"));
    EXPECT_EQ(picked.evaluator(), TranscriptProcessingEvaluator::mlx("c"));
    // An unchanged value is still published and reported.
    picked.set(&TranscriptProcessingConfiguration::enabled, picked.configuration().enabled);
    EXPECT_EQ(reports, 3);
}

TEST(TranscriptProcessingConfigurationModelTests, PickerEntriesAndRestoredPrompts) {
    TranscriptProcessingConfiguration configuration;
    // A model name of blanks counts as not configured. The four entries are the on-device line, a
    // divider, the local API and the remote API, in that order.
    configuration.api.model = "   ";
    TranscriptProcessingConfigurationModel empty(configuration, {});
    auto entries = empty.pickerEntries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].title, "On-device — no downloaded models");
    EXPECT_FALSE(entries[0].enabled);
    EXPECT_TRUE(entries[1].divider);
    EXPECT_EQ(entries[3].title, "Remote API — not configured");

    configuration.api.model = " qwen ";
    configuration.systemPrompt = "mine";
    configuration.selectedPresetID = "rewrite.user.x";
    TranscriptProcessingConfigurationModel two(configuration, {model("b")});
    EXPECT_EQ(two.pickerEntries()[0].title, "On-device — Model b");
    EXPECT_EQ(two.pickerEntries()[2].title, "Local API — qwen");
    int reports = 0;
    two.onChange = [&](const TranscriptProcessingConfiguration&) { ++reports; };
    // Restoring replaces both prompts and the selected id, yet it is reported as one change.
    two.restoreDefaultPrompts();
    const auto& preset = TranscriptRewritePresetLibrary::defaultPreset();
    EXPECT_EQ(two.configuration().systemPrompt, preset.systemPrompt);
    EXPECT_EQ(two.configuration().userPromptTemplate, preset.userPromptTemplate);
    EXPECT_EQ(two.configuration().selectedPresetID, preset.id);
    EXPECT_EQ(reports, 1);
}

// ---- The review ----

using ReviewModelTests = Fixture;

TEST_F(ReviewModelTests, DisabledOrNotReadyNeverSendsARequest) {
    auto configuration = remoteReady();
    configuration.enabled = false;
    auto disabled = TranscriptProcessingReviewModel::make("hello", configuration, {}, processor, main);
    // With the rewrite off, generate() leaves the state idle. finish() still hands over the text,
    // and as nothing has run the proposal is the transcript itself.
    disabled->generate();
    EXPECT_EQ(disabled->state(), TranscriptGenerationPhase::idle());
    EXPECT_FALSE(disabled->generateEnabled());
    std::optional<TranscriptProcessingReviewOutcome> outcome;
    disabled->onFinish = [&](auto result) { outcome = result; };
    disabled->finish(disabled->proposedText());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->text, "hello");

    configuration = remoteReady();
    configuration.api.baseURL = "http://example.com/v1";
    auto unready = TranscriptProcessingReviewModel::make("hello", configuration, {}, processor, main);
    // Plain http to a remote host is not ready, so generate() settles on an unavailable result
    // without calling the processor. That result is enough to turn the title into "Regenerate",
    // although the button stays disabled.
    unready->generate();
    EXPECT_EQ(unready->state(), TranscriptGenerationPhase::result(TranscriptProcessingStatus::unavailable()));
    EXPECT_EQ(unready->generateButtonTitle(), "Regenerate");
    EXPECT_FALSE(unready->generateEnabled());
    EXPECT_EQ(processor->callCount(), 0u);
}

TEST_F(ReviewModelTests, EditsDuringARunFollowTheirRules) {
    auto review = TranscriptProcessingReviewModel::make("hello", remoteReady(), {}, processor, main);
    review->setInstruction("  \n ");
    review->generate();
    auto first = processor->waitForCall(1);
    ASSERT_TRUE(first);
    // A blank instruction is trimmed and passed as an empty string, not as an absent one; the Lab
    // passes none at all.
    EXPECT_EQ(first->instruction, std::optional<std::string>(""));
    EXPECT_EQ(review->generateButtonTitle(), "Stop generation");
    EXPECT_FALSE(review->acceptEnabled());

    // A proposal edit keeps the run, whose output later replaces the edit.
    review->setProposedText("my edit");
    EXPECT_EQ(review->state().kind, Kind::running);
    deliver(first);
    EXPECT_EQ(review->proposedText(), "rewrite 1");
    EXPECT_EQ(review->state(), TranscriptGenerationPhase::result(TranscriptProcessingStatus::changed()));

    // An instruction edit voids the run and keeps the proposal.
    review->generate();
    auto second = processor->waitForCall(2);
    review->setInstruction("shorter");
    EXPECT_EQ(review->state(), TranscriptGenerationPhase::idle());
    deliver(second);
    EXPECT_EQ(review->proposedText(), "rewrite 1");

    // Stop generation shows cancelled; the late reply changes nothing.
    review->generate();
    auto third = processor->waitForCall(3);
    EXPECT_EQ(third->instruction, std::optional<std::string>("shorter"));
    // A rerun starts from the original transcript, not from the current proposal "rewrite 1".
    EXPECT_EQ(third->transcript, "hello");
    review->cancelGeneration();
    deliver(third);
    EXPECT_EQ(review->state(), TranscriptGenerationPhase::result(TranscriptProcessingStatus::cancelled()));
    EXPECT_EQ(review->proposedText(), "rewrite 1");

    // Editing after a result returns to idle.
    review->setProposedText("x");
    EXPECT_EQ(review->state(), TranscriptGenerationPhase::idle());
}

TEST_F(ReviewModelTests, DisableAndUseOriginalHandsBackTheTranscriptWithTheRewriteOff) {
    auto review = TranscriptProcessingReviewModel::make("hello", remoteReady(), {}, processor, main);
    std::vector<std::optional<TranscriptProcessingReviewOutcome>> outcomes;
    review->onFinish = [&](auto outcome) { outcomes.push_back(outcome); };
    review->setProposedText("changed");
    // The edited proposal "changed" is ignored in favour of the transcript. An empty outcome
    // stands for a cancelled review, and onFinish runs for both calls, which gives two entries.
    review->disableAndUseOriginal();
    review->cancelReview();
    ASSERT_EQ(outcomes.size(), 2u);
    ASSERT_TRUE(outcomes[0]);
    EXPECT_EQ(outcomes[0]->text, "hello");
    EXPECT_FALSE(outcomes[0]->configuration.enabled);
    EXPECT_EQ(outcomes[0]->configuration, outcomes[0]->configuration.validated());
    EXPECT_FALSE(outcomes[1]);
    EXPECT_EQ(review->activeModelName(), "gpt-test");
}

// ---- The Lab ----

using LabModelTests = Fixture;

TEST_F(LabModelTests, RunsShowTheirTraceAndEditsAbandonThem) {
    std::string sample(TranscriptRewriteLabModel::sampleSource);
    auto lab = TranscriptRewriteLabModel::make(sample, remoteReady(), {}, processor, main);
    EXPECT_EQ(lab->proposal(), sample);
    EXPECT_EQ(lab->statusText(), "Ready");
    EXPECT_EQ(lab->runButtonTitle(), "Run rewrite");

    lab->run();
    auto first = processor->waitForCall(1);
    EXPECT_FALSE(first->instruction);
    EXPECT_EQ(lab->runButtonTitle(), "Cancel run");
    deliver(first);
    ASSERT_TRUE(lab->trace());
    EXPECT_EQ(lab->proposal(), "rewrite 1");
    EXPECT_EQ(lab->runButtonTitle(), "Run again");
    EXPECT_EQ(TranscriptRewriteLabModel::traceHeader(*lab->trace(), [](double) { return std::string("0.250"); }),
              "Test · 0.250 s");
    // The scripted trace fills in a system prompt and a user text, and two parts come out. It sets
    // no raw response, so asking for that part gives a notice instead of an empty text.
    EXPECT_EQ(TranscriptRewriteLabModel::requestParts(*lab->trace()).size(), 2u);
    EXPECT_EQ(TranscriptRewriteLabModel::requestText(*lab->trace(), TranscriptRewriteLabModel::RequestPart::raw),
              "No raw response was captured.");

    // Typing in the source during a run abandons it.
    lab->run();
    auto second = processor->waitForCall(2);
    // After this edit the earlier trace is gone too, while the proposal of the first run stays on
    // show.
    lab->setSource("new text");
    deliver(second);
    EXPECT_EQ(lab->state(), TranscriptGenerationPhase::idle());
    EXPECT_FALSE(lab->trace());
    EXPECT_EQ(lab->proposal(), "rewrite 1");

    // A blank source enables the button but runs nothing; an empty one disables it.
    lab->setSource("   ");
    EXPECT_TRUE(lab->runEnabled());
    lab->run();
    lab->setSource("");
    EXPECT_FALSE(lab->runEnabled());
    lab->setProposal("");
    EXPECT_FALSE(lab->copyEnabled());
    // The two calls came from the first two runs, so the run on a blank source added none.
    EXPECT_EQ(processor->callCount(), 2u);
}

TEST_F(LabModelTests, OnlyAChangedPresetLibraryLeavesTheLab) {
    std::vector<std::vector<TranscriptRewritePreset>> saved;
    auto lab = TranscriptRewriteLabModel::make("text", remoteReady(), {}, processor, main,
                                               [&](const auto& presets) { saved.push_back(presets); });
    // Editing a prompt changes the configuration but leaves the preset list as it was, so the save
    // callback stays silent. Adding a preset below does change the list, and the callback then
    // receives all of it.
    lab->controls().set(&TranscriptProcessingConfiguration::systemPrompt, std::string("edited"));
    EXPECT_TRUE(saved.empty());
    auto changed = lab->controls().configuration();
    changed.userPromptPresets.push_back({"rewrite.user.1", "Mine", "", TranscriptRewritePresetCategory::custom,
                                         TranscriptRewriteIntensity::light, "s", "{{transcript}}", false});
    lab->controls().assign(changed);
    lab->controls().report();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].size(), 1u);

    lab->run();
    auto call = processor->waitForCall(1);
    // Cancelling the run shows a cancelled status, unlike a source edit, which returns to idle; in
    // both cases the late reply leaves no trace.
    lab->cancelRun();
    deliver(call);
    EXPECT_EQ(lab->state(), TranscriptGenerationPhase::result(TranscriptProcessingStatus::cancelled()));
    EXPECT_FALSE(lab->trace());
}

}  // namespace rewrite_TranscriptRewritePanelModelTests
using namespace rewrite_TranscriptRewritePanelModelTests;
}  // namespace quorlane
