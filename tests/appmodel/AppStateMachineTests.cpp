/*
 * Drives a state machine for permission, engine start and configuration, and checks the effects
 * each event returns along with the mode that follows. Effects come back as plain values in a
 * vector, so nothing is started or stored here, and their order is part of the comparison. Tables
 * cover single events, each from a fresh machine brought into the wanted mode; scripts run one
 * machine through a whole sequence. A last test maps each mode to the text and permission row
 * shown to the user.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "appmodel/AppStateMachine.hpp"

namespace quorlane {

// Readable failures: the effect's case, and a mark when it carries a configuration.
static void PrintTo(const AppStateMachine::SideEffect& effect, std::ostream* out) {
    // The name is picked by the numeric value of the kind, so this array must keep the order of
    // the enum and grow with it; a kind beyond its end would read outside the array.
    static constexpr const char* names[] = {"startEngine",  "applyConfig", "persistConfig", "stopEngine",
                                            "promptForPermission", "startPolling", "stopPolling", "readPermission"};
    *out << names[static_cast<int>(effect.kind)] << (effect.configuration ? "(configuration)" : "");
}

namespace appmodel_AppStateMachineTests {

using Mode = AppStateMachine::Mode;
using Event = AppStateMachine::Event;
using Effect = AppStateMachine::SideEffect;
using Effects = std::vector<Effect>;

// The machine switches userWantsEnabled and aiEnabled on at construction. Comparing its stored
// configuration with this one therefore works only while both are on by default.
Configuration baseConfig() {
    Configuration c;
    c.moveEnabled = false;  // something to recognise it by
    return c;
}

// A machine brought into `mode` by the usual road, with baseConfig() stored.
AppStateMachine machineIn(Mode mode) {
    // The effects returned on the way are dropped, so callers see only those of the event they
    // send next.
    AppStateMachine m(baseConfig());
    switch (mode) {
        case Mode::uninitialized: break;
        // A tick leads here as well as a launch would, but without asking for the prompt.
        case Mode::needsPermission: m.reduce(Event::tick(false)); break;
        case Mode::starting: m.reduce(Event::launched(true)); break;
        case Mode::active:
            m.reduce(Event::launched(true));
            m.reduce(Event::engineStartResult(true));
            break;
        case Mode::failedToStart:
            m.reduce(Event::launched(true));
            m.reduce(Event::engineStartResult(false));
            break;
        case Mode::permissionRevoked:
            // Revocation is reached from starting, so the engine need not have reported success
            // before permission is lost.
            m.reduce(Event::launched(true));
            m.reduce(Event::tick(false));
            break;
    }
    // Catches a broken route here, before a caller blames the event it is testing.
    EXPECT_EQ(m.mode(), mode);
    return m;
}

// Holds the configuration as well as the kind, so matching it also proves that the engine gets the
// stored settings.
const Effect start = Effect::startEngine(baseConfig());
const Effect prompt = Effect::promptForPermission();
const Effect poll = Effect::startPolling();
const Effect unpoll = Effect::stopPolling();
const Effect stop = Effect::stopEngine();
const Effect read = Effect::readPermission();

struct Row {
    Mode before;
    Event event;
    Mode after;
    Effects effects;
};

// Each row gets its own machine, so rows do not influence each other and may be reordered. The
// stored configuration must come through unchanged, which limits this helper to events that carry
// none.
void checkRows(const std::vector<Row>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        auto m = machineIn(rows[i].before);
        EXPECT_EQ(m.reduce(rows[i].event), rows[i].effects);
        EXPECT_EQ(m.mode(), rows[i].after);
        EXPECT_EQ(m.configuration(), baseConfig());
    }
}

TEST(AppStateMachine, PermissionReadings) {
    // permissionChanged and tick are one rule; launched differs only in the first prompt.
    for (auto reading : {Event::permissionChanged, Event::tick, Event::launched}) {
        // The loop variable is a factory function, so one event is built just to learn which
        // factory it is.
        const bool launch = reading(true).kind == Event::Kind::launched;
        // Polling runs only while permission is missing, which explains the effects. Leaving
        // needsPermission or permissionRevoked stops the poll before the engine starts, whereas
        // failedToStart has no poll to stop. Losing permission in starting or active stops the
        // engine first and then polls; from failedToStart there is no engine to stop, so only the
        // poll begins.
        checkRows({
            {Mode::uninitialized, reading(true), Mode::starting, {start}},
            {Mode::needsPermission, reading(true), Mode::starting, {unpoll, start}},
            {Mode::starting, reading(true), Mode::starting, {}},
            {Mode::active, reading(true), Mode::active, {}},
            {Mode::failedToStart, reading(true), Mode::starting, {start}},
            {Mode::permissionRevoked, reading(true), Mode::starting, {unpoll, start}},
            {Mode::uninitialized, reading(false), Mode::needsPermission,
             launch ? Effects{prompt, poll} : Effects{poll}},
            {Mode::needsPermission, reading(false), Mode::needsPermission, {}},
            {Mode::starting, reading(false), Mode::permissionRevoked, {stop, poll}},
            {Mode::active, reading(false), Mode::permissionRevoked, {stop, poll}},
            {Mode::failedToStart, reading(false), Mode::needsPermission, {poll}},
            {Mode::permissionRevoked, reading(false), Mode::permissionRevoked, {}},
        });
    }
}

TEST(AppStateMachine, OtherEventsInEveryMode) {
    const std::vector<Mode> modes{Mode::uninitialized, Mode::needsPermission, Mode::starting,
                                  Mode::active,        Mode::failedToStart,   Mode::permissionRevoked};
    std::vector<Row> rows;
    for (const auto mode : modes) {
        rows.push_back({mode, Event::menuOpened(), mode, {read}});
        // Includes failedToStart, where no engine runs: what these three modes share is that
        // permission was last read as granted, so a request needs no prompt.
        const bool engineUp = mode == Mode::starting || mode == Mode::active || mode == Mode::failedToStart;
        // From permissionRevoked the prompt and poll are requested, but the mode stays. Only
        // uninitialized and needsPermission end in needsPermission.
        rows.push_back({mode, Event::userRequestedPermission(),
                        engineUp || mode == Mode::permissionRevoked ? mode : Mode::needsPermission,
                        engineUp ? Effects{} : Effects{prompt, poll}});
        // An engine result counts only while a start is pending. A late one, for example after
        // permission was revoked, must change nothing.
        if (mode != Mode::starting) {
            rows.push_back({mode, Event::engineStartResult(true), mode, {}});
            rows.push_back({mode, Event::engineStartResult(false), mode, {}});
        }
    }
    rows.push_back({Mode::starting, Event::engineStartResult(true), Mode::active, {}});
    rows.push_back({Mode::starting, Event::engineStartResult(false), Mode::failedToStart, {}});
    checkRows(rows);
}

TEST(AppStateMachine, ConfigurationEventsAreStoredAndAlwaysPersisted) {
    Configuration edited;
    edited.snap.gap = 7;
    edited.userWantsEnabled = false;
    edited.aiEnabled = false;
    // What the machine should keep of the edit: gap 7 survives, but both switches are forced back
    // on, as at construction.
    Configuration stored = edited;
    stored.userWantsEnabled = true;
    stored.aiEnabled = true;

    for (auto make : {Event::configChanged, Event::configReconciled}) {
        for (const auto mode : {Mode::uninitialized, Mode::needsPermission, Mode::starting, Mode::active,
                                Mode::failedToStart, Mode::permissionRevoked}) {
            SCOPED_TRACE(static_cast<int>(mode));
            auto m = machineIn(mode);
            // Only an active engine is handed the new settings, and applying comes before
            // persisting. In the other modes the change is stored and persisted, and the next
            // start picks it up.
            const Effects expected = mode == Mode::active
                                         ? Effects{Effect::applyConfig(stored), Effect::persistConfig(stored)}
                                         : Effects{Effect::persistConfig(stored)};
            EXPECT_EQ(m.reduce(make(edited)), expected);
            EXPECT_EQ(m.mode(), mode);
            EXPECT_EQ(m.configuration(), stored);
            // The same content again is persisted again.
            EXPECT_EQ(m.reduce(make(stored)), expected);
        }
    }
}

TEST(AppStateMachine, ConstructionTurnsTheSwitchesOn) {
    Configuration c;
    c.userWantsEnabled = false;
    c.aiEnabled = false;
    // A third switch turned off shows that only the other two are forced on.
    c.resizeEnabled = false;
    AppStateMachine m(c);
    EXPECT_EQ(m.mode(), Mode::uninitialized);
    EXPECT_TRUE(m.configuration().userWantsEnabled);
    EXPECT_TRUE(m.configuration().aiEnabled);
    EXPECT_FALSE(m.configuration().resizeEnabled);
    Configuration expected = c;
    expected.userWantsEnabled = expected.aiEnabled = true;
    // The start effect must carry the corrected configuration, not the one passed to the
    // constructor.
    EXPECT_EQ(m.reduce(Event::launched(true)), Effects{Effect::startEngine(expected)});
}

// Event scripts: each step is an event, the effects it must return and the mode after it.
struct Step {
    Event event;
    Effects effects;
    Mode after;
};

// The machine is taken by value and kept for the whole script, so each step depends on those
// before it, and the first failing step is the one to look at.
void runScript(const std::vector<Step>& script, AppStateMachine m = AppStateMachine(baseConfig())) {
    for (std::size_t i = 0; i < script.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(m.reduce(script[i].event), script[i].effects);
        EXPECT_EQ(m.mode(), script[i].after);
    }
}

// The second launched(false) brings no new prompt, because the machine is already in
// needsPermission. The final engine result arrives in active and is ignored, so a stray failure
// does not take a running engine down.
TEST(AppStateMachine, ScriptLaunchWithoutPermissionThenGranted) {
    runScript({
        {Event::launched(false), {prompt, poll}, Mode::needsPermission},
        {Event::launched(false), {}, Mode::needsPermission},
        {Event::tick(false), {}, Mode::needsPermission},
        {Event::menuOpened(), {read}, Mode::needsPermission},
        {Event::permissionChanged(false), {}, Mode::needsPermission},
        {Event::tick(true), {unpoll, start}, Mode::starting},
        {Event::tick(true), {}, Mode::starting},
        {Event::engineStartResult(true), {}, Mode::active},
        {Event::engineStartResult(false), {}, Mode::active},
    });
}

// The repeated request returns startPolling while a poll is already on, so whoever carries out the
// effects must cope with a second start. One stopPolling follows when permission returns.
TEST(AppStateMachine, ScriptRevocationAndRegrant) {
    runScript({
        {Event::launched(true), {start}, Mode::starting},
        {Event::engineStartResult(true), {}, Mode::active},
        {Event::tick(false), {stop, poll}, Mode::permissionRevoked},
        // The user asks again although the poll already runs; the mode keeps saying "revoked".
        {Event::userRequestedPermission(), {prompt, poll}, Mode::permissionRevoked},
        {Event::tick(false), {}, Mode::permissionRevoked},
        {Event::tick(true), {unpoll, start}, Mode::starting},
        {Event::engineStartResult(true), {}, Mode::active},
    });
}

// A failed start is not retried by itself or by a user request; it takes a reading of true. A
// reading of false leads to needsPermission instead of permissionRevoked and starts the poll that
// failedToStart lacks.
TEST(AppStateMachine, ScriptFailedStartRetriesOnAFreshReading) {
    runScript({
        {Event::launched(true), {start}, Mode::starting},
        {Event::engineStartResult(false), {}, Mode::failedToStart},
        {Event::userRequestedPermission(), {}, Mode::failedToStart},
        {Event::menuOpened(), {read}, Mode::failedToStart},
        {Event::permissionChanged(true), {start}, Mode::starting},
        {Event::engineStartResult(false), {}, Mode::failedToStart},
        {Event::permissionChanged(false), {poll}, Mode::needsPermission},
        {Event::launched(false), {}, Mode::needsPermission},
    });
}

// Gap 4 arrives while starting and is only persisted; gap 9 arrives in active and is applied too.
// The restart at the end carries gap 9, so the stored configuration outlives a revocation.
TEST(AppStateMachine, ScriptConfigurationDuringStartReachesTheEngineOnlyOnceActive) {
    Configuration first = baseConfig();
    first.snap.gap = 4;
    Configuration second = baseConfig();
    second.snap.gap = 9;
    runScript({
        {Event::launched(true), {start}, Mode::starting},
        {Event::configReconciled(first), {Effect::persistConfig(first)}, Mode::starting},
        {Event::engineStartResult(true), {}, Mode::active},
        {Event::configChanged(second), {Effect::applyConfig(second), Effect::persistConfig(second)}, Mode::active},
        // After a revocation the restart carries the latest configuration.
        {Event::tick(false), {stop, poll}, Mode::permissionRevoked},
        {Event::tick(true), {unpoll, Effect::startEngine(second)}, Mode::starting},
    });
}

// The user's request already moved the machine to needsPermission, so launched(false) must not
// prompt a second time. The later launched(true) still has a poll to stop.
TEST(AppStateMachine, PromptedByTheUserBeforeLaunchStaysPolling) {
    runScript({
        {Event::userRequestedPermission(), {prompt, poll}, Mode::needsPermission},
        {Event::launched(false), {}, Mode::needsPermission},
        {Event::launched(true), {unpoll, start}, Mode::starting},
    });
}

TEST(AppStateMachine, ViewStateByMode) {
    struct ViewRow {
        Mode mode;
        std::string statusLine;
        AccessibilityRow row;
    };
    // The row follows the permission and not the engine: failedToStart shows granted although
    // nothing runs, and uninitialized shows needsGrant because no reading has arrived yet.
    const std::vector<ViewRow> rows{
        {Mode::uninitialized, "\u2026", AccessibilityRow::needsGrant},
        {Mode::needsPermission, "\u26A0 Needs Accessibility permission", AccessibilityRow::needsGrant},
        {Mode::starting, "\u25CF Starting\u2026", AccessibilityRow::granted},
        {Mode::active, "\u25CF Active", AccessibilityRow::granted},
        {Mode::failedToStart, "\u26A0 Couldn\u2019t start (tap unavailable)", AccessibilityRow::granted},
        {Mode::permissionRevoked, "\u26A0 Permission revoked \u2014 re-grant to resume", AccessibilityRow::needsGrant},
    };
    for (const auto& r : rows) {
        const auto m = machineIn(r.mode);
        // The view also carries the machine's configuration, so all three parts are compared at
        // once.
        const AppViewState expected{r.statusLine, r.row, m.configuration()};
        EXPECT_EQ(m.viewState(), expected) << r.statusLine;
    }
    // Exact bytes of two lines, so a look-alike character cannot slip in.
    EXPECT_EQ(machineIn(Mode::active).viewState().statusLine, "\xE2\x97\x8F Active");
    EXPECT_EQ(machineIn(Mode::failedToStart).viewState().statusLine,
              "\xE2\x9A\xA0 Couldn\xE2\x80\x99t start (tap unavailable)");
}

}  // namespace
using namespace appmodel_AppStateMachineTests;
}  // namespace quorlane
