/*
 * Tests how a wrapper shares one speech engine among callers on several threads: which calls are
 * refused, which join a run already going, and which are put off until it ends. The scripted
 * engine counts the calls that reach it and runs handlers the tests replace, so what a caller was
 * told can be compared with what the engine was asked. To act in the middle of an operation, a
 * test starts it on another thread, waits for its handler to arrive at a gate, acts, then opens
 * the gate and collects the result. The registry's lease counts tie this to deletion of a model
 * family.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "FakeSpeechEngine.hpp"
#include "dictation/ManagedTranscriber.hpp"
#include "dictation/SpeechModelResourceRegistry.hpp"

namespace quorlane {
namespace dictation_ManagedTranscriberTests {

using test::eventually;
using test::Rendezvous;
using test::ScriptedEngine;
using test::ScriptedLiveEngine;
using Phase = ModelDownloadProgress::Phase;

// A report that carries a fraction and no other measure, so the tests can tell reports apart by
// that one number.
ModelDownloadProgress progress(double fraction) {
    return ModelDownloadProgress(Phase::downloading, fraction, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt);
}

// Collects the fractions a reporter receives, from any thread.
struct Observed {
    // Guards the fractions: reports come on the thread that runs the engine's handler while the
    // test reads from its own.
    std::mutex mutex;
    std::vector<double> fractions;
    // The reporter holds a plain pointer to this object, so the object must outlive any report
    // still to come. A report without a fraction is recorded as -1, which keeps it countable and
    // apart from real progress.
    ModelDownloadProgressReporter reporter() {
        return {[this](const ModelDownloadProgress& p) {
            std::lock_guard lock(mutex);
            fractions.push_back(p.fractionCompleted.value_or(-1));
        }};
    }
    // Returns a copy made under the lock, so the caller can compare it while further reports
    // arrive.
    std::vector<double> get() {
        std::lock_guard lock(mutex);
        return fractions;
    }
};

// Two samples at 16000 Hz last 0.000125 s, but the duration is given as 2.5. A result that says
// 2.5 therefore carries the clip's stated duration and not one worked out from its samples.
const CapturedAudio clip({0.1f, 0.2f}, 16000, 2.5);

// GoogleTest builds a new fixture for each test, so call counts and leases start from zero. The
// wrapper is made from the engine and the registry, so it has to stay declared after them: members
// are initialised in order of declaration.
class ManagedTranscriberTest : public ::testing::Test {
protected:
    std::shared_ptr<SpeechModelResourceRegistry> registry = std::make_shared<SpeechModelResourceRegistry>();
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>(SpeechToTextBackend::whisper);
    std::shared_ptr<ManagedTranscriber> managed = ManagedTranscriber::create(engine, registry);

    // Holds the engine's next transcription at a gate until the test opens it.
    std::shared_ptr<Rendezvous> holdTranscription() {
        // The earlier handler is kept and called after the gate, so the held transcription still
        // gives its scripted answer. The gate stays in the handler once opened and lets later
        // transcriptions through, which tests that transcribe again afterwards rely on. Both are
        // captured by value because these locals end with this call.
        auto gate = std::make_shared<Rendezvous>();
        auto previous = engine->onTranscribe;
        engine->onTranscribe = [gate, previous](const CapturedAudio& audio, std::stop_token stop) {
            gate->pass();
            return previous(audio, stop);
        };
        return gate;
    }
    // Unlike the transcription hold, this replaces the handler outright and reports no progress.
    // The answer is what the engine says once released; what the wrapper tells its callers may
    // differ, as when an unload came in meanwhile.
    std::shared_ptr<Rendezvous> holdPreparation(bool answer = true) {
        auto gate = std::make_shared<Rendezvous>();
        engine->onPrepare = [gate, answer](const ModelDownloadProgressReporter&) {
            gate->pass();
            return answer;
        };
        return gate;
    }
};

// True for the busy refusal alone: a result, a cancellation or an engine failure all give false,
// so a test cannot mistake one kind of refusal for another.
bool isBusy(const std::expected<SpeechTranscriptResult, SpeechEngineError>& r) {
    return !r && std::holds_alternative<DecoderBusyError>(r.error());
}

TEST_F(ManagedTranscriberTest, ConcurrentPreparationsShareOneRunAndItsProgress) {
    Rendezvous midway;
    ModelDownloadProgressReporter engineReporter;
    // The gate sits between the two reports: 0.1 goes out while only the first caller waits, 0.9
    // after the second has joined. The reporter is kept outside the handler so that it can be used
    // after the run is over.
    engine->onPrepare = [&](const ModelDownloadProgressReporter& reporter) {
        engineReporter = reporter;
        reporter.report(progress(0.1));
        midway.pass();
        reporter.report(progress(0.9));
        return true;
    };
    Observed first, second;
    // The async policy is needed: a deferred task would start only at get(), and the wait for its
    // arrival at the gate would not end.
    auto a = std::async(std::launch::async, [&] { return managed->prepare(first.reporter(), {}); });
    midway.waitForArrival();
    auto b = std::async(std::launch::async, [&] { return managed->prepare(second.reporter(), {}); });
    // Two observers mean that the second caller has joined the run. Opening the gate sooner could
    // let the run end first, and the second caller would then start one of its own, making two
    // engine calls where one is expected.
    ASSERT_TRUE(eventually([&] { return managed->preparationObserverCount() == 2; }));
    midway.open();

    EXPECT_TRUE(a.get());
    EXPECT_TRUE(b.get());
    EXPECT_EQ(engine->prepareCalls, 1);
    EXPECT_EQ(first.get(), (std::vector<double>{0.1, 0.9}));
    EXPECT_EQ(second.get(), (std::vector<double>{0.9}));  // only what came after it joined
    EXPECT_TRUE(managed->readiness().prepared);

    // A report that arrives after its preparation ended reaches nobody, even once a new one runs.
    engineReporter.report(progress(0.5));
    // This handler reports nothing itself, so a fraction seen by the third observer could come
    // only from the old reporter. That one is used twice: 0.5 with no run going and 0.6 while the
    // new run is held at the gate.
    auto gate = holdPreparation();
    Observed third;
    auto c = std::async(std::launch::async, [&] { return managed->prepare(third.reporter(), {}); });
    gate->waitForArrival();
    engineReporter.report(progress(0.6));
    gate->open();
    EXPECT_TRUE(c.get());
    EXPECT_EQ(first.get().size(), 2u);
    EXPECT_TRUE(third.get().empty());
}

TEST_F(ManagedTranscriberTest, ABusyEngineIsRefusedAtOnce) {
    auto gate = holdPreparation();
    auto preparing = std::async(std::launch::async, [&] { return managed->prepare({}); });
    gate->waitForArrival();

    // Both forms of transcription are tried while the preparation is held at the gate. They have
    // to return by themselves, since the gate opens only further down; a call that waited for the
    // engine would hang the test here.
    EXPECT_TRUE(isBusy(managed->transcribeResult(clip, {})));
    const auto text = managed->transcribe(clip, {});
    ASSERT_FALSE(text);
    EXPECT_EQ(describe(text.error()),
              "The speech engine is still finishing its previous operation. Try again shortly.");
    EXPECT_EQ(engine->transcribeCalls, 0);

    gate->open();
    EXPECT_TRUE(preparing.get());
    const auto result = managed->transcribeResult(clip, {});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->rawText, "heard");
    EXPECT_EQ(managed->transcribe(clip, {}).value(), "heard");

    // A preparation asked while a transcription holds the engine answers false without waiting,
    // and says so: the model is not at fault.
    auto held = holdTranscription();
    auto transcribing = std::async(std::launch::async, [&] { return managed->transcribeResult(clip, {}); });
    held->waitForArrival();
    std::vector<std::string> reasons;
    // The reporter is given no progress callback, only the one that receives a reason. Exactly one
    // reason is expected, and the engine's count stays at 1 from the earlier preparation because
    // the refused one does not reach it.
    EXPECT_FALSE(managed->prepare({{}, [&](const std::string& reason) { reasons.push_back(reason); }}, {}));
    EXPECT_EQ(reasons, std::vector<std::string>{std::string(ManagedTranscriber::busyReason)});
    EXPECT_EQ(engine->prepareCalls, 1);
    held->open();
    EXPECT_TRUE(transcribing.get());
}

TEST_F(ManagedTranscriberTest, UnloadDuringATranscriptionRunsWhenItEnds) {
    ASSERT_TRUE(managed->prepare({}));
    auto gate = holdTranscription();
    auto transcribing = std::async(std::launch::async, [&] { return managed->transcribeResult(clip, {}); });
    gate->waitForArrival();

    // Neither call may touch the engine while it transcribes. Two requests leave one unload
    // pending, so the count goes from 0 to 1 when the transcription ends, not to 2.
    managed->unload();
    managed->unload();
    EXPECT_EQ(engine->unloadCalls, 0);
    // Readiness answers while the engine is busy: the engine's facts, the wrapper's `prepared`.
    const auto busyReadiness = managed->readiness();
    EXPECT_EQ(busyReadiness.assets, SpeechEngineReadiness::Assets::present);
    EXPECT_EQ(busyReadiness.detail, "engine detail");
    // The wrapper stops calling itself prepared as soon as the unload is asked for, although the
    // engine has not yet been unloaded.
    EXPECT_FALSE(busyReadiness.prepared);

    gate->open();
    const auto result = transcribing.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->audioDuration, 2.5);
    EXPECT_EQ(engine->unloadCalls, 1);
    EXPECT_FALSE(managed->readiness().prepared);

    // Idle: an unload runs at once.
    managed->unload();
    // The count rises from 1 to 2: an idle wrapper passes the call on even though the model was
    // already unloaded.
    EXPECT_EQ(engine->unloadCalls, 2);
}

TEST_F(ManagedTranscriberTest, UnloadDuringAPreparationMakesItAnswerFalse) {
    // The engine will answer true here, so the false that both callers get comes from the wrapper:
    // the model is unloaded as the run ends, and a true would promise a model that is no longer
    // loaded.
    auto gate = holdPreparation(true);
    auto a = std::async(std::launch::async, [&] { return managed->prepare({}); });
    gate->waitForArrival();
    auto b = std::async(std::launch::async, [&] { return managed->prepare({}); });
    ASSERT_TRUE(eventually([&] { return managed->preparationObserverCount() == 2; }));
    managed->unload();
    gate->open();
    EXPECT_FALSE(a.get());
    EXPECT_FALSE(b.get());
    EXPECT_EQ(engine->unloadCalls, 1);
    EXPECT_FALSE(managed->readiness().prepared);
}

TEST_F(ManagedTranscriberTest, EngineErrorsPassThroughAndLeaveTheWrapperIdle) {
    ASSERT_TRUE(managed->prepare({}));
    engine->onTranscribe = [](const CapturedAudio&, std::stop_token) {
        return std::expected<SpeechTranscriptResult, SpeechEngineError>(
            std::unexpect, SpeechEngineFailure{"WhisperTranscriber", -1, "Whisper model base is not available"});
    };
    const auto failed = managed->transcribeResult(clip, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(std::get<SpeechEngineFailure>(failed.error()).domain, "WhisperTranscriber");
    EXPECT_TRUE(managed->readiness().prepared);  // unchanged by the failure
    // The lease has to be given back on the failure path too; one left behind would keep the
    // family from being deleted.
    EXPECT_EQ(registry->operationCount(), 0u);
    // A busy engine would answer false here, so true shows that the failed transcription gave up
    // its claim.
    EXPECT_TRUE(managed->prepare({}));  // idle again
}

TEST_F(ManagedTranscriberTest, CancellationNeverReportsSuccess) {
    // Cancelled before: neither the engine nor the registry is asked.
    std::stop_source cancelled;
    cancelled.request_stop();
    const auto before = managed->transcribeResult(clip, cancelled.get_token());
    ASSERT_FALSE(before);
    EXPECT_TRUE(isCancellation(before.error()));
    EXPECT_EQ(engine->transcribeCalls, 0);
    EXPECT_EQ(registry->rememberedResourceCount("whisper"), 0u);
    EXPECT_FALSE(managed->prepare(cancelled.get_token()));
    EXPECT_EQ(engine->prepareCalls, 0);

    // Cancelled during: the engine sees the token; a result it still produced is discarded.
    std::stop_source during;
    std::stop_token seen;
    auto gate = holdTranscription();
    auto previous = engine->onTranscribe;
    // Wraps the gated handler, so the token is noted after the gate opens. By then the stop has
    // been requested, and the engine still returns a result, which is the case the wrapper must
    // turn into a cancellation. The variable is read only after get(), when the handler has ended.
    engine->onTranscribe = [&, previous](const CapturedAudio& audio, std::stop_token stop) {
        auto result = previous(audio, stop);
        seen = stop;
        return result;
    };
    auto transcribing = std::async(std::launch::async, [&] { return managed->transcribeResult(clip, during.get_token()); });
    gate->waitForArrival();
    during.request_stop();
    gate->open();
    const auto after = transcribing.get();
    ASSERT_FALSE(after);
    EXPECT_TRUE(isCancellation(after.error()));
    EXPECT_TRUE(seen.stop_requested());
    EXPECT_TRUE(managed->transcribeResult(clip, {}));  // the engine was released
}

TEST_F(ManagedTranscriberTest, TheCallersStopReachesTheEnginesPreparation) {
    // The engine prepares until its token is stopped, as a download does, and answers false then.
    Rendezvous started;
    // With the gate already open, pass() records an arrival without blocking. Arrivals add up over
    // the test: 1 is the run of the lone caller, 2 the shared run.
    started.open();  // counts arrivals only
    std::stop_token engineStop;
    engine->onPrepare = [&](const ModelDownloadProgressReporter&) {
        // Stored before the arrival is recorded, so the test can look at the token once its wait
        // for that arrival returns.
        engineStop = engine->prepareStop;
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        started.pass();
        // The predicate is false on purpose: only a stop ends this wait, including one requested
        // before the wait began. If the callers' stop did not reach the engine's token, the run
        // would not end.
        cv.wait(lock, engineStop, [] { return false; });
        return false;
    };

    // Alone: the caller's stop ends the run.
    std::stop_source alone;
    auto a = std::async(std::launch::async, [&] { return managed->prepare(alone.get_token()); });
    started.waitForArrival(1);
    alone.request_stop();
    EXPECT_FALSE(a.get());
    EXPECT_TRUE(engineStop.stop_requested());

    // Shared: the run goes on while one waiting caller still wants it, and stops when the last does.
    std::stop_source first, second;
    auto b = std::async(std::launch::async, [&] { return managed->prepare(first.get_token()); });
    started.waitForArrival(2);
    auto c = std::async(std::launch::async, [&] { return managed->prepare(second.get_token()); });
    // Both callers must be counted before the first one stops. Otherwise the first could still be
    // the only one waiting, and its stop would rightly end the run.
    ASSERT_TRUE(eventually([&] { return managed->preparationObserverCount() == 2; }));
    first.request_stop();
    EXPECT_FALSE(engineStop.stop_requested());
    second.request_stop();
    EXPECT_FALSE(b.get());
    EXPECT_FALSE(c.get());
    EXPECT_TRUE(engineStop.stop_requested());
    // One run for the lone caller and one shared by the other two.
    EXPECT_EQ(engine->prepareCalls, 2);
}

TEST_F(ManagedTranscriberTest, OnlyDownloadableEnginesTakeLeases) {
    const std::vector<std::pair<SpeechToTextBackend, std::optional<std::string>>> cases{
        {SpeechToTextBackend::appleSpeechAnalyzer, std::nullopt}, {SpeechToTextBackend::localAPI, std::nullopt},
        {SpeechToTextBackend::remoteAPI, std::nullopt},           {SpeechToTextBackend::whisper, "whisper"},
        {SpeechToTextBackend::parakeet, "parakeet"},              {SpeechToTextBackend::nemotron, "nemotron"},
    };
    // A backend with no family key takes no lease, so its work neither holds back a deletion nor
    // is refused by one. Each case gets a registry of its own, which lets the counts be checked as
    // exact numbers.
    for (const auto& [backend, key] : cases) {
        SCOPED_TRACE(std::string(enumName(backend)));
        EXPECT_EQ(ManagedTranscriber::modelFamilyKey(backend), key);
        auto own = std::make_shared<SpeechModelResourceRegistry>();
        auto plain = std::make_shared<ScriptedEngine>(backend);
        auto wrapper = ManagedTranscriber::create(plain, own);
        auto gate = std::make_shared<Rendezvous>();
        plain->onPrepare = [gate](const auto&) {
            gate->pass();
            return true;
        };
        auto preparing = std::async(std::launch::async, [&] { return wrapper->prepare({}); });
        gate->waitForArrival();
        // Read while the preparation is held at the gate, because the lease lasts only as long as
        // the operation.
        EXPECT_EQ(own->operationCount(), key ? 1u : 0u);
        gate->open();
        EXPECT_TRUE(preparing.get());
        EXPECT_TRUE(wrapper->transcribeResult(clip, {}));
        wrapper->unload();
        EXPECT_EQ(own->operationCount(), 0u);
        // Remembering outlasts the lease: after a preparation and a transcription no operation is
        // left, but the wrapper is still known, once and not twice. For a backend without a key
        // the lookup falls back to "whisper", where nothing may have been entered.
        EXPECT_EQ(own->rememberedResourceCount(key.value_or("whisper")), key ? 1u : 0u);
    }
}

TEST_F(ManagedTranscriberTest, DeletionWaitsForOperationsThenRetiresTheFamily) {
    ASSERT_TRUE(managed->prepare({}));
    // A second engine of the same family, prepared so that the registry knows it too: a deletion
    // has to unload both, not just the one used last.
    auto sibling = std::make_shared<ScriptedEngine>(SpeechToTextBackend::whisper);
    auto siblingManaged = ManagedTranscriber::create(sibling, registry);
    ASSERT_TRUE(siblingManaged->prepare({}));
    auto parakeet = ManagedTranscriber::create(std::make_shared<ScriptedEngine>(SpeechToTextBackend::parakeet), registry);

    // Refused while a transcription holds a lease of the family.
    auto gate = holdTranscription();
    auto transcribing = std::async(std::launch::async, [&] { return managed->transcribeResult(clip, {}); });
    gate->waitForArrival();
    EXPECT_FALSE(registry->beginDeletion("whisper"));
    gate->open();
    ASSERT_TRUE(transcribing.get());

    // A granted deletion has already unloaded the family's remembered engines when it returns, so
    // the counts can be checked at once. They are exactly 1, which also shows that the refused
    // attempt above unloaded nothing.
    const auto token = registry->beginDeletion("whisper");
    ASSERT_TRUE(token);
    EXPECT_EQ(engine->unloadCalls, 1);
    EXPECT_EQ(sibling->unloadCalls, 1);
    EXPECT_FALSE(managed->readiness().prepared);
    EXPECT_FALSE(registry->beginDeletion("whisper"));  // one deletion at a time

    // While deleting, the family refuses work; other families go on.
    EXPECT_TRUE(isBusy(managed->transcribeResult(clip, {})));
    EXPECT_FALSE(managed->prepare({}));
    // An unload asked for during the deletion does not reach the engine a second time; the count
    // stays at 1.
    managed->unload();
    EXPECT_EQ(engine->unloadCalls, 1);
    EXPECT_TRUE(parakeet->transcribeResult(clip, {}));
    auto live = std::make_shared<ScriptedLiveEngine>(SpeechToTextBackend::whisper);
    // The scripted engine would open a session, so the null comes from the refused lease.
    EXPECT_EQ(ManagedTranscriber::create(live, registry)->preview({}, {}), nullptr);

    registry->endDeletion("whisper", UUID::random());  // a stale token changes nothing
    EXPECT_TRUE(isBusy(managed->transcribeResult(clip, {})));
    registry->endDeletion("whisper", *token);
    EXPECT_TRUE(managed->transcribeResult(clip, {}));
    // The deletion left the wrapper unprepared and the preparation asked for meanwhile was
    // refused, so it is the successful transcription just above that marks it prepared again.
    EXPECT_TRUE(managed->readiness().prepared);
}

// A download from the Models pane fetches the files only: the engine is neither loaded nor claimed
// (a take may transcribe meanwhile), and its family is held against deletion while the files arrive.
TEST_F(ManagedTranscriberTest, AFetchBringsTheFilesWithoutLoadingAndHoldsTheFamilyAgainstDeletion) {
    auto gate = std::make_shared<Rendezvous>();
    engine->onFetch = [gate](const ModelDownloadProgressReporter&) {
        gate->pass();
        return true;
    };
    auto fetching = std::async(std::launch::async, [&] { return managed->fetchModel({}, {}); });
    gate->waitForArrival();
    EXPECT_FALSE(registry->beginDeletion("whisper"));
    // This goes through while the fetch waits at its gate: the fetch holds a lease on the family
    // but not the engine itself. The transcription also leaves the wrapper prepared, which is why
    // the test unloads before it checks what a fetch does on its own.
    EXPECT_TRUE(managed->transcribeResult(clip, {})) << "a take is not refused while the files arrive";
    gate->open();
    EXPECT_TRUE(fetching.get());
    EXPECT_EQ(engine->fetchCalls, 1);
    EXPECT_EQ(engine->prepareCalls, 0) << "a fetch loads nothing";
    EXPECT_EQ(registry->operationCount(), 0u);
    // On its own, a fetch leaves the engine unloaded.
    managed->unload();
    EXPECT_TRUE(managed->fetchModel({}, {}));
    EXPECT_FALSE(managed->readiness().prepared);

    // A fetch asked while the family is being deleted brings nothing and says why.
    const auto deletion = registry->beginDeletion("whisper");
    ASSERT_TRUE(deletion);
    std::vector<std::string> reasons;
    EXPECT_FALSE(managed->fetchModel({{}, [&](const std::string& reason) { reasons.push_back(reason); }}, {}));
    // Still 2, from the two fetches that ran: the refused one did not reach the engine.
    EXPECT_EQ(engine->fetchCalls, 2);
    EXPECT_EQ(reasons.size(), 1u);
    registry->endDeletion("whisper", *deletion);
}

// A take that records holds its family as a transcription does: a deletion waits for its end, and
// says why; other families are not held.
TEST_F(ManagedTranscriberTest, ATakesHoldRefusesDeletionOfItsFamilyUntilReleased) {
    // The hold is given back with the value returned here. It stands apart from the leases of
    // single operations, so the family stays held between them, for as long as the take lasts.
    const auto hold = registry->holdForTake("whisper");
    EXPECT_TRUE(registry->heldByTake("whisper"));
    EXPECT_FALSE(registry->beginDeletion("whisper"));
    EXPECT_TRUE(managed->transcribeResult(clip, {})) << "the take's own work goes on";
    const auto parakeet = registry->beginDeletion("parakeet");
    EXPECT_TRUE(parakeet);
    registry->endDeletion("parakeet", *parakeet);
    registry->releaseTakeHold(hold);
    EXPECT_FALSE(registry->heldByTake("whisper"));
    EXPECT_TRUE(registry->beginDeletion("whisper"));
}

TEST_F(ManagedTranscriberTest, RegistryRemembersEnginesWeakly) {
    auto own = std::make_shared<SpeechModelResourceRegistry>();
    auto first = ManagedTranscriber::create(std::make_shared<ScriptedEngine>(), own);
    // Leasing one wrapper twice gives two different tokens and two operations, each released
    // separately, but a single remembered resource.
    const auto a = own->acquire("whisper", first);
    const auto b = own->acquire("whisper", first);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(own->rememberedResourceCount("whisper"), 1u);
    EXPECT_EQ(own->operationCount(), 2u);
    own->release(*a);
    own->release(*b);
    EXPECT_EQ(own->operationCount(), 0u);

    // A discarded engine is not retired and is pruned at the next lease of its key.
    auto discardedEngine = std::make_shared<ScriptedEngine>();
    {
        // The transcription takes a lease, which is how the registry comes to know this wrapper.
        // The wrapper ends with the block while the test keeps the engine, so its unload count can
        // still be read.
        auto discarded = ManagedTranscriber::create(discardedEngine, own);
        ASSERT_TRUE(discarded->transcribeResult(clip, {}));
    }
    // Still 2: an entry whose wrapper is gone counts until the next lease of the key clears it.
    EXPECT_EQ(own->rememberedResourceCount("whisper"), 2u);
    const auto deletion = own->beginDeletion("whisper");
    ASSERT_TRUE(deletion);
    EXPECT_EQ(discardedEngine->unloadCalls, 0);
    own->endDeletion("whisper", *deletion);
    // The deletion is ended first because a family being deleted refuses work, and this line uses
    // the lease without checking it. Taking the lease prunes the dead entry, so the count falls
    // from 2 to 1.
    own->release(*own->acquire("whisper", first));
    EXPECT_EQ(own->rememberedResourceCount("whisper"), 1u);
}

TEST_F(ManagedTranscriberTest, WrappingKeepsLivePartialsVisible) {
    auto wrappedLive = ManagedTranscriber::wrapping(std::make_shared<ScriptedLiveEngine>());
    EXPECT_NE(dynamic_cast<LivePartialTranscribing*>(wrappedLive.get()), nullptr);
    EXPECT_EQ(wrappedLive->backend(), SpeechToTextBackend::nemotron);
    auto wrappedPlain = ManagedTranscriber::wrapping(std::make_shared<ScriptedEngine>());
    // Live support is found by a cast, so the wrapper may show that interface only when its engine
    // has it. If a plain engine were wrapped in the live kind, callers would expect partials it
    // cannot give.
    EXPECT_EQ(dynamic_cast<LivePartialTranscribing*>(wrappedPlain.get()), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<ManagedTranscriber>(wrappedPlain), nullptr);
}

TEST_F(ManagedTranscriberTest, APreviewHoldsTheEngineUntilClosed) {
    auto live = std::make_shared<ScriptedLiveEngine>(SpeechToTextBackend::nemotron);
    auto resource = ManagedTranscriber::create(live, registry);
    auto session = resource->preview({}, {});
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(resource->preview({}, {}), nullptr);  // one preview at a time
    EXPECT_TRUE(isBusy(resource->transcribeResult(clip, {})));
    // The open preview holds one lease for its whole life; the refused second preview and the
    // refused transcription left none behind.
    EXPECT_EQ(registry->operationCount(), 1u);

    // A chunk that arrives while the previous one is still being appended is dropped.
    auto appendGate = std::make_shared<Rendezvous>();
    live->nextSession->appendGate = appendGate;
    const CapturedAudioChunk first{{0.1f}, 16000}, second{{0.2f}, 16000};
    auto appending = std::async(std::launch::async, [&] { session->append(first); });
    appendGate->waitForArrival();
    // Returns without waiting although the first append is still at the gate; the check below
    // finds the first chunk alone. Blocking here would hang the test, since the gate opens later
    // on this same thread.
    session->append(second);
    // Closing waits for the append in flight.
    auto closing = std::async(std::launch::async, [&] { session->finish(); });
    appendGate->open();
    appending.get();
    closing.get();
    EXPECT_EQ(live->nextSession->appended(), std::vector<CapturedAudioChunk>{first});
    EXPECT_EQ(live->nextSession->finishCalls(), 1);
    EXPECT_EQ(live->nextSession->cancelCalls(), 0);
    EXPECT_EQ(registry->operationCount(), 0u);

    // After closing: appends do nothing, and a second close frees nothing that another holds.
    session->append(second);
    EXPECT_EQ(live->nextSession->appended().size(), 1u);
    auto held = std::make_shared<Rendezvous>();
    live->scripted().onTranscribe = [held](const CapturedAudio& audio, std::stop_token) {
        held->pass();
        return std::expected<SpeechTranscriptResult, SpeechEngineError>(
            SpeechTranscriptResult{"x", SpeechToTextBackend::nemotron, audio.duration, {}, {}});
    };
    auto transcribing = std::async(std::launch::async, [&] { return resource->transcribeResult(clip, {}); });
    held->waitForArrival();
    // The engine is now claimed by the transcription, not by this closed preview. If the late
    // cancel released the claim again, the next call would be let in beside the running one
    // instead of being refused.
    session->cancel();
    EXPECT_EQ(live->nextSession->cancelCalls(), 0);
    EXPECT_TRUE(isBusy(resource->transcribeResult(clip, {})));
    held->open();
    EXPECT_TRUE(transcribing.get());

    // An abandoned preview frees the engine.
    auto abandoned = resource->preview({}, {});
    ASSERT_NE(abandoned, nullptr);
    // Dropping the last reference closes the preview with neither finish nor cancel called; the
    // transcription that follows would otherwise be refused as busy.
    abandoned.reset();
    EXPECT_TRUE(resource->transcribeResult(clip, {}));

    // An engine without live partials, or that opens no session, gives no preview.
    EXPECT_EQ(managed->preview({}, {}), nullptr);
    live->nextSession = nullptr;
    // The engine is asked but opens no session, so the wrapper must give back the claim it took
    // for the preview. The transcription below succeeds only if it did.
    EXPECT_EQ(resource->preview({}, {}), nullptr);
    EXPECT_TRUE(resource->transcribeResult(clip, {}));
}

}  // namespace
using namespace dictation_ManagedTranscriberTests;
}  // namespace quorlane
