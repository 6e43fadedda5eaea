/*
 * Drives an AppCoordinator through its events and checks what reaches the engine, store, menu,
 * alerts and permissions. The harness supplies fakes that note their calls in one journal, so
 * order can be checked as well as number, and a clock and main-thread queue that move only when a
 * test advances or drains them. Work the coordinator defers therefore shows up after drain(),
 * while the direct effects of send() are there when it returns. The save tests put in a real
 * FileConfigurationStore on a temporary folder, often with a save queue whose writes are held back
 * by promises.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "CoordinatorHarness.hpp"
#include "app/coordinator/SupportReport.hpp"
#include "appmodel/SupportConfigurationReport.hpp"
#include "appmodel/SupportTelemetry.hpp"
#include "settings/FileConfigurationStore.hpp"
#include "settings/HeldChangeRecord.hpp"
#include "base/Json.hpp"
#include "base/SerialQueue.hpp"
#include "support/LogCapture.hpp"
#include "support/StallableMount.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace app_unit_AppCoordinatorTests {

using Event = AppStateMachine::Event;
using test::CoordinatorHarness;

using AppCoordinatorTest = CoordinatorHarness;

TEST_F(AppCoordinatorTest, CreationSendsNothingAndRequiresItsCoreServices) {
    auto coordinator = make();
    // Wiring the parts together must not start, save or render anything; the first event does
    // that.
    EXPECT_TRUE(journal->calls.empty());
    EXPECT_FALSE(coordinator->hasEngine());

    auto missing = services();
    // The store is a required service: without it create() gives null rather than a coordinator
    // that cannot save.
    missing.store = nullptr;
    EXPECT_EQ(AppCoordinator::create(Configuration{}, missing), nullptr);
}

TEST_F(AppCoordinatorTest, LaunchWithAccessibilityStartsTheEngineAndRendersTheNestedResultFirst) {
    permissions->granted = {Permission::accessibility};
    auto coordinator = make();
    coordinator->send(Event::launched(true));

    EXPECT_TRUE(coordinator->hasEngine());
    // The engine's start result is reduced and rendered inside the launch road, before the
    // launch event's own render.
    EXPECT_EQ(journal->matching("engine.start").size(), 1u);
    EXPECT_EQ(journal->matching("menu.render"),
              (std::vector<std::string>{"menu.render \u25CF Active", "menu.render \u25CF Active"}));
    // Launching reads the settings but is no change to them, so the file is left alone.
    EXPECT_TRUE(journal->matching("store.save").empty());
}

TEST_F(AppCoordinatorTest, ReadPermissionRunsTheWholeNestedRoadsBeforeTheOuterRender) {
    // Makes the harness's engines fail to start, which takes the road through
    // engineStartResult(false).
    engineStarts = false;
    auto coordinator = make();
    coordinator->send(Event::launched(false));
    EXPECT_TRUE(coordinator->isPolling());
    // The launch has rendered already; clearing the journal leaves the calls of the menu opening
    // alone to be counted.
    journal->calls.clear();

    // Granted meanwhile; opening the menu reads it: permissionChanged(true) stops the poll and
    // starts the engine, whose start fails and is reported as engineStartResult(false).
    permissions->granted = {Permission::accessibility};
    coordinator->send(Event::menuOpened());

    EXPECT_FALSE(coordinator->hasEngine());
    EXPECT_FALSE(coordinator->isPolling());
    const auto renders = journal->matching("menu.render");
    const std::string failed = "menu.render \u26A0 Couldn\u2019t start (tap unavailable)";
    EXPECT_EQ(renders, (std::vector<std::string>{failed, failed, failed}));  // engineStartResult, permissionChanged, menuOpened
    const auto start = std::ranges::find(journal->calls, "engine.start");
    const auto firstRender = std::ranges::find(journal->calls, failed);
    // A search for a missing entry gives the end of the journal, so this comparison also fails if
    // the engine was never started.
    EXPECT_LT(start, firstRender);
    EXPECT_EQ(journal->count("desktop.startsAtLogin"), 1u);  // menuOpened re-reads the login item
}

TEST_F(AppCoordinatorTest, ConfigurationIsWrittenOnlyThroughPersistAndTheHostGetsTheMachinesCopy) {
    permissions->granted = {Permission::accessibility, Permission::microphone};
    auto coordinator = make();
    coordinator->send(Event::launched(true));
    EXPECT_TRUE(store->saved.empty());
    journal->calls.clear();

    Configuration edited = coordinator->currentConfiguration();
    edited.speechToText.enabled = true;
    // This field belongs to the state machine. The event carries false, yet the saved copy below
    // still has true, so a caller cannot switch the program off by way of a settings change.
    edited.userWantsEnabled = false;  // the machine keeps it on
    coordinator->send(Event::configChanged(edited));

    ASSERT_EQ(store->saved.size(), 1u);
    EXPECT_TRUE(store->saved[0].userWantsEnabled);
    EXPECT_TRUE(store->saved[0].speechToText.enabled);
    EXPECT_EQ(journal->matching("engine.apply").size(), 1u);
    // The engine gets the configuration before it is saved.
    EXPECT_LT(std::ranges::find(journal->calls, "engine.apply"), std::ranges::find(journal->calls, "store.save"));

    // The feature host applies it after the event's render, then the menu is rendered again.
    EXPECT_FALSE(coordinator->featureHost().isRunning(FeatureID::speechToText));
    const auto rendersBefore = menu->renders.size();
    mainThread->drain();
    EXPECT_TRUE(coordinator->featureHost().isRunning(FeatureID::speechToText));
    EXPECT_EQ(coordinator->featureHost().configuration(), coordinator->currentConfiguration());
    ASSERT_EQ(menu->renders.size(), rendersBefore + 1);
    EXPECT_EQ(menu->renders.back().featureRunStates.at(FeatureID::speechToText), FeatureRunState::running());
    // The second render, made for the feature's new run state, does not write the file again.
    EXPECT_EQ(store->saved.size(), 1u);
}

TEST_F(AppCoordinatorTest, AFailedSaveIsLoggedAndTheNewConfigurationStays) {
    test::LogCapture logs;
    store->failSaves = true;
    auto coordinator = make();
    Configuration edited;
    edited.windowSearch.enabled = true;
    coordinator->send(Event::configChanged(edited));

    // The change stays in force in memory although it is not on disk; a failed save does not roll
    // the settings back.
    EXPECT_TRUE(coordinator->currentConfiguration().windowSearch.enabled);
    const auto lines = logs.messages("app");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("failed to save config: ", 0), 0u) << lines[0];
}

// A change no folder had room for is said at quit in a notice that cannot hold the quit for good,
// not in a modal alert.
TEST_F(AppCoordinatorTest, AChangeLostAtQuitIsSaidWithoutHoldingTheQuit) {
    store->failSaves = true;
    // The fake store's text for a lost change. The notice has to pass it on word for word.
    store->lostAtQuit = "Your change could not be kept.";
    auto coordinator = make();
    Configuration edited;
    edited.windowSearch.enabled = true;
    coordinator->send(Event::configChanged(edited));
    coordinator->shutdown();

    EXPECT_EQ(journal->count("alert.atQuit Quorlane settings"), 1u);
    // alert.inform is the modal road, which would keep the quit waiting for an answer, so it must
    // stay unused here.
    EXPECT_TRUE(journal->matching("alert.inform").empty());
    ASSERT_FALSE(alerts->shown.empty());
    EXPECT_EQ(alerts->shown.back().second, "Your change could not be kept.");
}

// The tray's change reaches the file with the person's hand edit of it, made while nothing of the
// program looked, kept; the running settings take the edit in too.
TEST_F(AppCoordinatorTest, AHandEditMadeWhileSettingsIsClosedSurvivesTheNextTrayChange) {
    test::TempDir dir;
    const auto file = dir.path() / "quorlane" / "config.json";
    auto fileStore = std::make_shared<FileConfigurationStore>(file);
    // Puts a complete, validated file in place first, so the running settings and the file agree
    // before the hand edit.
    ASSERT_TRUE(fileStore->save(Configuration{}.validated()));
    auto services = this->services();
    services.store = fileStore;
    services.configurationFile = file;
    auto coordinator = AppCoordinator::create(fileStore->load(), services);

    Configuration byHand = coordinator->currentConfiguration();
    byHand.resizeEnabled = false;
    byHand.windowSearch.enabled = !byHand.windowSearch.enabled;
    byHand.snap.enabled = false;
    byHand.moveEnabled = true;
    // Written past the store, as an editor would do it, so neither the store nor the coordinator
    // has been told of the edit.
    dir.write("quorlane/config.json", dumpJson(byHand.toJson(), 2));

    const bool wasOn = coordinator->currentConfiguration().moveEnabled;
    // config() starts from the running settings, which do not hold the hand edit yet. What the
    // loop below finds of that edit in the saved file can therefore only have been merged in from
    // the file during the save.
    coordinator->send(Event::configChanged(coordinator->config([&](Configuration& c) { c.moveEnabled = !wasOn; })));
    mainThread->drain();

    // File and memory are held to the same result, since a merge that reached one of them alone
    // would be undone by the next change.
    for (const auto& c : {fileStore->load(), coordinator->currentConfiguration()}) {
        EXPECT_FALSE(c.resizeEnabled);
        EXPECT_EQ(c.windowSearch.enabled, byHand.windowSearch.enabled);
        EXPECT_FALSE(c.snap.enabled);
        EXPECT_EQ(c.moveEnabled, !wasOn);  // the newest change, the tray's, on top
    }
}

TEST_F(AppCoordinatorTest, ASaveThatFailsIsSaidOnceKeptAndTriedAgainUntilItWorks) {
    test::TempDir dir;
    const auto file = dir.path() / "quorlane" / "config.json";
    auto fileStore = std::make_shared<FileConfigurationStore>(file);
    int fullDisk = 2;  // the next two writes find the disk full
    // Stands in for the real write: it fails with ENOSPC while the counter lasts and then writes
    // the bytes through the temporary folder. The error names the path and the errno, from which
    // the description and the advice checked below are made.
    fileStore->setWriterForTesting([&](const std::filesystem::path& path, std::string_view bytes)
                                       -> std::expected<void, ConfigurationStoreError> {
        if (fullDisk > 0) {
            --fullDisk;
            return std::unexpected(
                ConfigurationStoreError{ConfigurationStoreError::Kind::write, "write", ENOSPC, path.string()});
        }
        dir.write("quorlane/config.json", std::string(bytes));
        return {};
    });
    std::vector<std::optional<ConfigurationStoreError>> said;
    auto services = this->services();
    services.store = fileStore;
    services.configurationFile = file;
    // Called when the save problem changes: with a value when saving starts to fail, and with an
    // empty optional once a save has worked.
    services.onSaveProblemChanged = [&](const std::optional<ConfigurationStoreError>& problem) { said.push_back(problem); };
    auto coordinator = AppCoordinator::create(fileStore->load(), services);

    test::LogCapture logs;
    Configuration edited = coordinator->currentConfiguration();
    edited.snap.gap = 17;
    // The first of the two failing writes happens inside this send(), so the problem is already
    // reported when it returns.
    coordinator->send(Event::configChanged(edited));
    ASSERT_EQ(said.size(), 1u);
    ASSERT_TRUE(said[0]);
    EXPECT_NE(said[0]->describe().find(file.string()), std::string::npos) << said[0]->describe();
    EXPECT_NE(said[0]->advice().find("Free some space"), std::string::npos) << said[0]->advice();
    EXPECT_EQ(coordinator->saveProblem(), said[0]);
    const auto lines = logs.messages("app");
    EXPECT_EQ(std::ranges::count_if(lines, [&](const std::string& line) {
                  return line.starts_with("failed to save config: ") && line.find(file.string()) != std::string::npos;
              }),
              1);

    // The first retry uses up the second failure (2, then 1, then 0). The same problem is not
    // reported twice, so the list stays at one entry.
    clock->advance(AppCoordinator::saveRetryInterval);
    mainThread->drain();
    EXPECT_EQ(said.size(), 1u);  // still full: nothing new to say
    EXPECT_FALSE(std::filesystem::exists(file));

    // The third attempt finds the counter at 0 and writes. The problem is cleared, which is the
    // second and last report.
    clock->advance(AppCoordinator::saveRetryInterval);
    mainThread->drain();
    ASSERT_EQ(said.size(), 2u);
    EXPECT_FALSE(said[1]);
    EXPECT_FALSE(coordinator->saveProblem());
    // A new store reads the file itself, so the value cannot come from what the first store
    // remembers.
    EXPECT_EQ(FileConfigurationStore(file).load().snap.gap, 17);
}

// A save that takes long runs off the main thread: the coordinator goes on taking changes, those
// made meanwhile go into the file with the newest, and a quit waits for the save and saves what
// runs.
TEST_F(AppCoordinatorTest, ASlowSaveRunsOffTheMainThreadAndAQuitWaitsForIt) {
    test::TempDir dir;
    const auto file = dir.path() / "quorlane" / "config.json";
    auto fileStore = std::make_shared<FileConfigurationStore>(file);
    std::promise<void> started;
    std::promise<void> release;
    // A shared future lets the writer wait while the test keeps the promise and decides when the
    // write may go on.
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> writes{0};
    fileStore->setWriterForTesting([&](const std::filesystem::path&, std::string_view bytes)
                                       -> std::expected<void, ConfigurationStoreError> {
        // Only the first write stops here. A promise can be fulfilled once, so a later write that
        // came this way would throw at set_value().
        if (writes++ == 0) {
            started.set_value();
            released.wait();
        }
        dir.write("quorlane/config.json", std::string(bytes));
        return {};
    });
    // Declared ahead of the services and the coordinator that refer to it, and therefore destroyed
    // after them.
    SerialQueue saves("test.saves");
    auto services = this->services();
    services.store = fileStore;
    services.configurationFile = file;
    services.runSave = [&saves](std::function<void()> work) { saves.post(std::move(work)); };
    services.waitForSaves = [&saves](std::chrono::milliseconds) {
        // The queue runs its work in order, so an empty piece of work run with sync() returns once
        // the saves ahead of it have ended. The time limit is left out because the test has
        // released the write by then.
        saves.sync([] {});
        return true;
    };
    auto coordinator = AppCoordinator::create(fileStore->load(), services);

    Configuration edited = coordinator->currentConfiguration();
    edited.snap.gap = 17;
    coordinator->send(Event::configChanged(edited));  // answers while the write waits
    // Waits until the first write is really under way; otherwise the next changes could still be
    // taken into it and the count of writes below would vary.
    started.get_future().wait();
    edited.moveEnabled = false;
    coordinator->send(Event::configChanged(edited));
    edited.resizeEnabled = false;
    coordinator->send(Event::configChanged(edited));
    // The newest change is in force at once, while the first write is still held.
    EXPECT_FALSE(coordinator->currentConfiguration().resizeEnabled);
    // Has to come before shutdown(), which waits for the queue without a limit here and would
    // otherwise never return.
    release.set_value();
    coordinator->shutdown();
    // The first write carries the gap of 17 alone. The two changes made during it go out together,
    // so three changes make two writes and not three.
    EXPECT_EQ(writes.load(), 2);  // the first, then everything since at once
    const Configuration stored = FileConfigurationStore(file).load();
    EXPECT_EQ(stored.snap.gap, 17);
    EXPECT_FALSE(stored.moveEnabled);
    EXPECT_FALSE(stored.resizeEnabled);
    mainThread->drain();
}

// A hand edit read while a tray change's save still waits its turn on the save queue goes into
// that change: neither the running settings nor the file lose the tray's change or the edit.
TEST_F(AppCoordinatorTest, AHandEditTakenInWhileATrayChangesSaveWaitsGoesIntoThatChange) {
    test::TempDir dir;
    const auto file = dir.path() / "quorlane" / "config.json";
    // "_mine" is a key of the person's own. It is here to show that the program's save keeps what
    // it finds in the file beside its settings.
    dir.write("quorlane/config.json", "{\n  \"_mine\": 1,\n  \"snap\": {\"gap\": 7}\n}\n");
    auto fileStore = std::make_shared<FileConfigurationStore>(file);
    SerialQueue saves("test.saves");
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    // Holds the serial queue itself, not a write, so the tray's save has not looked at the file
    // yet when the hand edit arrives.
    saves.post([released] { released.wait(); });  // the queue is busy: the tray's save waits
    auto services = this->services();
    services.store = fileStore;
    services.configurationFile = file;
    services.runSave = [&saves](std::function<void()> work) { saves.post(std::move(work)); };
    services.waitForSaves = [&saves](std::chrono::milliseconds) {
        saves.sync([] {});
        return true;
    };
    auto coordinator = AppCoordinator::create(fileStore->load(), services);

    coordinator->send(Event::configChanged(coordinator->config([](Configuration& c) { c.moveEnabled = false; })));
    // Changes the gap from 7 to 20 while the waiting save was asked for with 7 in its
    // configuration. The save must not put the 7 back.
    dir.write("quorlane/config.json", "{\n  \"_mine\": 1,\n  \"snap\": {\"gap\": 20}\n}\n");
    // As the settings window takes in what its file watch found.
    const auto outside = fileStore->readOutsideChange();
    // A change found outside need not hold a usable edit, so both are checked before the
    // configuration is read.
    ASSERT_TRUE(outside && outside->edit);
    // Merges instead of replacing: the file still has no moveEnabled, but the tray's false stays
    // in force, and the gap of 20 is taken in.
    coordinator->takeInFileEdit(outside->edit->configuration);
    EXPECT_FALSE(coordinator->currentConfiguration().moveEnabled);
    EXPECT_EQ(coordinator->currentConfiguration().snap.gap, 20);

    release.set_value();
    // A finished save can queue work for the main thread, and that work can post another save. The
    // two are run in turn until a drain finds nothing left, so the checks see the settled state.
    saves.sync([] {});
    while (mainThread->drain() > 0) saves.sync([] {});
    const std::string text = dir.read("quorlane/config.json");
    EXPECT_NE(text.find("\"_mine\": 1"), std::string::npos) << text;
    for (const auto& c : {FileConfigurationStore(file).load(), coordinator->currentConfiguration()}) {
        EXPECT_FALSE(c.moveEnabled) << text;
        EXPECT_EQ(c.snap.gap, 20) << text;
    }
    coordinator->shutdown();
    // The coordinator goes before the last drain, so anything still queued for the main thread has
    // to cope with it being gone.
    coordinator.reset();
    mainThread->drain();
}

// A quit while the settings folder stops answering (a stopped FUSE daemon) waits only so long: no
// save runs on the interface thread after it, the change is kept for the next launch and that
// is said, and the next launch saves it.
TEST_F(AppCoordinatorTest, AQuitWhileTheSettingsFolderStallsEndsAndKeepsTheChange) {
    test::TempDir dir;
    const auto file = dir.path() / "quorlane" / "config.json";
    const auto state = dir.path() / "state";
    dir.write("quorlane/config.json", "{\n  \"snap\": {\"gap\": 7}\n}\n");
    // The second argument lists folders outside the settings folder where a change that could not
    // be saved may be kept for the next launch.
    auto fileStore = std::make_shared<FileConfigurationStore>(file, std::vector{state});
    std::promise<void> stalled;
    std::promise<void> answer;
    const std::shared_future<void> answered = answer.get_future().share();
    std::atomic<int> writes{0};
    fileStore->setWriterForTesting([&](const std::filesystem::path&, std::string_view bytes)
                                       -> std::expected<void, ConfigurationStoreError> {
        if (writes++ == 0) {
            stalled.set_value();
            answered.wait();  // the folder does not answer until the test lets it
        }
        dir.write("quorlane/config.json", std::string(bytes));
        return {};
    });
    // Shared, and captured by value, because work can still be on this queue after shutdown() has
    // given up waiting for it.
    auto saves = std::make_shared<SerialQueue>("test.saves");
    auto services = this->services();
    services.store = fileStore;
    services.configurationFile = file;
    services.runSave = [saves](std::function<void()> work) { saves->post(std::move(work)); };
    // A wait with a limit: a marker goes to the end of the queue and is reached once the saves
    // before it have ended. On a timeout this returns false while the marker is still queued, so
    // the promise is shared with it and outlives this call.
    services.waitForSaves = [saves](std::chrono::milliseconds limit) {
        auto ended = std::make_shared<std::promise<void>>();
        auto future = ended->get_future();
        saves->post([ended] { ended->set_value(); });
        return future.wait_for(limit) == std::future_status::ready;
    };
    auto coordinator = AppCoordinator::create(fileStore->load(), services);

    coordinator->send(Event::configChanged(coordinator->config([](Configuration& c) { c.snap.gap = 17; })));
    // Makes sure the first write is the one that hangs; the second change then has to wait behind
    // it.
    stalled.get_future().wait();
    coordinator->send(Event::configChanged(coordinator->config([](Configuration& c) { c.moveEnabled = false; })));
    coordinator->shutdown();  // returns while the write still hangs
    // Still the one hanging write: the quit did not try another on the calling thread, where it
    // could have hung too.
    EXPECT_EQ(writes.load(), 1);
    EXPECT_EQ(journal->count("alert.atQuit Quorlane settings"), 1u);
    ASSERT_FALSE(alerts->shown.empty());
    EXPECT_NE(alerts->shown.back().second.find("kept"), std::string::npos) << alerts->shown.back().second;
    // The store gives a full path, while the temporary folder reads by a path relative to itself.
    const auto record = HeldChangeRecord::parse(dir.read(fileStore->heldRecordPath(state).lexically_relative(dir.path()).string()));
    ASSERT_TRUE(record);
    // The record holds both changes, the one inside the hanging write and the one still waiting,
    // because neither is known to have reached the file.
    EXPECT_EQ(record->change.snap.gap, 17);
    EXPECT_FALSE(record->change.moveEnabled);

    // The folder answers before the process ends: the quit's own save goes in, and the kept
    // record goes with it, so no later launch makes the change again over newer edits.
    answer.set_value();
    // Lets the hanging write, the marker and the quit's own save run to their end before the disk
    // is looked at.
    saves->sync([] {});
    EXPECT_FALSE(std::filesystem::exists(fileStore->heldRecordPath(state)));
    // Opened with the same state folder, as the next launch would be, so a leftover record would
    // be seen by this load.
    const Configuration loaded = FileConfigurationStore(file, std::vector{state}).load();
    EXPECT_EQ(loaded.snap.gap, 17);
    EXPECT_FALSE(loaded.moveEnabled);
    coordinator.reset();
    mainThread->drain();
    saves->sync([] {});
}

// The folder a change is kept in for the next launch may stop answering as well: the quit still
// ends, and says the change may be lost rather than that it is kept.
TEST_F(AppCoordinatorTest, AQuitWhoseKeepingFolderStallsEndsAndSaysTheChangeMayBeLost) {
    // A store whose saves fail at once with EIO, so the change is left to be kept at quit, and
    // whose keeping then blocks until the test answers. It has no file behind it.
    struct StalledKeeping final : ConfigurationStoring {
        std::shared_future<void> answered;
        Configuration load() override { return Configuration{}.validated(); }
        std::expected<Configuration, ConfigurationStoreError> save(const Configuration&) override {
            return std::unexpected(ConfigurationStoreError{ConfigurationStoreError::Kind::write, "rename", EIO});
        }
        void reset() override {}
        std::optional<std::string> keepHeldChange(const std::optional<Configuration>&) override {
            answered.wait();
            return std::nullopt;
        }
    };
    std::promise<void> answer;
    auto stalled = std::make_shared<StalledKeeping>();
    stalled->answered = answer.get_future().share();
    auto services = this->services();
    services.store = stalled;
    auto coordinator = AppCoordinator::create(stalled->load(), services);
    // The save fails here, which leaves the coordinator with a change still to be kept when it
    // shuts down.
    coordinator->send(Event::configChanged(coordinator->config([](Configuration& c) { c.snap.gap = 17; })));
    mainThread->drain();
    coordinator->shutdown();  // returns while keeping still hangs
    ASSERT_FALSE(alerts->shown.empty());
    // The wording matters: keeping has not ended yet, so the notice must not promise that the
    // change is there at the next launch.
    EXPECT_NE(alerts->shown.back().second.find("did not answer in time"), std::string::npos)
        << alerts->shown.back().second;
    // Frees what is still waiting in keepHeldChange() before the coordinator is let go.
    answer.set_value();
    coordinator.reset();
    mainThread->drain();
}

// The settings folder stops answering before the change is made (a FUSE daemon stopped): the
// change's save hangs in it, and the quit keeps the change in the state folder, never touching
// the stalled folder to name the record.
TEST_F(AppCoordinatorTest, AQuitAfterTheSettingsFolderStalledKeepsTheChangeWithoutTouchingIt) {
    test::TempDir dir;
    const auto behind = dir.path() / "behind";
    const auto onTop = dir.path() / "mounted";
    const auto state = dir.path() / "state";
    dir.write("behind/quorlane/config.json", "{\n  \"snap\": {\"gap\": 7}\n}\n");
    std::filesystem::create_directories(onTop);
    // Shows the folder "behind" at "mounted". Paths through the mount stop answering while it is
    // stalled, whereas "behind" can still be read directly.
    test::StallableMount mount(behind, onTop);
    // Not every machine can set up the mount; the test is then skipped with the reason rather than
    // failed.
    if (mount.problem()) GTEST_SKIP() << *mount.problem();
    const auto file = onTop / "quorlane" / "config.json";
    auto fileStore = std::make_shared<FileConfigurationStore>(file, std::vector{state});
    auto saves = std::make_shared<SerialQueue>("test.saves");
    auto services = this->services();
    services.store = fileStore;
    services.configurationFile = file;
    services.runSave = [saves](std::function<void()> work) { saves->post(std::move(work)); };
    services.waitForSaves = [saves](std::chrono::milliseconds limit) {
        auto ended = std::make_shared<std::promise<void>>();
        auto future = ended->get_future();
        saves->post([ended] { ended->set_value(); });
        return future.wait_for(limit) == std::future_status::ready;
    };
    auto coordinator = AppCoordinator::create(fileStore->load(), services);
    // Reads through the mount while it still answers, which shows that the path works before it is
    // stalled.
    ASSERT_EQ(coordinator->currentConfiguration().snap.gap, 7);

    mount.stall();
    // A failed ASSERT leaves the test early. This guard is declared after the mount, the queue and
    // the coordinator, so it is destroyed first and the folder answers again before those are
    // taken down. When the test runs to its end, go() is called a second time here.
    struct Resume {
        test::StallableMount& mount;
        ~Resume() { mount.go(); }
    } resume{mount};
    coordinator->send(Event::configChanged(coordinator->config([](Configuration& c) { c.snap.gap = 17; })));
    coordinator->shutdown();  // the save hangs in the stalled folder; the quit does not
    ASSERT_FALSE(alerts->shown.empty());
    EXPECT_NE(alerts->shown.back().second.find("kept and saved at the next launch"), std::string::npos)
        << alerts->shown.back().second;
    const auto record =
        HeldChangeRecord::parse(dir.read(fileStore->heldRecordPath(state).lexically_relative(dir.path()).string()));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->change.snap.gap, 17);

    // The folder answers again before the process ends: the save goes in, and the record with it.
    mount.go();
    saves->sync([] {});
    EXPECT_FALSE(std::filesystem::exists(fileStore->heldRecordPath(state)));
    // Reads the real file behind the mount and gives the store a different state folder. A gap of
    // 17 can then only come from the file and not from a kept record.
    EXPECT_EQ(FileConfigurationStore(behind / "quorlane" / "config.json", std::vector{dir.path() / "other-state"})
                  .load()
                  .snap.gap,
              17);
    coordinator.reset();
    mainThread->drain();
}

TEST_F(AppCoordinatorTest, MeterListensOnlyWhileAFeatureCanUseIt) {
    using Detection = BluetoothAudioDelayConfiguration::ActivityDetection;
    Configuration configuration;
    configuration.speechToText.bluetoothAudioDelay.activityDetection = Detection::meteredAudio;
    auto coordinator = make(configuration);
    ASSERT_EQ(meter->applied.size(), 1u);
    // The configuration asks for metered audio, but no feature is on that could use it, so the
    // meter is told to stay off.
    EXPECT_EQ(meter->applied[0].activityDetection, Detection::disabled);

    configuration.speechToText.enabled = true;
    coordinator->send(Event::configChanged(configuration));
    ASSERT_EQ(meter->applied.size(), 2u);
    EXPECT_EQ(meter->applied[1].activityDetection, Detection::meteredAudio);

    // Window search alone is enough to keep the meter listening, even though the setting is stored
    // with speech to text. The last applied value is checked, not the number of calls.
    configuration.speechToText.enabled = false;
    configuration.windowSearch.enabled = true;
    coordinator->send(Event::configChanged(configuration));
    EXPECT_EQ(meter->applied.back().activityDetection, Detection::meteredAudio);
}

TEST_F(AppCoordinatorTest, PollTicksEveryIntervalUntilAccessibilityArrives) {
    auto coordinator = make();
    coordinator->send(Event::launched(false));
    EXPECT_EQ(journal->count("permissions.requestAccessibility"), 1u);
    ASSERT_TRUE(coordinator->isPolling());
    EXPECT_EQ(clock->pendingCount(), 1u);

    // Asking again keeps the one timer.
    coordinator->send(Event::userRequestedPermission());
    EXPECT_EQ(clock->pendingCount(), 1u);
    // Empties the queue, so the counts returned by the drains below come from poll ticks and
    // nothing else.
    mainThread->drain();

    // Pins the interval from both sides: at 1499 ms nothing has been queued, and 1 ms later, at
    // 1500, there is exactly one tick.
    clock->advance(std::chrono::milliseconds(1499));
    EXPECT_EQ(mainThread->drain(), 0u);
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(mainThread->drain(), 1u);
    EXPECT_FALSE(coordinator->hasEngine());

    // The grant has no effect by itself; the next tick reads it, starts the engine and ends the
    // poll.
    permissions->granted = {Permission::accessibility};
    clock->advance(AppCoordinator::pollInterval);
    mainThread->drain();
    EXPECT_TRUE(coordinator->hasEngine());
    EXPECT_FALSE(coordinator->isPolling());
    // Three more intervals without any work show that the timer is gone and that the engine was
    // not started a second time.
    clock->advance(AppCoordinator::pollInterval * 3);
    EXPECT_EQ(mainThread->drain(), 0u);
    EXPECT_EQ(journal->matching("engine.start").size(), 1u);
}

TEST_F(AppCoordinatorTest, StopEngineHidesEverySurfaceAndShutdownLeavesNothingRunning) {
    permissions->granted = {Permission::accessibility};
    auto coordinator = make();
    coordinator->send(Event::launched(true));
    // Drops the calls of the launch, so the counts of one below belong to the stop.
    journal->calls.clear();

    // Accessibility withdrawn while running: the engine stops and the poll starts.
    coordinator->send(Event::tick(false));
    EXPECT_FALSE(coordinator->hasEngine());
    EXPECT_TRUE(coordinator->isPolling());
    for (const auto* call : {"engine.stop", "zonePreview.hide", "inventory.hideOverlay", "inventory.orderOut"})
        EXPECT_EQ(journal->count(call), 1u) << call;

    coordinator->shutdown();
    EXPECT_FALSE(coordinator->isPolling());
    EXPECT_EQ(clock->pendingCount(), 0u);
    // One hide came from the stop and one from the shutdown, which clears the preview even when no
    // engine is running.
    EXPECT_EQ(journal->count("zonePreview.hide"), 2u);
}

TEST_F(AppCoordinatorTest, ShutdownStopsTheEngineAndFeatures) {
    auto coordinator = running(true, false, false);
    ASSERT_TRUE(coordinator->hasEngine());
    coordinator->shutdown();
    EXPECT_FALSE(coordinator->hasEngine());
    EXPECT_EQ(journal->count("engine.stop"), 1u);
    EXPECT_FALSE(coordinator->featureHost().isRunning(FeatureID::speechToText));
    // The screens can still change after the shutdown; with no engine left the call has nobody to
    // pass it to.
    coordinator->screensChanged();
    EXPECT_EQ(journal->count("engine.updateScreens"), 0u);
}

// Once quitting began, nothing starts again: not when the permissions change back (the
// accessibility bus answering while a quit notice waits), not on a tick or a settings change.
TEST_F(AppCoordinatorTest, AfterShutdownNothingStartsAgain) {
    auto coordinator = running(true, true, false);
    coordinator->shutdown();
    // The engine.start made while the harness got the coordinator running must not count against
    // the check at the end.
    journal->calls.clear();
    coordinator->permissionsMayHaveChanged();
    coordinator->send(Event::permissionChanged(true));
    coordinator->send(Event::tick(true));
    Configuration edited = coordinator->currentConfiguration();
    // Window search is turned off and on again, so the second event is a real change to on and not
    // a repeat of the configuration already in force.
    edited.windowSearch.enabled = false;
    coordinator->send(Event::configChanged(edited));
    edited.windowSearch.enabled = true;
    coordinator->send(Event::configChanged(edited));
    mainThread->drain();
    for (const auto id : {FeatureID::speechToText, FeatureID::windowSearch})
        EXPECT_FALSE(coordinator->featureHost().isRunning(id));
    EXPECT_FALSE(coordinator->hasEngine());
    EXPECT_EQ(journal->count("engine.start"), 0u);
}

// A quit gives the take under way its bound while the event loop goes on: the features close at
// once (nothing starts meanwhile), the runtime is held until the quit ends, and the quit hears
// what became of the take when the runtime says so; with no dictation running, at once.
TEST_F(AppCoordinatorTest, AQuitWaitsForTheTakeUnderWayOnlyThroughItsAnswer) {
    // Runs the quit with dictation and without it, since the answer comes later in the first case
    // and at once in the second.
    for (const bool speech : {true, false}) {
        SCOPED_TRACE(speech ? "dictation running" : "no dictation");
        auto coordinator = running(speech, true, false);
        // A reference of the test's own to the runtime the harness made. It is used to see whether
        // a new one replaces it and, at the end, who still holds it.
        const auto runtime = dictation;
        std::optional<DictationAtQuit> settled;
        coordinator->finishDictationAtQuit([&](DictationAtQuit left) { settled = left; });
        EXPECT_FALSE(coordinator->featureHost().isRunning(FeatureID::windowSearch));
        EXPECT_FALSE(coordinator->featureHost().isRunning(FeatureID::speechToText));
        if (!speech) {
            // There is no take to wait for, so the callback has run before finishDictationAtQuit()
            // returns.
            EXPECT_EQ(settled, DictationAtQuit::nothingLost);
            continue;
        }
        // The fake runtime keeps the callback it was given. Having it together with the bound
        // shows that the coordinator left the wait to the runtime and did not block.
        ASSERT_TRUE(runtime->settleTakeAtQuit);
        EXPECT_EQ(runtime->boundAtQuit, AppCoordinator::quitWaitsForTake);
        EXPECT_FALSE(settled);
        // Meanwhile the accessibility bus answers again and a setting changes: nothing starts.
        coordinator->permissionsMayHaveChanged();
        coordinator->send(Event::permissionChanged(true));
        mainThread->drain();
        // The harness still points to the same runtime, so the events above did not make another.
        EXPECT_EQ(dictation, runtime);
        EXPECT_FALSE(coordinator->featureHost().isRunning(FeatureID::speechToText));
        // Lets go of the harness's reference. After the shutdown the test's own should be the one
        // left, which is what the use count of 1 checks.
        dictation.reset();
        runtime->settleTakeAtQuit(DictationAtQuit::lost);
        EXPECT_EQ(settled, DictationAtQuit::lost);
        coordinator->shutdown();
        EXPECT_EQ(runtime.use_count(), 1) << "the runtime outlived the quit";
    }
}

TEST_F(AppCoordinatorTest, ZonePreviewsHopToTheMainThread) {
    permissions->granted = {Permission::accessibility};
    auto coordinator = make();
    coordinator->send(Event::launched(true));
    ASSERT_EQ(engines.size(), 1u);
    // Calls the handler the engine was given. It only queues the preview, so nothing is shown
    // until the main thread is drained; an empty preview takes the same way and hides it.
    engines[0]->handler(ZonePreview{SnapZone::maximize, Rect{0, 0, 100, 100}});
    EXPECT_FALSE(zonePreview->shown);
    mainThread->drain();
    ASSERT_TRUE(zonePreview->shown);
    engines[0]->handler(std::nullopt);
    mainThread->drain();
    EXPECT_FALSE(zonePreview->shown);

    coordinator->screensChanged();
    EXPECT_EQ(journal->count("engine.updateScreens"), 1u);
}

TEST_F(AppCoordinatorTest, ConfigurationChangesAreAnnouncedOncePerChangeEvenWithoutAMenu) {
    auto coordinator = make();
    int announced = 0;
    coordinator->setOnConfigDidChange([&] { ++announced; });
    // The first render announces the starting configuration. The second finds it unchanged and
    // stays silent, so the count is 1 and not 2.
    coordinator->render();
    coordinator->render();
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(journal->count("desktop.startsAtLogin"), 1u);  // read once, at the first render

    // Without a menu there is nothing to draw, but listeners still have to hear of a change.
    menu.reset();
    Configuration edited;
    edited.agent.enabled = true;
    coordinator->send(Event::configChanged(edited));
    EXPECT_EQ(announced, 2);
    mainThread->drain();
    // The render that follows the feature host's update has the same configuration, so it is not
    // announced again.
    EXPECT_EQ(announced, 2);
}

TEST_F(AppCoordinatorTest, MenuStateCarriesTheCoordinatorsTables) {
    desktop->loginItem = true;
    auto coordinator = make();
    // Neither call renders by itself; each only marks that a new menu is due, and the drain makes
    // one for both.
    coordinator->modelStatusChanged(FeatureID::speechToText, ModelStatus::downloading(0.5));
    coordinator->sttEngineStatusChanged(SpeechToTextBackend::whisper, ModelStatus::ready());
    const auto rendersBefore = menu->renders.size();
    mainThread->drain();
    // Both changes of one turn of the main thread make one menu.
    ASSERT_EQ(menu->renders.size(), rendersBefore + 1);
    const auto& state = menu->renders.back();
    EXPECT_TRUE(state.startsAtLogin);
    EXPECT_EQ(state.modelStatuses.at(FeatureID::speechToText), ModelStatus::downloading(0.5));
    EXPECT_EQ(state.sttEngineStatuses.at(SpeechToTextBackend::whisper), ModelStatus::ready());
    // The table covers the three registered features. The window manager is not among them and has
    // no entry.
    EXPECT_EQ(state.missingPermissions.size(), 3u);
    EXPECT_FALSE(state.missingPermissions.contains(FeatureID::windowManager));
    EXPECT_EQ(state.registeredFeatures,
              (std::set<FeatureID>{FeatureID::speechToText, FeatureID::windowSearch, FeatureID::agent}));
}

TEST_F(AppCoordinatorTest, MicrophoneIsAskedForOncePerRun) {
    test::LogCapture logs;
    permissions->granted = {Permission::accessibility};
    auto coordinator = make();
    coordinator->send(Event::launched(true));

    Configuration on = coordinator->currentConfiguration();
    on.speechToText.enabled = true;
    Configuration off = on;
    off.speechToText.enabled = false;
    // On, off and on again: speech to text is turned on twice while the microphone is still
    // missing, which is when a request would be due.
    coordinator->send(Event::configChanged(on));
    coordinator->send(Event::configChanged(off));
    coordinator->send(Event::configChanged(on));
    mainThread->drain();

    EXPECT_EQ(permissions->requests, (std::vector<Permission>{Permission::microphone}));
    const auto lines = logs.messages("permissions");
    // One line for each time it was turned on and none for turning it off. The second has
    // alreadyRequestedMic=true, which is why there was a single request.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "auto-request STT: missing=[microphone] alreadyRequestedMic=false");
    EXPECT_EQ(lines[1], "auto-request STT: missing=[microphone] alreadyRequestedMic=true");
}

TEST_F(AppCoordinatorTest, ScreenRecordingIsAskedForOnceForSearchAndAgentTogether) {
    permissions->granted = {Permission::accessibility};
    // The fake answers the request with a grant, so the features can go on after it without
    // another event from the test.
    permissions->grantedOnRequest = {Permission::screenRecording};
    auto coordinator = make();
    coordinator->send(Event::launched(true));
    Configuration c = coordinator->currentConfiguration();
    c.windowSearch.enabled = true;
    coordinator->send(Event::configChanged(c));
    c.agent.enabled = true;
    coordinator->send(Event::configChanged(c));
    mainThread->drain();

    // The second feature needs the same permission but relies on the request already made, so the
    // person is asked once.
    EXPECT_EQ(permissions->requests, (std::vector<Permission>{Permission::screenRecording}));
    // The answer re-gates the features.
    EXPECT_TRUE(coordinator->featureHost().isRunning(FeatureID::windowSearch));
    EXPECT_TRUE(coordinator->featureHost().isRunning(FeatureID::agent));
}

TEST_F(AppCoordinatorTest, GrantPermissionShowsTheSettingsOnlyAfterARefusal) {
    auto coordinator = make();
    coordinator->grantPermission(Permission::microphone);
    mainThread->drain();
    // The request was refused. The desktop may not ask again, so the settings page is the way left
    // to grant it.
    EXPECT_EQ(desktop->settingsOpened, (std::vector<Permission>{Permission::microphone}));

    permissions->grantedOnRequest = {Permission::screenRecording};
    const auto renders = menu->renders.size();
    coordinator->grantPermission(Permission::screenRecording);
    mainThread->drain();
    // Still the one page from the refusal: a granted request opens nothing and renders the menu
    // once with the new state.
    EXPECT_EQ(desktop->settingsOpened.size(), 1u);
    EXPECT_EQ(menu->renders.size(), renders + 1);
    EXPECT_TRUE(coordinator->permissionGrants().at(Permission::screenRecording));
    EXPECT_FALSE(coordinator->permissionGrants().at(Permission::accessibility));
}

TEST_F(AppCoordinatorTest, ConfigEditsACopyAndValidatesIt) {
    auto coordinator = make();
    const auto edited = coordinator->config([](Configuration& c) { c.windowSearch.maxResults = 500; });
    // Validation brings the 500 down to the limit of 50. The result is a copy, so the running
    // settings and the store do not change until it is sent as an event.
    EXPECT_EQ(edited.windowSearch.maxResults, 50);
    EXPECT_NE(coordinator->currentConfiguration().windowSearch.maxResults, 50);
    EXPECT_TRUE(store->saved.empty());
}

TEST_F(AppCoordinatorTest, OpenConfigFileCreatesAMissingFileBeforeRevealingIt) {
    test::TempDir dir;
    const auto file = dir.path() / "quorlane" / "config.json";
    auto services = this->services();
    auto fileStore = std::make_shared<FileConfigurationStore>(file);
    services.store = fileStore;
    services.configurationFile = file;
    // The save queue, run by the test: the folder is looked at and made there, never on the
    // interface's thread.
    std::vector<std::function<void()>> saveQueue;
    // Collects the work instead of running it, so the test can stand between the request and the
    // look at the folder.
    services.runSave = [&saveQueue](std::function<void()> work) { saveQueue.push_back(std::move(work)); };
    Configuration inForce;
    // Differs from the default, so the check of the new file can tell the running settings from
    // default ones.
    inForce.moveEnabled = false;
    auto coordinator = AppCoordinator::create(inForce, services);

    coordinator->openConfigFile();
    mainThread->drain();
    // Not even the folder exists yet: creating it is part of the queued work, as is the look
    // whether it is there.
    EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
    EXPECT_EQ(journal->count("desktop.reveal " + file.string()), 0u);
    ASSERT_EQ(saveQueue.size(), 1u);
    // The look has not ended (a folder that does not answer): said at once, not after it answers.
    clock->advance(AppCoordinator::openConfigFileAnswers);
    mainThread->drain();
    EXPECT_EQ(journal->count("alert.inform Quorlane settings"), 1u);
    ASSERT_FALSE(alerts->shown.empty());
    EXPECT_NE(alerts->shown.back().second.find("does not answer"), std::string::npos) << alerts->shown.back().second;
    // The folder answers after all. The late result is still used: the file is made, and after the
    // drain it is revealed once.
    saveQueue.front()();
    mainThread->drain();
    EXPECT_TRUE(std::filesystem::exists(file));
    // The file holds the configuration in force, not the defaults a fresh load would give.
    EXPECT_FALSE(fileStore->load().moveEnabled);
    EXPECT_EQ(journal->count("desktop.reveal " + file.string()), 1u);
}

TEST_F(AppCoordinatorTest, PermissionsReadAgainRegateTheFeaturesAndRender) {
    Configuration c;
    c.windowSearch.enabled = true;
    auto coordinator = make(c);
    coordinator->send(AppStateMachine::Event::launched(false));
    mainThread->drain();
    // The feature is wanted but lacks permissions, which makes it gated.
    EXPECT_EQ(coordinator->featureHost().runState(FeatureID::windowSearch).kind, FeatureRunState::Kind::gated);
    const auto renders = menu->renders.size();

    grantAll();  // granted in the desktop's settings meanwhile
    coordinator->permissionsMayHaveChanged();
    // The state is read without a drain, so permissionsMayHaveChanged() has to re-gate the
    // features before it returns.
    EXPECT_EQ(coordinator->featureHost().runState(FeatureID::windowSearch).kind, FeatureRunState::Kind::running);
    EXPECT_EQ(menu->renders.size(), renders + 1);
}

TEST_F(AppCoordinatorTest, BluetoothDiagnosticsReadTheMeterAndTheChosenInput) {
    // A route monitor that notes its arguments and answers with fixed states. The first call gives
    // active Bluetooth output with the meter's reading copied in; the second adds the chosen input
    // to the state it receives, so the result shows that both calls were made and chained.
    struct Routes final : AudioRouteMonitoring {
        std::optional<bool> metered;
        std::string selected;
        MicStartDelayPolicy::AudioState audioState(std::optional<bool> m) override {
            metered = m;
            MicStartDelayPolicy::AudioState s;
            s.defaultOutputIsBluetooth = true;
            s.outputAudioIsActive = true;
            s.meteredOutputAudioIsActive = m;
            return s;
        }
        MicStartDelayPolicy::AudioState selectingInput(const std::string& uid,
                                                       const MicStartDelayPolicy::AudioState& state) override {
            selected = uid;
            auto s = state;
            s.defaultInputIsBluetooth = true;
            s.defaultInputDeviceUID = uid;
            return s;
        }
    };
    auto routes = std::make_shared<Routes>();
    auto services = this->services();
    services.audioRoutes = routes;
    meter->audible = true;
    meter->state.wantsRunning = true;
    Configuration c;
    c.speechToText.inputDeviceUID = "headset";
    auto coordinator = AppCoordinator::create(c, services);

    const auto diagnostics = coordinator->bluetoothAudioDelayDiagnostics();
    // The meter's audible value has to arrive as a value; an empty optional would mean that
    // nothing was measured.
    EXPECT_EQ(routes->metered, std::optional<bool>(true));
    EXPECT_EQ(routes->selected, "headset");
    EXPECT_TRUE(diagnostics.meter.wantsRunning);
    // The fake clock stands still between the two reads, so the times can be compared exactly.
    EXPECT_EQ(diagnostics.createdAt, clock->wallNow());
    EXPECT_EQ(diagnostics.configuration, c.speechToText.bluetoothAudioDelay);
    // Follows from the state built above, with active output and chosen input both on Bluetooth,
    // under the default delay configuration.
    EXPECT_TRUE(diagnostics.protectsNow());
}

TEST_F(AppCoordinatorTest, SupportReportsLiveSectionIsConfigurationMeterAndTelemetry) {
    Configuration c;
    c.speechToText.enabled = true;
    permissions->granted = {Permission::microphone};
    meter->state.wantsRunning = true;
    // A time for the last sample is what turns into "has samples=true"; running and error keep
    // their defaults and are reported as false.
    meter->state.lastSampleAt = clock->wallNow();
    auto coordinator = make(c);
    coordinator->sttEngineStatusChanged(SpeechToTextBackend::parakeet, ModelStatus::notDownloaded());

    // The expected text is built with the same two report functions, so this checks the order of
    // the three parts, the blank lines between them, the grants passed in and the meter line, not
    // the wording inside the configuration part.
    const std::string expected =
        SupportConfigurationReport::make(
            coordinator->currentConfiguration(),
            {{Permission::accessibility, false}, {Permission::microphone, true}, {Permission::screenRecording, false}},
            {{SpeechToTextBackend::parakeet, ModelStatus::notDownloaded()}}) +
        "\n\nAudio meter: requested=true, running=false, has samples=true, has error=false\n\n" +
        SupportTelemetry::shared().report();
    EXPECT_EQ(coordinator->supportReport(), expected);

    auto noMeter = services();
    // The meter is optional, unlike the store. Without one the line is still written, with each
    // value false.
    noMeter.systemAudioActivityMeter = nullptr;
    const auto plain = AppCoordinator::create(c, noMeter)->supportReport();
    EXPECT_NE(plain.find("Audio meter: requested=false, running=false, has samples=false, has error=false"),
              std::string::npos);
}

}  // namespace
using namespace app_unit_AppCoordinatorTests;
}  // namespace quorlane
