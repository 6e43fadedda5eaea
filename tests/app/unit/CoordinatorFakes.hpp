/*
 * Implements the coordinator's collaborator interfaces in memory, with public fields serving both
 * as script and as record: a test sets answers such as granted or confirmAnswer beforehand and
 * reads vectors such as saved or renders afterwards. Fakes built with a Journal append text to
 * that one object, so calls to different collaborators can be compared by position, while the
 * others keep only their own fields. Work that would finish later is held as a stored callback,
 * which the test invokes by index to choose when and in which order results arrive. Nothing here
 * takes a lock, so recording and reading must not overlap between threads.
 */
#pragma once

// Stand-ins for everything the application coordinator drives, each writing what it is asked to
// do into one shared journal so tests can check the order of a whole event road.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/LocateAnythingInventoryProfile.hpp"
#include "agent/ScreenInventoryCommand.hpp"
#include "agent/ScreenInventoryProgress.hpp"
#include "agent/ScreenInventorySnapshot.hpp"
#include "app/coordinator/AppCoordinator.hpp"
#include "appmodel/AgentControlling.hpp"
#include "appmodel/WindowSearchControlling.hpp"
#include "base/MainThread.hpp"
#include "dictation/SpeechModelResourceRegistry.hpp"
#include "support/ManualClock.hpp"

namespace quorlane::test {

// Entries are plain strings in arrival order, and their position is the only record of time. Tests
// compare the wording literally, so changing a text such as "inventory.orderOut" in a fake means
// changing the tests that look for it.
struct Journal {
    std::vector<std::string> calls;
    void add(std::string call) { calls.push_back(std::move(call)); }
    // Passing 0 as the start position lets rfind match only at index 0, which makes this a prefix
    // test. matching("inventory.progress") returns whole entries such as "inventory.progress new",
    // in call order, and an empty prefix returns everything.
    std::vector<std::string> matching(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }
    // Compares whole entries, unlike matching, so any detail has to be spelled out:
    // count("inventory.status x") does not count "inventory.status x [loading]".
    std::size_t count(const std::string& call) const {
        std::size_t n = 0;
        for (const auto& c : calls) n += c == call;
        return n;
    }
};

class FakePermissions final : public PermissionChecking {
public:
    explicit FakePermissions(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

    // Live state: current() builds its answer from this set on each call, so a test can change
    // permissions between two events.
    PermissionSet granted;
    PermissionSet grantedOnRequest;  // what a request grants
    std::vector<Permission> requests;

    PermissionStatus current() const override { return PermissionStatus(granted); }
    // Reports the present state only. It neither consults grantedOnRequest nor adds to requests,
    // so accessibility that is absent from granted is still absent after this call.
    bool requestAccessibility() override {
        journal_->add("permissions.requestAccessibility");
        return granted.contains(Permission::accessibility);
    }
    // A permission listed in grantedOnRequest is copied into granted, so later current() calls see
    // it too. One that was already granted answers true even if grantedOnRequest lacks it. The
    // stop token is ignored.
    bool request(Permission permission, std::stop_token) override {
        journal_->add("permissions.request " + std::string(enumName(permission)));
        requests.push_back(permission);
        if (grantedOnRequest.contains(permission)) granted.insert(permission);
        return granted.contains(permission);
    }

private:
    std::shared_ptr<Journal> journal_;
};

class FakeStore final : public ConfigurationStoring {
public:
    explicit FakeStore(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

    // Holds successful saves only, oldest first.
    std::vector<Configuration> saved;
    bool failSaves = false;
    std::optional<std::string> lostAtQuit;  // what keepHeldChange answers

    // Does not read back saved: each load gives a validated default configuration, whatever was
    // stored before.
    Configuration load() override { return Configuration{}.validated(); }
    std::expected<Configuration, ConfigurationStoreError> save(const Configuration& configuration) override {
        // Written before the failure check, so the journal counts attempts while saved counts
        // successes. With failSaves set, one save leaves one journal entry and no new element in
        // saved.
        journal_->add("store.save");
        if (failSaves) return std::unexpected(ConfigurationStoreError{ConfigurationStoreError::Kind::write, "rename", 28});
        saved.push_back(configuration);
        return configuration;
    }
    void reset() override {}
    std::optional<std::string> keepHeldChange(const std::optional<Configuration>&) override { return lostAtQuit; }

private:
    std::shared_ptr<Journal> journal_;
};

class FakeEngine final : public WindowManaging {
public:
    FakeEngine(std::shared_ptr<Journal> journal, bool startResult)
        : journal_(std::move(journal)), startResult_(startResult) {}

    // Public so that a test can call it and play the engine reporting a pending zone. It stays
    // default-constructed until setOnPendingZoneChanged has run, so call it only after that.
    PendingZoneHandler handler;
    std::vector<Configuration> applied;

    void setOnPendingZoneChanged(PendingZoneHandler h) override { handler = std::move(h); }
    bool start() override {
        // Recorded whatever the result, so an "engine.start" entry means that a start was tried,
        // not that it succeeded. The result is fixed at construction and applies to repeated
        // starts as well.
        journal_->add("engine.start");
        return startResult_;
    }
    void stop() override { journal_->add("engine.stop"); }
    void apply(const Configuration& configuration) override {
        journal_->add("engine.apply");
        applied.push_back(configuration);
    }
    void updateScreens() override { journal_->add("engine.updateScreens"); }

private:
    std::shared_ptr<Journal> journal_;
    bool startResult_;
};

class FakeMenu final : public MenuRendering {
public:
    explicit FakeMenu(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
    std::vector<MenuRenderState> renders;
    void render(const MenuRenderState& state) override {
        // Only the status line goes into the journal. The rest of the state has to be read from
        // renders, which grows in step with these entries.
        journal_->add("menu.render " + state.viewState.statusLine);
        renders.push_back(state);
    }

private:
    std::shared_ptr<Journal> journal_;
};

class FakeZonePreview final : public ZonePreviewPresenting {
public:
    explicit FakeZonePreview(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
    // Mirrors what would be visible now: show replaces it and hide empties it. A preview that was
    // shown and hidden again leaves its trace only in the journal.
    std::optional<ZonePreview> shown;
    void show(const ZonePreview& preview) override {
        journal_->add("zonePreview.show");
        shown = preview;
    }
    void hide() override {
        journal_->add("zonePreview.hide");
        shown.reset();
    }

private:
    std::shared_ptr<Journal> journal_;
};

class FakeScreenInventory final : public ScreenInventoryPresenting {
public:
    explicit FakeScreenInventory(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

    // Tests press the panel's controls through these, for example callbacks.onClose(), so the
    // coordinator must have installed them first.
    PanelCallbacks callbacks;
    std::vector<std::string> statuses;
    std::vector<ScreenInventoryProgress> progress;
    std::optional<ScreenInventorySnapshot> panelSnapshot;
    std::optional<double> overlayDuration;
    // Turned on by setPanelStatus, showPanel and showPanelLoading, and off only by orderOutPanel.
    // Progress updates and overlay calls leave it alone.
    bool panelOnScreen = false;

    void setPanelCallbacks(PanelCallbacks c) override { callbacks = std::move(c); }
    // Keeps the duration and drops the snapshot. hideOverlay does not reset the duration, so a
    // value here means that an overlay was shown at some point, not that it is still up.
    void showOverlay(const ScreenInventorySnapshot&, double durationSeconds) override {
        journal_->add("inventory.showOverlay");
        overlayDuration = durationSeconds;
    }
    void hideOverlay() override { journal_->add("inventory.hideOverlay"); }
    void setPanelStatus(const std::string& status, bool loading) override {
        // The loading flag ends up only in this entry, as a suffix. Status "Ran" with loading on
        // is journalled as "inventory.status Ran [loading]" but stored in statuses as plain "Ran".
        journal_->add("inventory.status " + status + (loading ? " [loading]" : ""));
        statuses.push_back(status);
        panelOnScreen = true;
    }
    void showPanel(const ScreenInventorySnapshot& snapshot) override {
        journal_->add("inventory.showPanel");
        panelSnapshot = snapshot;
        panelOnScreen = true;
    }
    // The loading text is not added to statuses, so tests have to look for it in the journal.
    void showPanelLoading(const std::string& status) override {
        journal_->add("inventory.loading " + status);
        panelOnScreen = true;
    }
    void showPanelProgress(const ScreenInventoryProgress& p) override {
        journal_->add("inventory.progress " + p.title);
        progress.push_back(p);
    }
    void orderOutPanel() override {
        journal_->add("inventory.orderOut");
        panelOnScreen = false;
    }

private:
    std::shared_ptr<Journal> journal_;
};

class FakeAlerts final : public AlertPresenting {
public:
    explicit FakeAlerts(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
    bool confirmAnswer = true;
    // Shared by inform, confirm and sayAtQuit. Only the journal prefix tells a question from a
    // notice.
    std::vector<std::pair<std::string, std::string>> shown;  // title, message

    void inform(const std::string& title, const std::string& message) override {
        journal_->add("alert.inform " + title);
        shown.emplace_back(title, message);
    }
    // Answers before returning with whatever confirmAnswer holds at that moment, so a test must
    // set a refusal before it triggers the question. The button labels appear only in the journal
    // entry.
    bool confirm(const std::string& title, const std::string& message, const std::string& confirmButton,
                 const std::string& cancelButton) override {
        journal_->add("alert.confirm " + title + " [" + confirmButton + "|" + cancelButton + "]");
        shown.emplace_back(title, message);
        return confirmAnswer;
    }
    void sayAtQuit(const std::string& title, const std::string& message) override {
        journal_->add("alert.atQuit " + title);
        shown.emplace_back(title, message);
    }

private:
    std::shared_ptr<Journal> journal_;
};

class FakeDesktop final : public DesktopIntegration {
public:
    explicit FakeDesktop(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
    bool loginItem = false;
    std::vector<Permission> settingsOpened;

    bool startsAtLogin() override {
        // Even this query is journalled, so a test can see when and how often the login item is
        // looked up.
        journal_->add("desktop.startsAtLogin");
        return loginItem;
    }
    // Kept outside the journal, so its order relative to calls on other fakes cannot be checked.
    void openPermissionSettings(Permission permission) override { settingsOpened.push_back(permission); }
    void revealFile(const std::filesystem::path& file) override { journal_->add("desktop.reveal " + file.string()); }
    void openFolder(const std::filesystem::path& folder) override { journal_->add("desktop.open " + folder.string()); }

private:
    std::shared_ptr<Journal> journal_;
};

class FakeMeter final : public SystemAudioActivityMetering {
public:
    std::vector<BluetoothAudioDelayConfiguration> applied;
    SystemAudioActivitySnapshot state;
    // Returned for whatever time is asked about. Left empty, it gives the caller no answer at all,
    // which differs from an explicit false.
    std::optional<bool> audible;

    void apply(const BluetoothAudioDelayConfiguration& configuration) override { applied.push_back(configuration); }
    std::optional<bool> isOutputRecentlyAudible(WallTime) const override { return audible; }
    SystemAudioActivitySnapshot snapshot() const override { return state; }
};

// ---- Feature runtimes -------------------------------------------------------------------------

class FakeWindowSearch final : public WindowSearchControlling {
public:
    std::vector<std::string> queries;
    // Grows together with queries, so pending[i] is the completion of queries[i].
    std::vector<std::function<void(bool)>> pending;
    int warms = 0;
    int cancels = 0;

    bool start() override { return true; }
    void stop() override {}
    void apply(const Configuration&) override {}
    // Keeps the completion instead of calling it, which lets a test look at the state while a
    // search is still under way.
    void searchAndAct(std::string query, WindowSearchInput, std::function<void(bool)> completion) override {
        queries.push_back(std::move(query));
        pending.push_back(std::move(completion));
    }
    void warm() override { ++warms; }
    // Only counts. Held completions stay in pending, so a test can still deliver a late answer
    // after a cancel.
    void cancelInFlight() override { ++cancels; }
};

class FakeAgent final : public AgentControlling {
public:
    std::vector<std::string> goals;
    // goalCompletions[i] belongs to goals[i]. Calling one does not remove it, so the indices stay
    // stable for the whole test.
    std::vector<GoalCompletion> goalCompletions;
    int aborts = 0;
    std::vector<std::string> inventoryProfiles;
    std::vector<InventoryProgress> inventoryProgress;
    std::vector<InventoryCompletion> inventoryCompletions;
    std::vector<std::pair<ScreenInventoryCommand, ScreenInventoryCommandExecution>> commands;
    // Set by the overload that takes a snapshot and not cleared by this class, so it tells whether
    // any command so far came with one.
    bool commandsUsedSnapshot = false;
    // Read again for each command, so a test can change the outcome between two commands.
    ActionResult commandResult{true, true, "clicked"};

    bool start() override { return true; }
    void stop() override {}
    void apply(const Configuration&) override {}
    void run(std::string goal, GoalCompletion completion) override {
        goals.push_back(std::move(goal));
        goalCompletions.push_back(std::move(completion));
    }
    // Adds one element to each of three vectors, so index i means the same build in all of them.
    // That lets a test answer an older build after a newer one has started.
    void screenInventory(const LocateAnythingInventoryProfile& profile, InventoryProgress onProgress,
                         InventoryCompletion completion) override {
        inventoryProfiles.push_back(profile.id);
        inventoryProgress.push_back(std::move(onProgress));
        inventoryCompletions.push_back(std::move(completion));
    }
    void performScreenInventoryCommand(const ScreenInventoryCommand& command, ScreenInventoryCommandExecution execution,
                                       ActionCompletion completion) override {
        commands.emplace_back(command, execution);
        // Unlike goals and inventory builds, a command is answered inside the call, so the
        // caller's completion runs before performScreenInventoryCommand returns.
        completion(commandResult);
    }
    void performScreenInventoryCommand(const ScreenInventoryCommand& command, const ScreenInventorySnapshot&,
                                       ScreenInventoryCommandExecution execution, ActionCompletion completion) override {
        commandsUsedSnapshot = true;
        // Forwards to the other overload, so both kinds of command land in commands and are
        // answered there. The snapshot's content is not kept; only the flag shows that it was
        // passed.
        performScreenInventoryCommand(command, execution, std::move(completion));
    }
    // Only counts. The held goal completion stays callable, which lets a test play a goal that
    // ends after it was aborted.
    void abort() override { ++aborts; }
};

class FakeDictation final : public DictationControlling {
public:
    explicit FakeDictation(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
    std::vector<std::string> cancelledTargets;
    std::vector<std::pair<std::set<SpeechToTextBackend>, std::optional<std::string>>> availability;
    // The quit's question about the take under way, left for the test to answer.
    std::optional<std::chrono::milliseconds> boundAtQuit;
    std::function<void(DictationAtQuit)> settleTakeAtQuit;

    bool start() override { return true; }
    void stop() override {}
    void shutdown() override { journal_->add("dictation.shutdown"); }
    // Starts no timer for the bound. The question stays open until the test calls
    // settleTakeAtQuit, and a second call replaces both stored values.
    void finishTakeAtQuit(std::chrono::milliseconds bound, std::function<void(DictationAtQuit)> settled) override {
        boundAtQuit = bound;
        settleTakeAtQuit = std::move(settled);
    }
    void apply(const Configuration&) override {}
    void cancelPracticeTake(const std::string& target) override { cancelledTargets.push_back(target); }
    void modelsDidChange() override { journal_->add("dictation.modelsDidChange"); }
    void updateAvailableSpeechBackends(const std::set<SpeechToTextBackend>& backends,
                                       const std::optional<std::string>& language) override {
        availability.emplace_back(backends, language);
    }

private:
    std::shared_ptr<Journal> journal_;
};

// ---- Model services ---------------------------------------------------------------------------

class FakeObservation final : public ModelInventoryObservation {
public:
    std::map<FeatureID, ModelStatus> featureStatuses;
    std::set<SpeechToTextBackend> speechBackends;
    std::map<std::string, std::int64_t> bytes;
    // Returns its input unchanged by default, so reconciling has no effect unless a test installs
    // its own function.
    std::function<Configuration(const Configuration&)> reconcile = [](const Configuration& c) { return c; };

    // Entries in featureStatuses win over the shown ones, and shown features without an entry pass
    // through unchanged. insert_or_assign is needed for that, since a plain insert would keep the
    // old status.
    std::map<FeatureID, ModelStatus> mergedFeatureStatuses(const std::map<FeatureID, ModelStatus>& shown) const override {
        auto out = shown;
        for (const auto& [feature, status] : featureStatuses) out.insert_or_assign(feature, status);
        return out;
    }
    std::set<SpeechToTextBackend> downloadedSpeechBackends() const override { return speechBackends; }
    std::int64_t diskBytes(std::string_view key) const override {
        auto it = bytes.find(std::string(key));
        // A key without an entry counts as 0 bytes rather than as an error.
        return it == bytes.end() ? 0 : it->second;
    }
    Configuration reconciledSelection(const Configuration& configuration) const override {
        return reconcile(configuration);
    }
    std::vector<std::string> reconciledSelectionChanges(const Configuration&) const override { return changes; }
    // Independent of reconcile: a test that scripts a changed selection has to fill in the
    // matching change texts itself.
    std::vector<std::string> changes;
};

// Holds every snapshot request until the test answers it.
class FakeModelInventory final : public ModelInventoryProviding {
public:
    explicit FakeModelInventory(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

    struct Request {
        Configuration configuration;
        std::set<FeatureID> features;
        SnapshotCompletion completion;
    };
    std::vector<Request> requests;
    // Completions receive this same shared object, not a copy, so editing it after an answer also
    // changes what earlier receivers see through their pointer.
    std::shared_ptr<FakeObservation> observation = std::make_shared<FakeObservation>();

    void snapshot(const Configuration& configuration, const std::set<FeatureID>& features,
                  SnapshotCompletion completion) override {
        journal_->add("inventory.snapshot");
        requests.push_back({configuration, features, std::move(completion)});
    }
    void invalidate(InvalidationReason, std::function<void()> completion) override {
        journal_->add("inventory.invalidate");
        // Runs inside the call, so invalidation is never pending here, unlike snapshots. The
        // completion must not be empty, because calling an empty std::function throws.
        completion();
    }
    // Answers every request made so far, in order.
    void answerAll() {
        // Moved out before the loop because a completion may ask for another snapshot, and that
        // would grow requests while it was being walked. Such a new request waits for the next
        // answerAll.
        auto pending = std::move(requests);
        // A moved-from vector is valid but its content is unspecified, so it is emptied
        // explicitly.
        requests.clear();
        for (auto& r : pending) r.completion(observation);
    }

private:
    std::shared_ptr<Journal> journal_;
};

class FakeModelCatalog final : public ModelCatalogReading {
public:
    std::map<std::string, std::string> diskKeys;  // model id -> disk key

    // An id without an entry in diskKeys gives nullopt, not an empty key.
    std::optional<std::string> diskKey(std::string_view id, const Configuration&) const override {
        auto it = diskKeys.find(std::string(id));
        if (it == diskKeys.end()) return std::nullopt;
        return it->second;
    }
    bool isSupportedCustomTranscriptModel(const TextModelSpec& spec) const override {
        return spec.runtimeSupported && spec.modelType == "qwen3";
    }
    // Keeps the first model of each repoID and the original order: repo ids a, b, a become a, b,
    // with the details of the first a.
    std::vector<TextModelSpec> normalizedCustomModels(const std::vector<TextModelSpec>& models) const override {
        std::vector<TextModelSpec> out;
        for (const auto& m : models) {
            bool seen = false;
            for (const auto& o : out) seen = seen || o.repoID == m.repoID;
            if (!seen) out.push_back(m);
        }
        return out;
    }
};

class FakeModelDownloads final : public ModelDownloading {
public:
    std::map<std::string, ModelDownloadPlan> plans;
    std::vector<std::int64_t> baselines;
    std::vector<std::function<void(bool)>> running;
    std::vector<std::function<void(std::string)>> failing;  // answers a failure with its reason
    std::vector<std::function<void(const ModelDownloadProgress&)>> progress;
    // Lets a test see whether a download was asked to stop. A stop completes nothing by itself;
    // the test still has to answer through running or failing.
    std::vector<std::stop_token> stops;

    std::optional<ModelDownloadPlan> plan(std::string_view id, const Configuration&) override {
        auto it = plans.find(std::string(id));
        if (it == plans.end()) return std::nullopt;
        return it->second;
    }
    void run(ModelDownloadPlan, std::int64_t baselineBytes, std::function<void(const ModelDownloadProgress&)> onProgress,
             std::stop_token stop, std::function<void(ModelDownloadOutcome)> completion) override {
        // Each run adds one element to baselines, progress, stops, running and failing, so one
        // index refers to the same download in all five.
        baselines.push_back(baselineBytes);
        progress.push_back(std::move(onProgress));
        stops.push_back(std::move(stop));
        // Answered once, as the real runner does: what the completion holds is let go with it.
        auto held = std::make_shared<std::function<void(ModelDownloadOutcome)>>(std::move(completion));
        // running[i] and failing[i] share one completion slot. The exchange empties it before the
        // call, so whichever is used first answers, and a later or nested call does nothing.
        // Passing false fails the download with an empty reason.
        running.push_back([held](bool ok) {
            if (auto once = std::exchange(*held, nullptr)) once(ModelDownloadOutcome{ok, {}});
        });
        failing.push_back([held](std::string reason) {
            if (auto once = std::exchange(*held, nullptr)) once(ModelDownloadOutcome{false, std::move(reason)});
        });
    }
};

class FakeModelFiles final : public ModelFileStoring {
public:
    explicit FakeModelFiles(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
    std::filesystem::path directory = "/nonexistent/models";
    // Returned by remove for any key; nothing on disk is touched.
    ModelDeletionResult result{2048, 1, std::nullopt};

    std::filesystem::path modelsDirectory() const override { return directory; }
    ModelDeletionResult remove(std::string_view key) override {
        journal_->add("files.remove " + std::string(key));
        return result;
    }
    // Not journalled, unlike remove and discardPartialDownload, so asking for a plan leaves no
    // trace in the order of calls.
    ModelDeletion::Plan deletionPlan(std::string_view) override { return plan; }
    bool discardPartialDownload(std::string_view key) override {
        journal_->add("files.discardPartial " + std::string(key));
        return true;
    }
    ModelDeletion::Plan plan;

private:
    std::shared_ptr<Journal> journal_;
};

}  // namespace quorlane::test
