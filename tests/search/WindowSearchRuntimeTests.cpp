// The window-search runtime on fakes: refresh joins, staleness, denied applications, ranking and
// acting, the picker's answers and reconfiguration.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "WindowSearchFixtures.hpp"
#include "base/PngCodec.hpp"
#include "search/HashedNgramEmbedding.hpp"
#include "search/TabEnumerating.hpp"
#include "search/TextRecognizing.hpp"
#include "search/WindowCapturing.hpp"
#include "search/WindowEnumerating.hpp"
#include "search/WindowFocusing.hpp"
#include "search/WindowSearchRuntime.hpp"
#include "search/WindowSearchSelfTest.hpp"
#include "input/EventTapping.hpp"
#include "input/InputEvent.hpp"
#include "support/ManualClock.hpp"

namespace quorlane {
namespace search_WindowSearchRuntimeTests {

using test::window;

// One object plays four services, so a test sets up the windows in one place and reads there what
// was captured and raised. The mutex guards the plain containers because refreshes run on their
// own threads. Tests touch the fields directly only where no refresh is running, or take the mutex
// themselves.
struct FakeDesktop final : WindowEnumerating, WindowCapturing, TextRecognizing, WindowFocusing {
    std::mutex mutex;
    std::vector<WindowInfo> listed;
    std::map<std::uint32_t, std::string> textOf;  // what each window shows
    std::vector<std::uint32_t> captured;
    std::vector<std::uint32_t> raised;
    // Atomic, so a test can poll it without the mutex while an enumeration is held.
    std::atomic<int> enumerations{0};
    // While set, the n-th enumeration waits until at least n were released (holds refreshes in flight).
    bool holdEnumeration = false;
    int releasedUpTo = 0;
    std::condition_variable released;

    std::vector<WindowInfo> windows() override {
        std::unique_lock lock(mutex);
        // Counted before the wait, so a test can see that an enumeration has begun although it is
        // still held. The number then decides which release lets it go.
        const int number = ++enumerations;
        // The wait gives up the mutex while it blocks, so other calls on the fake still get
        // through. After release(1), number 1 passes the test and number 2 keeps waiting.
        released.wait(lock, [&] { return !holdEnumeration || releasedUpTo >= number; });
        // Copied after the wait, so a held enumeration reports the windows as they are when it is
        // released.
        return listed;
    }
    // The default is far above any count a test reaches, so a plain release() frees the held
    // enumerations and the later ones too.
    void release(int upTo = 1 << 30) {
        {
            // Changing the value under the mutex keeps a waiter from checking the old value and
            // then missing the notification.
            std::lock_guard lock(mutex);
            releasedUpTo = upTo;
        }
        released.notify_all();
    }
    std::expected<CapturedImage, CaptureError> snapshot(const WindowInfo& w, std::stop_token) override {
        std::lock_guard lock(mutex);
        captured.push_back(w.windowID);
        // Four by four pixels of four bytes each make the 64 bytes. The picture is plain white;
        // the text comes from textOf and not from the pixels.
        RgbaImage pixels{4, 4, std::vector<std::uint8_t>(64, 255)};
        // The window travels with the picture, which is how recognizeText later knows whose text
        // to return.
        return CapturedImage{CapturedImage::ImageHandle::png(*encodePng(pixels)), 1, w, {}, std::nullopt};
    }
    std::vector<std::string> recognizeText(const CapturedImage& image, std::stop_token) override {
        std::lock_guard lock(mutex);
        // A window without an entry in textOf gets an empty string added here, so it reads as one
        // empty line and not as an error.
        return {textOf[image.windowRef.windowID]};
    }
    bool raise(const WindowInfo& w) override {
        std::lock_guard lock(mutex);
        raised.push_back(w.windowID);
        return true;
    }
    std::size_t captures() {
        std::lock_guard lock(mutex);
        return captured.size();
    }
};

class WindowSearchRuntimeTest : public ::testing::Test {
protected:
    // Three windows, of which the third is denied by default: a complete refresh therefore
    // captures two, the number that many tests below build on. The silent tier keeps events out
    // unless a test picks another.
    void SetUp() override {
        desktop->listed = {window(1, "Editor", "notes.txt"), window(2, "Browser", "News"),
                           window(3, "Vault", "Passwords")};
        desktop->listed[2].bundleID = "org.example.Vault";
        desktop->textOf = {{1, "quarterly budget spreadsheet"}, {2, "holiday photo album"}, {3, "bank pin 1234"}};
        config.observability = WindowSearchConfiguration::ObservabilityTier::silent;
        config.sensitiveBundleDenylist = {"org.example.Vault"};
    }

    // Uses config as it stands at the call, so a test changes it beforehand and goes through
    // apply() afterwards. The callbacks hold this, so the runtime must not call them once the
    // fixture is gone.
    std::shared_ptr<WindowSearchRuntime> makeRuntime() {
        WindowSearchRuntime::Services services{desktop, desktop, std::make_shared<HashedNgramEmbedding>(), desktop,
                                               clock, 3};
        WindowSearchRuntimeComponentFactory factory{
            [this](const WindowSearchConfiguration&) {
                // Counts how often the runtime asks for a capturer, which is how the
                // reconfiguration test notices a rebuild.
                ++capturersBuilt;
                return desktop;
            },
            [](const WindowSearchConfiguration&) { return nullptr; },
            [](const WindowSearchConfiguration&) { return std::make_shared<NoTabEnumerator>(); }};
        auto runtime = std::make_shared<WindowSearchRuntime>(services, factory, config);
        runtime->onEvent = [this](const WindowSearchEvent& event) {
            // Events can come from a refresh or search thread while the test reads the list.
            std::lock_guard lock(eventsMutex);
            // Only the index of the event's alternative is kept; 0 stands for `started`.
            events.push_back(event.kind.index());
        };
        return runtime;
    }

    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    // Time moves only when a test advances it, so staleness does not depend on how fast the test
    // runs.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    WindowSearchConfiguration config;
    int capturersBuilt = 0;
    std::mutex eventsMutex;
    std::vector<std::size_t> events;
};

TEST_F(WindowSearchRuntimeTest, ASearchRaisesTheWindowShowingTheWords) {
    auto runtime = makeRuntime();
    ASSERT_TRUE(runtime->start());
    // Both words occur only in the text of window 1, not in a title, so the hit depends on capture
    // and recognition having worked.
    EXPECT_TRUE(runtime->searchAndAct("budget spreadsheet", WindowSearchInput::text, {}));
    EXPECT_EQ(desktop->raised, std::vector<std::uint32_t>{1});
    EXPECT_TRUE(events.empty());  // silent: no progress at all
}

TEST_F(WindowSearchRuntimeTest, UnchangedWindowsAreReadAgainOnlyOnceTheirCaptureIsStale) {
    auto runtime = makeRuntime();
    runtime->start();
    runtime->search("album", {});
    EXPECT_EQ(desktop->captures(), 2u);  // the denied window is never captured

    // Three seconds after the first capture both pictures still count as fresh, so the count stays
    // at 2.
    clock->advance(std::chrono::seconds(3));
    runtime->search("album", {});
    EXPECT_EQ(desktop->captures(), 2u);

    // Now five seconds have passed in total, and both allowed windows are read again: 2 + 2 = 4.
    clock->advance(std::chrono::seconds(2));
    runtime->search("album", {});
    EXPECT_EQ(desktop->captures(), 4u);

    // The clock has not moved since the last capture, so only window 1 with its new title is read:
    // 4 + 1 = 5.
    desktop->listed[0].title = "renamed.txt";  // changed metadata: read again at once
    runtime->search("album", {});
    EXPECT_EQ(desktop->captures(), 5u);
}

TEST_F(WindowSearchRuntimeTest, ADeniedWindowKeepsOnlyAPrivateMetadataEntry) {
    config.sensitiveBundleDenylist = {};
    auto runtime = makeRuntime();
    runtime->start();
    // This leaves recognised text and embeddings for window 3 in the index, which the later denial
    // then has to remove.
    runtime->search("bank", {});  // analysed while still allowed

    auto denied = config;
    denied.sensitiveBundleDenylist = {"org.example.Vault"};
    runtime->apply(denied);
    runtime->search("bank", {});
    const auto entries = runtime->indexEntries();
    const auto vault = std::ranges::find_if(entries, [](const auto& e) { return e.id() == 3; });
    // Fatal, because the checks below dereference the iterator. The denied window must still be
    // listed, only without its contents.
    ASSERT_NE(vault, entries.end());
    EXPECT_EQ(vault->ref.title, std::string(WindowSearchConfiguration::privateTitle));
    EXPECT_TRUE(vault->vurText.empty());
    EXPECT_TRUE(vault->embeddings.isEmpty());
    // The one capture dates from the search before the denial; the second search must not add
    // another.
    EXPECT_EQ(std::count(desktop->captured.begin(), desktop->captured.end(), 3u), 1);
}

TEST_F(WindowSearchRuntimeTest, ThePickerNeverShowsAPictureOfADeniedApplication) {
    config.observability = WindowSearchConfiguration::ObservabilityTier::picker;
    config.autoPick = WindowSearchConfiguration::AutoPickPolicy::alwaysAsk;
    config.sensitiveBundleDenylist = {};
    auto runtime = makeRuntime();
    runtime->start();
    std::map<std::uint32_t, bool> rowsWithPicture;
    runtime->chooseHit = [&](const WindowSearchPickerViewState& state, const WindowSearchRuntime::WindowThumbnails& thumbs,
                             WindowSearchInput, std::stop_token) {
        // Cleared for each call, so a row left from an earlier search cannot satisfy the checks on
        // the next one.
        rowsWithPicture.clear();
        for (const auto& row : state.rows) rowsWithPicture[row.windowID] = thumbs.contains(row.windowID);
        // Cancelling ends the search without raising a window; the test only needs the rows and
        // pictures the picker was given.
        return WindowPickerOutcome::cancel();
    };
    // The query names the application of each window, and also "Keys", which appears later, so
    // that all of them get a row in the picker.
    runtime->searchAndAct("Vault Editor Browser Keys", WindowSearchInput::text, {});
    ASSERT_TRUE(rowsWithPicture[3]);  // captured while allowed

    // Denied after it was captured, within the time its capture counts as fresh.
    auto denied = config;
    denied.sensitiveBundleDenylist = {"org.example.Vault"};
    runtime->apply(denied);
    runtime->searchAndAct("Vault Editor Browser Keys", WindowSearchInput::text, {});
    // Checked first because operator[] adds false for a missing row, and the next check would then
    // pass although the window was never listed.
    ASSERT_TRUE(rowsWithPicture.contains(3));
    EXPECT_FALSE(rowsWithPicture[3]);
    // The editor stays allowed, so its picture must survive; dropping all pictures would not pass.
    EXPECT_TRUE(rowsWithPicture[1]);

    // The editor closes and a denied window gets its X window number before the next refresh.
    {
        std::lock_guard lock(desktop->mutex);
        // Window number 1 now belongs to another application, while a picture taken under that
        // number may still be stored.
        desktop->listed[0] = window(1, "Keys", "Master password");
        desktop->listed[0].bundleID = "org.example.Vault";
        // Differs from the 101 that the fixture gives window 1, so the number is reused by another
        // process as well.
        desktop->listed[0].pid = 999;
    }
    runtime->searchAndAct("Vault Editor Browser Keys", WindowSearchInput::text, {});
    ASSERT_TRUE(rowsWithPicture.contains(1));
    EXPECT_FALSE(rowsWithPicture[1]);
    EXPECT_TRUE(rowsWithPicture[2]);
}

TEST_F(WindowSearchRuntimeTest, TheProgramsOwnWindowsAreLeftOut) {
    WindowSearchRuntime::Services services{desktop, desktop, std::make_shared<HashedNgramEmbedding>(), desktop, clock, 3};
    // The fixture gives window 2 the pid 102, so only the browser counts as the program's own.
    services.ownProcessID = desktop->listed[1].pid;  // the browser plays this program's prompt
    auto runtime = std::make_shared<WindowSearchRuntime>(
        services, WindowSearchRuntimeComponentFactory{[this](const auto&) { return desktop; }, {}, {}}, config);
    runtime->start();
    // Runs with and without capture on search, since the window has to be left out either way.
    for (bool capture : {true, false}) {
        auto cfg = config;
        cfg.captureOnSearch = capture;
        runtime->apply(cfg);
        // These are the very words the browser shows, so it would be the best match if it were let
        // in.
        runtime->search("holiday photo album", {});
        for (const auto& entry : runtime->indexEntries()) EXPECT_NE(entry.id(), 2u);
        // The editor and the vault remain; the vault is denied but still has its metadata entry.
        EXPECT_EQ(runtime->indexEntries().size(), 2u);
    }
    EXPECT_EQ(std::count(desktop->captured.begin(), desktop->captured.end(), 2u), 0);
}

TEST_F(WindowSearchRuntimeTest, TheRefreshThePromptStartedServesTheSearchTypedIntoIt) {
    auto runtime = makeRuntime();
    runtime->start();
    // Returns while the refresh runs in the background, so the loop below waits until all three
    // entries are in, the denied one included.
    runtime->warm();  // the prompt opens
    while (runtime->indexEntries().size() < 3) std::this_thread::yield();
    // Longer than the five seconds after which captures are read again elsewhere in these tests,
    // so only the link to the prompt can spare this search a refresh.
    clock->advance(std::chrono::seconds(6));  // the user types for a while
    runtime->search("budget", {});
    EXPECT_EQ(desktop->enumerations.load(), 1);
    EXPECT_EQ(desktop->captures(), 2u);

    // The prompt's refresh has been used up by the search before, so this one enumerates for
    // itself.
    runtime->search("budget", {});  // a search of its own refreshes
    EXPECT_EQ(desktop->enumerations.load(), 2);
}

TEST_F(WindowSearchRuntimeTest, WarmAndASearchShareOneRefresh) {
    // The silent tier reports no progress, and the wait below needs the `started` event.
    config.observability = WindowSearchConfiguration::ObservabilityTier::trace;
    auto runtime = makeRuntime();
    runtime->start();
    // Set before warm() starts a thread, so the first enumeration is sure to be held.
    desktop->holdEnumeration = true;
    runtime->warm();
    runtime->warm();
    std::atomic<bool> done{false};
    std::thread searcher([&] {
        runtime->search("budget", {});
        done = true;
    });
    // The refresh may end only once the search has asked for it (right after its `started`).
    const auto searchStarted = [&] {
        // Locked because the searcher thread may be adding events at the same time.
        std::lock_guard lock(eventsMutex);
        return std::count(events.begin(), events.end(), std::size_t{0}) > 0;
    };
    while (desktop->enumerations.load() == 0 || !searchStarted()) std::this_thread::yield();
    // `started` comes shortly before the search asks for the refresh; the pause gives it time to
    // join while the refresh is still held.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    desktop->release();
    searcher.join();
    // Two warm() calls and one search led to a single enumeration, and each allowed window was
    // captured once.
    EXPECT_EQ(desktop->enumerations.load(), 1);
    EXPECT_EQ(desktop->captures(), 2u);
}

TEST_F(WindowSearchRuntimeTest, ACancelledRefreshDoesNotClearTheNextOne) {
    auto runtime = makeRuntime();
    runtime->start();
    desktop->holdEnumeration = true;
    runtime->warm();  // refresh A, held in its enumeration
    while (desktop->enumerations.load() < 1) std::this_thread::yield();
    // A is cancelled but still blocked in its enumeration, so it ends only after B has taken its
    // place.
    runtime->cancelInFlight();
    runtime->warm();  // refresh B takes the slot and is held too
    while (desktop->enumerations.load() < 2) std::this_thread::yield();
    // Lets only enumeration 1 go; B has number 2 and stays held.
    desktop->release(1);  // A ends now; it must leave B's handle alone
    while (runtime->indexEntries().size() < 3) std::this_thread::yield();
    runtime->warm();  // joins B
    const auto start = std::chrono::steady_clock::now();
    // Waits for something that must not happen: had A cleared the slot, this warm() would start a
    // third enumeration. The time limit lets the test go on when none comes.
    while (desktop->enumerations.load() < 3 && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(200))
        std::this_thread::yield();
    EXPECT_EQ(desktop->enumerations.load(), 2);
    desktop->release();
    // B's thread keeps the runtime alive until it ends; the process must not exit under it.
    std::weak_ptr<WindowSearchRuntime> alive = runtime;
    // Drops the test's own reference, so the weak pointer expires once B's thread has let go of
    // its own.
    runtime.reset();
    while (!alive.expired()) std::this_thread::yield();
}

TEST_F(WindowSearchRuntimeTest, ThePickersAnswersDecideWhatIsRaised) {
    config.observability = WindowSearchConfiguration::ObservabilityTier::picker;
    auto runtime = makeRuntime();
    runtime->start();
    // Used up in order, one for each time the picker is shown. A fourth showing would make at()
    // throw instead of passing unnoticed.
    std::vector<WindowPickerOutcome> answers{WindowPickerOutcome::pick(2), WindowPickerOutcome::cancel(),
                                             WindowPickerOutcome::retry()};
    std::size_t asked = 0;
    runtime->chooseHit = [&](const WindowSearchPickerViewState& state, const WindowSearchRuntime::WindowThumbnails& thumbs,
                             WindowSearchInput, std::stop_token) {
        EXPECT_LE(static_cast<std::int64_t>(state.rows.size()), config.pickerLimit);
        EXPECT_FALSE(thumbs.empty());
        return answers.at(asked++);
    };
    // The query fits window 1, but the answer names window 2, so the raise shows which of the two
    // counted.
    EXPECT_TRUE(runtime->searchAndAct("budget", WindowSearchInput::text, {}));
    EXPECT_EQ(desktop->raised, std::vector<std::uint32_t>{2});  // the user's pick, not the best hit
    EXPECT_FALSE(runtime->searchAndAct("budget", WindowSearchInput::text, {}));
    EXPECT_FALSE(runtime->searchAndAct("budget", WindowSearchInput::text, {}));  // retry without reacquire
    // Still only the first pick: neither the cancel nor the retry raised anything.
    EXPECT_EQ(desktop->raised.size(), 1u);
}

TEST_F(WindowSearchRuntimeTest, AConfidentWinnerIsRaisedWithoutThePicker) {
    config.observability = WindowSearchConfiguration::ObservabilityTier::picker;
    config.autoPick = WindowSearchConfiguration::AutoPickPolicy::whenConfident;
    config.autoPickConfidence = 1;
    config.autoPickMargin = 0;
    auto runtime = makeRuntime();
    runtime->start();
    runtime->chooseHit = [](const auto&, const auto&, WindowSearchInput, std::stop_token) {
        // Records the failure without leaving the lambda, which still has to return an answer.
        ADD_FAILURE() << "the picker was shown";
        return WindowPickerOutcome::cancel();
    };
    // The query repeats the whole text of window 1, which gives it as clear a lead as these
    // windows allow.
    EXPECT_TRUE(runtime->searchAndAct("quarterly budget spreadsheet", WindowSearchInput::voice, {}));
    EXPECT_EQ(desktop->raised, std::vector<std::uint32_t>{1});
}

TEST_F(WindowSearchRuntimeTest, ReconfigurationRebuildsOnlyWhatChanged) {
    auto runtime = makeRuntime();
    EXPECT_EQ(capturersBuilt, 1);
    // Applying an equal configuration must change nothing: no new capturer and no event.
    runtime->apply(config);
    EXPECT_EQ(capturersBuilt, 1);
    EXPECT_TRUE(events.empty());

    auto moreResults = config;
    // The result limit does not concern capturing, so the capturer is kept.
    moreResults.maxResults = 20;
    runtime->apply(moreResults);
    EXPECT_EQ(capturersBuilt, 1);

    auto rescaled = moreResults;
    // Starts from moreResults, so the scale is the only difference and the rebuild can be put down
    // to it alone.
    rescaled.captureScale = 0.6;
    runtime->apply(rescaled);
    EXPECT_EQ(capturersBuilt, 2);
    EXPECT_EQ(events.size(), 1u);  // the cancellation's `finished`
}

TEST_F(WindowSearchRuntimeTest, NothingHappensBeforeStartOrAfterCancellation) {
    auto runtime = makeRuntime();
    EXPECT_FALSE(runtime->searchAndAct("budget", WindowSearchInput::text, {}));
    // Shows that the search was turned away before it looked at the desktop, not merely that it
    // found nothing.
    EXPECT_EQ(desktop->enumerations.load(), 0);
    runtime->start();
    std::stop_source stop;
    // Stopped before the search begins, so the token is already set at its first check.
    stop.request_stop();
    EXPECT_FALSE(runtime->searchAndAct("budget", WindowSearchInput::text, stop.get_token()));
    EXPECT_TRUE(desktop->raised.empty());
}

// Stands in for the keyboard hook. It keeps the handler so that a test can send key events by
// hand, and stop() empties it so that a test can see that the tap was stopped.
struct FakeTap final : EventTapping {
    Handler handler;
    int starts = 0;
    bool start(Handler h) override {
        ++starts;
        handler = std::move(h);
        return true;
    }
    void stop() override { handler = nullptr; }
};

TEST_F(WindowSearchRuntimeTest, TheTextHotkeyOpensThePromptOnlyWhileStarted) {
    std::vector<std::shared_ptr<FakeTap>> taps;
    config.textSearchHotkey = HotKey{KeyCode::t, Modifier::control};
    WindowSearchRuntime::Services services{desktop, desktop, std::make_shared<HashedNgramEmbedding>(), desktop, clock, 3,
                                           [&](EventKinds) {
                                               // Keeps each tap that the runtime asks for, so the
                                               // size of the list tells how often the hotkeys were
                                               // set up.
                                               taps.push_back(std::make_shared<FakeTap>());
                                               return taps.back();
                                           }};
    auto runtime = std::make_shared<WindowSearchRuntime>(services, WindowSearchRuntimeComponentFactory{}, config);
    std::atomic<int> prompts{0};
    runtime->onTextSearchHotkey = [&] { ++prompts; };
    runtime->apply(config);
    EXPECT_TRUE(taps.empty());  // not started: no hotkeys

    runtime->start();
    ASSERT_EQ(taps.size(), 1u);
    // Fatal, since calling an empty std::function on the next line would throw.
    ASSERT_TRUE(taps[0]->handler);
    taps[0]->handler(InputEvent::keyDown(KeyCode::t, Modifier::control));
    // The prompt callback may run on another thread, so the test waits for it, but for five
    // seconds at most so that a lost callback fails instead of hanging.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (prompts.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_EQ(prompts.load(), 1);

    runtime->apply(config);  // the same pair: the hotkeys stay
    EXPECT_EQ(taps.size(), 1u);
    runtime->stop();
    // The handler is empty only because stop() reached the tap.
    EXPECT_FALSE(taps[0]->handler);

    auto none = config;
    none.textSearchHotkey = HotKey{};
    runtime->apply(none);
    runtime->start();
    EXPECT_EQ(taps.size(), 2u);  // asked for, but both hotkeys are empty: never started
    EXPECT_EQ(taps[1]->starts, 0);
}

TEST_F(WindowSearchRuntimeTest, TheSelfTestPrintsTheHitsAndRaisesTheBest) {
    // Without a title the list prints "(untitled)", while the line about raising prints nothing
    // after the dash; both forms are checked below.
    desktop->listed[1].title.reset();
    config.maxResults = 2;
    auto runtime = makeRuntime();
    std::ostringstream out;
    // The test does not call start() itself. A runtime that has not been started raises nothing,
    // so the raise checked below shows that the self-test sees to it.
    WindowSearchSelfTest::run(*runtime, "holiday album", out);
    const auto text = out.str();
    EXPECT_TRUE(text.starts_with("[wssearch] query: \"holiday album\"  (describeBackend: vurOnly)\n")) << text;
    EXPECT_NE(text.find("  1. ["), std::string::npos) << text;
    // Finding the second number right after the first line shows that the browser ranks first and
    // that each hit takes one line.
    EXPECT_NE(text.find("] Browser — (untitled)\n  2. ["), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("[wssearch] raising: Browser — \n")) << text;
    EXPECT_EQ(desktop->raised, std::vector<std::uint32_t>{2});

    // With no windows left, the entries of the first run must not turn up as hits; the whole
    // output is compared, so a stray line fails too.
    desktop->listed.clear();
    std::ostringstream empty;
    WindowSearchSelfTest::run(*runtime, "anything", empty);
    EXPECT_EQ(empty.str(), "[wssearch] query: \"anything\"  (describeBackend: vurOnly)\n"
                           "[wssearch] no results — is Screen Recording granted and are windows open?\n");
}

}  // namespace search_WindowSearchRuntimeTests
using namespace search_WindowSearchRuntimeTests;
}  // namespace quorlane
