// The window-search runtime's descriptions, describer model status and idle sweep, on fakes:
// background and blocking descriptions, windows that close or change meanwhile, describer
// errors and time-outs, cancellation, and the model's unloading.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "WindowSearchFixtures.hpp"
#include "base/MaintenanceTickHub.hpp"
#include "base/PngCodec.hpp"
#include "search/HashedNgramEmbedding.hpp"
#include "search/TabEnumerating.hpp"
#include "search/TextRecognizing.hpp"
#include "search/WindowCapturing.hpp"
#include "search/WindowDescribing.hpp"
#include "search/WindowEnumerating.hpp"
#include "search/WindowFocusing.hpp"
#include "search/WindowSearchRuntime.hpp"
#include "support/ManualClock.hpp"

namespace quorlane {
namespace search_WindowSearchEnrichmentTests {

using test::window;
using Backend = WindowSearchConfiguration::DescribeBackend;
using Kind = WindowSearchEvent::Kind;

// Waits for work on the runtime's own threads. That work runs in real time even though the
// runtime's timing comes from a manual clock, so the limit uses the steady clock. The predicate is
// polled without any lock held and has to take the locks it needs.
template <class Predicate>
bool eventually(Predicate predicate) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One fake plays four roles: listing windows, capturing them, reading their text and raising them.
// The capture carries the window along, which is how the text step knows which window it is
// reading.
struct Desktop final : WindowEnumerating, WindowCapturing, TextRecognizing, WindowFocusing {
    std::mutex mutex;
    std::vector<WindowInfo> listed;

    std::vector<WindowInfo> windows() override {
        std::lock_guard lock(mutex);
        return listed;
    }
    std::expected<CapturedImage, CaptureError> snapshot(const WindowInfo& w, std::stop_token) override {
        // A 2 by 2 image at four bytes per pixel needs 16 bytes, which is the size of the buffer.
        RgbaImage pixels{2, 2, std::vector<std::uint8_t>(16, 255)};
        return CapturedImage{CapturedImage::ImageHandle::png(*encodePng(pixels)), 1, w, {}, std::nullopt};
    }
    // The text depends on the window ID alone, so reading a window again yields the same text and
    // lets the tests tell a new reading from a real change.
    std::vector<std::string> recognizeText(const CapturedImage& image, std::stop_token) override {
        return {"text of window " + std::to_string(image.windowRef.windowID)};
    }
    bool raise(const WindowInfo&) override { return true; }
    // Swaps the listing under the lock that windows() takes, so a search running on another thread
    // sees either the old list or the new one.
    void list(std::vector<WindowInfo> windows) {
        std::lock_guard lock(mutex);
        listed = std::move(windows);
    }
};

// A model describer whose answers the test scripts per window; a held window waits for release.
struct ScriptedDescriber final : WindowDescribing {
    // The methods below share this lock for the script and the records, because the runtime calls
    // the describer from other threads than the test's. The availability flag is atomic and is
    // read without it.
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::uint32_t, std::string> answers;  // absent: an error
    std::set<std::uint32_t> held;
    std::vector<std::uint32_t> asked;
    std::vector<std::pair<ModelLifecyclePolicy, WallTime>> sweeps;
    std::atomic<bool> available{true};

    std::string label() const override { return "mlx"; }
    bool prepare(std::stop_token) override { return true; }
    bool isAvailable() override { return available; }
    // Ignores the stop token, so a held window keeps its caller waiting until release() is called,
    // even after the runtime has been stopped. This lets the tests show that the runtime does not
    // depend on the describer to give way.
    std::expected<WindowDescription, WindowDescribeError> describe(const CapturedImage& image, const std::string&,
                                                                   std::stop_token) override {
        const auto id = image.windowRef.windowID;
        std::unique_lock lock(mutex);
        // Recorded before the wait, so once askedCount() rises the test knows that the description
        // is in flight.
        asked.push_back(id);
        changed.notify_all();
        // Waiting gives up the lock, so release(), askedCount() and idleSweep() can still run
        // while a window is held.
        changed.wait(lock, [&] { return !held.contains(id); });
        const auto answer = answers.find(id);
        if (answer == answers.end()) return std::unexpected(WindowDescribeError{"model crashed"});
        return WindowDescription{answer->second, 0.75};
    }
    void idleSweep(const ModelLifecyclePolicy& policy, WallTime now) override {
        std::lock_guard lock(mutex);
        sweeps.emplace_back(policy, now);
    }
    void release(std::uint32_t id) {
        {
            std::lock_guard lock(mutex);
            held.erase(id);
        }
        changed.notify_all();
    }
    std::size_t askedCount() {
        std::lock_guard lock(mutex);
        return asked.size();
    }
    // Returns a copy, so the test can look at the elements after the lock has been given up.
    std::vector<std::pair<ModelLifecyclePolicy, WallTime>> sweepsSoFar() {
        std::lock_guard lock(mutex);
        return sweeps;
    }
};

// Repeating maintenance ticks that come only when the test advances the manual clock.
MaintenanceTickHub::SchedulerFunction manualTicks(const std::shared_ptr<ManualClock>& clock) {
    // Builds a scheduler for the hub. Each call starts one repeating timer on the manual clock and
    // returns the function that cancels it.
    return [clock](double cadence, MaintenanceTickHub::TickHandler tick) -> MaintenanceTickHub::CancelTimer {
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        // The timer function has to schedule itself again, so it lives in a shared pointer and
        // refers to itself through a weak one. A strong reference would form a cycle and never be
        // freed.
        auto arm = std::make_shared<std::function<void()>>();
        *arm = [clock, cadence, tick, cancelled, weakArm = std::weak_ptr(arm)] {
            // The cadence arrives in seconds as a double and the clock takes nanoseconds, so 60
            // becomes 60,000,000,000.
            clock->schedule(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(cadence)),
                            [clock, tick, cancelled, weakArm] {
                                // The callback is not removed from the clock on cancelling. It
                                // still comes due, finds the flag set, and returns without a tick
                                // or a new timer.
                                if (*cancelled) return;
                                tick(clock->wallNow());
                                // Armed again only after the tick has run, one cadence from the
                                // clock's present time.
                                if (auto again = weakArm.lock()) (*again)();
                            });
        };
        (*arm)();
        // Also holds the strong reference that keeps the timer repeating. If the hub dropped this
        // function without calling it, the next tick would still come but would find nothing to
        // arm again.
        return [cancelled, arm] { *cancelled = true; };
    };
}

// Holds the fakes, the configuration and the recorded events for each test. A test adjusts config
// and the fakes first, then calls makeRuntime(), starts the runtime and searches.
class WindowSearchEnrichmentTest : public ::testing::Test {
protected:
    // Three windows, each with a description whose words do not occur in its title or recognized
    // text, so a search hit can be traced to the description. Descriptions run in the background
    // unless a test turns on blocking.
    void SetUp() override {
        desktop->listed = {window(1, "Editor", "notes.txt"), window(2, "Browser", "News"), window(3, "Mail", "Inbox")};
        describer->answers = {{1, "a sales pipeline diagram"}, {2, "a weather map of Norway"}, {3, "an invoice from Acme"}};
        config.describeBackend = Backend::onDeviceVLM;
        config.observability = WindowSearchConfiguration::ObservabilityTier::picker;
        config.describeBlocking = false;
    }
    void TearDown() override {
        // Held windows are released before the runtime is stopped, because the fake describer does
        // not react to a stop. This also runs after a failed assertion, so no thread is left
        // waiting for good.
        for (std::uint32_t id : {1u, 2u, 3u}) describer->release(id);
        if (runtime) runtime->stop();
    }

    // Builds a runtime from the present config and stores it in the fixture without starting it.
    // Later edits to config do not reach it, and tests use apply() for that. Calling this again
    // replaces the stored runtime.
    std::shared_ptr<WindowSearchRuntime> makeRuntime(std::shared_ptr<MaintenanceTicking> ticker = nullptr) {
        // The same desktop object fills several service roles, and the manual clock is passed
        // twice, so the time limits and time stamps seen by the tests move only when a test
        // advances the clock.
        WindowSearchRuntime::Services services{desktop, desktop, std::make_shared<HashedNgramEmbedding>(), desktop,
                                               clock, 4, {}, std::move(ticker), clock};
        // Each factory call hands out the same describer object, so its records span rebuilds. The
        // counter is what shows that the runtime asked for a new one.
        WindowSearchRuntimeComponentFactory factory{
            [this](const WindowSearchConfiguration&) { return desktop; },
            [this](const WindowSearchConfiguration&) {
                ++describersBuilt;
                return describer;
            },
            [](const WindowSearchConfiguration&) { return std::make_shared<NoTabEnumerator>(); }};
        runtime = std::make_shared<WindowSearchRuntime>(services, factory, config);
        // Events can arrive from background threads, hence the lock. Just the kind is kept, which
        // is all that the tests compare.
        runtime->onEvent = [this](const WindowSearchEvent& event) {
            std::lock_guard lock(eventsMutex);
            events.push_back(event.kind);
        };
        runtime->onModelStatusChanged = [this](const ModelStatus& status) {
            std::lock_guard lock(eventsMutex);
            statuses.push_back(status.kind);
        };
        return runtime;
    }

    // Counts the recorded events that hold the given alternative, and takes the lock itself, so it
    // must not be called with eventsMutex already held.
    template <class K>
    std::size_t count() {
        std::lock_guard lock(eventsMutex);
        return static_cast<std::size_t>(
            std::count_if(events.begin(), events.end(), [](const Kind& k) { return std::holds_alternative<K>(k); }));
    }
    // The describe events, in order, as short names.
    std::vector<std::string> describeEvents() {
        // Other kinds of event are left out, so the expected lists below stay short. An event
        // holds one alternative at a time, so at most one of the tests in the loop adds a name.
        std::lock_guard lock(eventsMutex);
        std::vector<std::string> out;
        for (const auto& kind : events) {
            if (const auto* e = std::get_if<WindowSearchEvent::DescribeStarted>(&kind))
                out.push_back("started " + std::to_string(e->count));
            if (const auto* e = std::get_if<WindowSearchEvent::Described>(&kind))
                out.push_back("described " + std::to_string(e->windowID));
            if (const auto* e = std::get_if<WindowSearchEvent::DescribeSkipped>(&kind))
                out.push_back(e->reason == DescribeSkipReason::timedOut ? "skipped timedOut" : "skipped notDownloaded");
            if (std::holds_alternative<WindowSearchEvent::DescribeComplete>(kind)) out.push_back("complete");
        }
        return out;
    }
    // Returns a copy of the entry, or nothing when the window is not in the index, which is how
    // the tests recognise a dropped window.
    std::optional<WindowIndexEntry> entryOf(std::uint32_t id) {
        for (auto& entry : runtime->indexEntries())
            if (entry.id() == id) return entry;
        return std::nullopt;
    }
    std::vector<ModelStatus::Kind> statusesSoFar() {
        std::lock_guard lock(eventsMutex);
        return statuses;
    }

    std::shared_ptr<Desktop> desktop = std::make_shared<Desktop>();
    std::shared_ptr<ScriptedDescriber> describer = std::make_shared<ScriptedDescriber>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    WindowSearchConfiguration config;
    std::shared_ptr<WindowSearchRuntime> runtime;
    int describersBuilt = 0;
    // Guards the two lists below, which the runtime's callbacks fill while the test thread reads
    // them.
    std::mutex eventsMutex;
    std::vector<Kind> events;
    std::vector<ModelStatus::Kind> statuses;
};

TEST_F(WindowSearchEnrichmentTest, BackgroundDescriptionsJoinTheIndexAndFindTheirWindow) {
    makeRuntime()->start();
    runtime->search("anything", {});
    // The search returns before the background descriptions are done, so the test waits for their
    // closing event before it looks at the index.
    ASSERT_TRUE(eventually([&] { return count<WindowSearchEvent::DescribeComplete>() == 1; }));
    EXPECT_EQ(describeEvents(),
              (std::vector<std::string>{"started 3", "described 1", "described 2", "described 3", "complete"}));

    const auto described = entryOf(2);
    ASSERT_TRUE(described);
    EXPECT_EQ(described->description, "a weather map of Norway");
    // The stored hash must have been computed again with the description in it. With the old hash,
    // the entry would still look as if it were waiting for one.
    EXPECT_EQ(described->contentHash,
              WindowIndex::contentHash(described->ref, described->vurText, described->description, described->tabs));
    ASSERT_TRUE(described->metrics && described->metrics->describeMs && described->metrics->captureMs);
    EXPECT_EQ(described->provenance->describeBackendLabel, "on-device VLM");

    // Words only the description holds now find the window.
    const auto hits = runtime->search("weather map Norway", {});
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits.front().id(), 2u);
}

TEST_F(WindowSearchEnrichmentTest, OnlyTheFirstWindowsAnalysedAreDescribedAndSilentSearchesSendNothing) {
    config.describeMaxWindows = 1;
    config.observability = WindowSearchConfiguration::ObservabilityTier::silent;
    makeRuntime()->start();
    runtime->search("anything", {});
    // A silent search sends no events to wait for, so the index itself is polled.
    ASSERT_TRUE(eventually([&] { return entryOf(1) && entryOf(1)->description; }));
    // Something that should not happen cannot be waited for. The pause gives a second description
    // time to show up before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(describer->askedCount(), 1u);
    EXPECT_FALSE(entryOf(2)->description);
    std::lock_guard lock(eventsMutex);
    EXPECT_TRUE(events.empty());
}

// Reads events and index right after search() returns, with no polling, since in blocking mode the
// descriptions are finished by then. Started and complete events do not appear in this mode.
TEST_F(WindowSearchEnrichmentTest, BlockingDescriptionsAreStoredBeforeTheSearchRanks) {
    struct Case {
        std::map<std::uint32_t, std::string> answers;
        std::vector<std::string> events;
        std::vector<std::uint32_t> describedIDs;
    };
    // A window without an answer makes the describer fail. In the first case window 1 fails but
    // two others succeed, so no skip is reported. In the other two nothing usable comes back, and
    // one skip covers the whole search.
    const std::vector<Case> cases{
        // A failing window is skipped and the rest go on; a blank text still counts, an empty one does not.
        {{{2, "a weather map"}, {3, " "}}, {"described 2", "described 3"}, {2, 3}},
        {{{1, ""}}, {"skipped timedOut"}, {}},
        {{}, {"skipped timedOut"}, {}},
    };
    config.describeBlocking = true;
    for (const auto& c : cases) {
        describer->answers = c.answers;
        {
            std::lock_guard lock(eventsMutex);
            events.clear();
        }
        // Each case gets a new runtime and with it an empty index, so descriptions stored by the
        // case before cannot count.
        makeRuntime()->start();
        runtime->search("anything", {});
        EXPECT_EQ(describeEvents(), c.events);
        std::vector<std::uint32_t> described;
        for (const auto& entry : runtime->indexEntries())
            if (entry.description) described.push_back(entry.id());
        EXPECT_EQ(described, c.describedIDs);
        runtime->stop();
    }
}

TEST_F(WindowSearchEnrichmentTest, ABlockingDescriptionGivesUpAfterItsLimit) {
    config.describeBlocking = true;
    // With a single window, the one held description is all that the search waits for.
    desktop->listed.resize(1);
    describer->held = {1};
    makeRuntime()->start();
    // The search blocks until the limit passes, and the limit passes only when the test advances
    // the clock, so the two need separate threads.
    std::thread search([&] { runtime->search("anything", {}); });
    ASSERT_TRUE(eventually([&] { return describer->askedCount() == 1; }));
    // Brackets the limit from both sides: nothing is reported at 44 seconds, and one second more,
    // 45 in all, ends the wait.
    clock->advance(std::chrono::seconds(44));
    EXPECT_TRUE(describeEvents().empty());
    clock->advance(std::chrono::seconds(1));
    // The join succeeds while the describer is still holding window 1, which shows that the search
    // gave up on the call and did not wait for its end.
    search.join();
    EXPECT_EQ(describeEvents(), std::vector<std::string>{"skipped timedOut"});
    EXPECT_FALSE(entryOf(1)->description);
    // The window was still captured and read, so it has metrics. Only the describe time is
    // missing.
    ASSERT_TRUE(entryOf(1)->metrics);
    EXPECT_FALSE(entryOf(1)->metrics->describeMs);
}

TEST_F(WindowSearchEnrichmentTest, ADescriptionOfAWindowThatClosedMeanwhileIsDropped) {
    // Window 1 is first in line, so holding it keeps 2 and 3 waiting and leaves the whole batch
    // unfinished while the listing changes.
    describer->held = {1};
    makeRuntime()->start();
    runtime->search("anything", {});
    ASSERT_TRUE(eventually([&] { return describer->askedCount() == 1; }));

    // A search that does not capture updates the index from the window list alone, without
    // cancelling the descriptions in flight.
    auto listOnly = config;
    listOnly.captureOnSearch = false;
    runtime->apply(listOnly);
    // Window 1 disappears from the listing, and the search that follows removes it from the index.
    // The release comes after that, so its description arrives with no entry left to join.
    desktop->list({desktop->listed[1], desktop->listed[2]});
    runtime->search("anything", {});
    describer->release(1);

    ASSERT_TRUE(eventually([&] { return count<WindowSearchEvent::DescribeComplete>() == 1; }));
    // The batch goes on after the dropped result: no event for window 1, then 2 and 3 as usual,
    // and still one complete.
    EXPECT_EQ(describeEvents(), (std::vector<std::string>{"started 3", "described 2", "described 3", "complete"}));
    EXPECT_FALSE(entryOf(1));
}

TEST_F(WindowSearchEnrichmentTest, DescriptionsCarryOnAcrossRefreshesAndOutliveUnchangedWindowsReadAgain) {
    describer->held = {1};
    makeRuntime()->start();
    runtime->search("anything", {});
    ASSERT_TRUE(eventually([&] { return describer->askedCount() == 1; }));

    clock->advance(std::chrono::seconds(5));  // every window is read again while window 1 is described
    // This second search finds the same three windows undescribed but already under way, so it
    // must not queue them again.
    runtime->search("anything", {});
    describer->release(1);
    ASSERT_TRUE(eventually([&] { return count<WindowSearchEvent::DescribeComplete>() == 1; }));
    // An order of 1, 2, 3 with no repeats shows both that the first batch was carried on and that
    // the refresh did not start another.
    EXPECT_EQ(describer->asked, (std::vector<std::uint32_t>{1, 2, 3}));  // each window once
    for (std::uint32_t id : {1u, 2u, 3u}) EXPECT_TRUE(entryOf(id)->description) << id;

    // Read again, unchanged: the description and its vectors stay, and nothing is uploaded again.
    clock->advance(std::chrono::seconds(5));
    const auto hits = runtime->search("weather map Norway", {});
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits.front().id(), 2u);
    EXPECT_EQ(entryOf(2)->description, "a weather map of Norway");
    EXPECT_EQ(describer->askedCount(), 3u);

    // A window whose title changed is described anew.
    {
        // The title is edited in place, so the lock that windows() uses is taken by hand.
        std::lock_guard lock(desktop->mutex);
        desktop->listed[1].title = "Forecast";
    }
    // The clock has not moved since the last search, so the new title alone is the reason that
    // window 2 is read and described again.
    runtime->search("anything", {});
    ASSERT_TRUE(eventually([&] { return describer->askedCount() == 4; }));
    EXPECT_EQ(describer->asked.back(), 2u);
}

TEST_F(WindowSearchEnrichmentTest, BlockingSearchesUploadAnUnchangedWindowOnlyOnce) {
    config.describeBlocking = true;
    makeRuntime()->start();
    runtime->search("anything", {});
    EXPECT_EQ(describer->askedCount(), 3u);
    // Enough time for the windows to be read again. The hash of what was read is unchanged, so the
    // descriptions are taken over and the count stays at three.
    clock->advance(std::chrono::seconds(6));
    runtime->search("anything", {});
    EXPECT_EQ(describer->askedCount(), 3u);
    EXPECT_EQ(entryOf(3)->description, "an invoice from Acme");
    // The describe time comes from the first search, as the second made no describer call. The new
    // reading must not wipe it.
    ASSERT_TRUE(entryOf(3)->metrics);
    EXPECT_TRUE(entryOf(3)->metrics->describeMs);
}

TEST_F(WindowSearchEnrichmentTest, StoppingCancelsTheDescriptionsAndUnloadsTheModel) {
    describer->held = {1};
    makeRuntime()->start();
    runtime->search("anything", {});
    ASSERT_TRUE(eventually([&] { return describer->askedCount() == 1; }));
    runtime->stop();
    // Window 1 is still held at this point, so the batch closes without waiting for the describer
    // to return.
    ASSERT_TRUE(eventually([&] { return count<WindowSearchEvent::DescribeComplete>() == 1; }));
    // Windows 2 and 3 were never passed to the describer, since the stop ended the batch before
    // their turn.
    EXPECT_EQ(describer->askedCount(), 1u);
    for (std::uint32_t id : {1u, 2u, 3u}) EXPECT_FALSE(entryOf(id)->description);
    ASSERT_TRUE(eventually([&] { return describer->sweepsSoFar().size() == 1; }));
    // An idle limit of 0 marks a sweep that unloads the model at once, as opposed to a regular
    // sweep with the default policy.
    EXPECT_EQ(describer->sweepsSoFar()[0].first.idleUnloadAfter, 0);
}

TEST_F(WindowSearchEnrichmentTest, TheModelStatusFollowsTheBackendAndTheDescriber) {
    // Availability matters only for a backend with a model: the first case has an unavailable
    // describer but uses vurOnly, so the status stays unknown.
    struct Case {
        Backend backend;
        bool available;
        ModelStatus::Kind expected;
    };
    for (const auto& c : {Case{Backend::vurOnly, false, ModelStatus::Kind::unknown},
                          Case{Backend::onDeviceVLM, true, ModelStatus::Kind::unknown},
                          Case{Backend::onDeviceVLM, false, ModelStatus::Kind::notDownloaded}}) {
        {
            // Cleared before each start, so exactly one status per start is expected. The events
            // are not cleared here, which matters for the count of finished events further down.
            std::lock_guard lock(eventsMutex);
            statuses.clear();
        }
        config.describeBackend = c.backend;
        describer->available = c.available;
        makeRuntime()->start();
        EXPECT_TRUE(eventually([&] { return statusesSoFar().size() == 1; }));
        EXPECT_EQ(statusesSoFar(), std::vector<ModelStatus::Kind>{c.expected});
        runtime->stop();
    }

    // A new token limit builds a new describer: in-flight work ends, the old model is let go and
    // the status is told again although the backend is the same.
    describer->available = true;
    // Starts the last runtime of the loop again. Its one recorded status was kept, so this start
    // brings the count to two.
    runtime->start();
    ASSERT_TRUE(eventually([&] { return statusesSoFar().size() == 2; }));
    ASSERT_TRUE(eventually([&] { return describer->sweepsSoFar().size() == 3; }));  // one per stop
    // Taken after the three sweeps from the loop have arrived. A late one would otherwise be
    // mistaken for the sweep that apply() causes.
    const auto sweepsBefore = describer->sweepsSoFar().size();
    auto moreTokens = config;
    moreTokens.vlmMaxTokens = 512;
    const int built = describersBuilt;
    runtime->apply(moreTokens);
    EXPECT_EQ(describersBuilt, built + 1);
    // Checked without waiting, since apply() reports the end of the work before it returns. The
    // list spans the whole test, so a count of one also shows that the earlier starts and stops
    // sent no such event.
    EXPECT_EQ(count<WindowSearchEvent::Finished>(), 1u);
    EXPECT_TRUE(eventually([&] { return statusesSoFar().size() == 3; }));
    EXPECT_TRUE(eventually([&] { return describer->sweepsSoFar().size() == sweepsBefore + 1; }));

    // Not started: nothing is reported.
    runtime->stop();
    auto fewerTokens = moreTokens;
    fewerTokens.vlmMaxTokens = 256;
    // The describer settings differ again, but a stopped runtime must stay quiet, so the number of
    // statuses remains three after the pause.
    runtime->apply(fewerTokens);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(statusesSoFar().size(), 3u);
}

TEST_F(WindowSearchEnrichmentTest, TheMaintenanceClockSweepsTheDescriberOnlyWhileStarted) {
    // The hub ticks every 60 seconds of manual time, so each advance in this test is a whole
    // number of ticks.
    auto hub = MaintenanceTickHub::create(60, manualTicks(clock), clock);
    makeRuntime(hub->subscription());
    clock->advance(std::chrono::seconds(60));
    EXPECT_TRUE(describer->sweepsSoFar().empty());  // not subscribed before start

    runtime->start();
    clock->advance(std::chrono::seconds(60));
    // The advance ends exactly when the tick is due, so the present time equals the time that the
    // tick carried and can be compared with the one given to the describer.
    const auto tick = clock->wallNow();
    ASSERT_TRUE(eventually([&] { return describer->sweepsSoFar().size() == 1; }));
    EXPECT_EQ(describer->sweepsSoFar()[0].first, ModelLifecyclePolicy::defaultValue());
    EXPECT_EQ(describer->sweepsSoFar()[0].second, tick);

    runtime->stop();  // one sweep that unloads at once, then no more ticks
    ASSERT_TRUE(eventually([&] { return describer->sweepsSoFar().size() == 2; }));
    EXPECT_EQ(describer->sweepsSoFar()[1].first.idleUnloadAfter, 0);
    // Long enough for three more ticks. With the subscription ended, none of them reaches the
    // describer, and the pause allows a stray one to show itself.
    clock->advance(std::chrono::seconds(180));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(describer->sweepsSoFar().size(), 2u);
}

}  // namespace search_WindowSearchEnrichmentTests
using namespace search_WindowSearchEnrichmentTests;
}  // namespace quorlane
