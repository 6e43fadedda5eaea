/*
 * Checks the decision a gate gives for an action, its context and the policy in force. The table
 * test feeds one evaluation per row to a fresh gate; later tests follow a single gate across
 * several calls, where the time of the last allowed action and a tripped kill switch carry over.
 * Time enters through the context, so the tests run without sleeping. The expected results pin the
 * order of the checks: kill switch, step budget, dry-run preview, pass for actions without effect,
 * allow-list, destructive switch, pace, confirmation.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

#include "agent/DefaultSafetyGate.hpp"
#include "support/LogCapture.hpp"

namespace quorlane {

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of GateDecision, outside the test namespace.
void PrintTo(const GateDecision& decision, std::ostream* os) {
    // Indexed by the numeric value of kind(), so the names must keep the order of those values,
    // and a new kind needs its name at the matching position.
    static constexpr const char* names[] = {"dryRun", "needsConfirmation", "deny", "allow"};
    *os << names[static_cast<int>(decision.kind())] << "(" << decision.text() << ")";
}

namespace agent_DefaultSafetyGateTests {

using namespace std::chrono_literals;
using A = AgentAction;
using D = GateDecision;
using Mode = ExecutionMode;
using Confirm = ConfirmationPolicy;

// A non-zero start leaves room for times before it, such as the -1 ms row.
const MonotonicTime t0{std::chrono::seconds(1000)};

// The defaults show up in expected texts: 250 in the rate-limit message and 20 in the step-limit
// message. A minMs of 0 lets actions follow each other at once, so a row can test another check
// without the pace interfering.
SafetyPolicy policy(Mode mode, Confirm confirmation, std::set<std::string> allowed, std::int64_t maxSteps = 20,
                    std::int64_t minMs = 250, bool allowDestructive = true) {
    return SafetyPolicy{mode, confirmation, std::move(allowed), maxSteps, minMs, allowDestructive};
}

// Only the bundle ID varies, because a raise is judged by the identity of the window it targets
// and not by the frontmost application.
WindowInfo windowOf(std::optional<std::string> bundleID) {
    return WindowInfo{.windowID = 3, .pid = 9, .bundleID = std::move(bundleID), .appName = "Editor", .title = "notes"};
}

GateContext at(MonotonicTime now, std::optional<std::string> frontmost = "org.gnome.gedit", std::int64_t steps = 0) {
    return GateContext{std::move(frontmost), steps, now};
}

// The click counts as harmless and the typing below as destructive, so together they exercise both
// sides of the destructive switch and of the confirmation rules.
const AgentAction click = A::click({10, 20}, MouseButton::left);
const AgentAction typing = A::typeText("hi", false);
// Compared character for character with the gate's text, so a change to the prompt wording or to
// an action's preview must be repeated here.
const std::string clickPrompt = "Allow: left click @ (10, 20)?";
const std::string typingPrompt = "⚠️ destructive — Allow: type \"hi\"?";

// One evaluation, optionally after an action the gate allowed `sinceLast` earlier, and
// optionally with the kill switch pulled.
struct Row {
    std::string name;
    SafetyPolicy policy;
    AgentAction action;
    std::optional<std::string> frontmost = "org.gnome.gedit";
    std::int64_t stepsTaken = 0;
    // Empty means no earlier action, so the pace has nothing to measure from and cannot refuse the
    // row.
    std::optional<std::chrono::milliseconds> sinceLast;
    bool aborted = false;
    // A row without gives() expects the action to be allowed.
    GateDecision expected = D::allow();

    Row(std::string name, SafetyPolicy policy, AgentAction action)
        : name(std::move(name)), policy(std::move(policy)), action(std::move(action)) {}
    // The setters return a reference to the row, which in the table is a temporary; the array
    // copies it while it is still alive. Do not keep a reference to such a chain.
    Row& in(std::optional<std::string> app) { return frontmost = std::move(app), *this; }
    Row& steps(std::int64_t n) { return stepsTaken = n, *this; }
    Row& after(std::chrono::milliseconds ms) { return sinceLast = ms, *this; }
    Row& killed() { return aborted = true, *this; }
    Row& gives(GateDecision d) { return expected = std::move(d), *this; }
};

TEST(DefaultSafetyGate, DecisionTable) {
    const std::set<std::string> gedit{"org.gnome.gedit"};
    const auto dry = SafetyPolicy::defaultValue();
    const auto autoNever = policy(Mode::autoExecuteBenign, Confirm::never, gedit, 20, 0);
    const auto autoNeverSafe = policy(Mode::autoExecuteBenign, Confirm::never, gedit, 20, 0, false);
    const auto autoEmpty = policy(Mode::autoExecuteBenign, Confirm::never, {}, 20, 0);
    // Keeps the default 250 ms interval, as do the two policies below, so these three can produce
    // the rate-limit refusal.
    const auto autoPaced = policy(Mode::autoExecuteBenign, Confirm::destructiveOnly, gedit);
    const auto confirmEach = policy(Mode::confirmEach, Confirm::never, gedit);
    const auto autoEvery = policy(Mode::autoExecuteBenign, Confirm::everyAction, gedit);
    const auto clickPreview = D::dryRun("left click @ (10, 20)");
    const auto killed = D::deny("aborted (kill-switch)");
    const auto disabled = D::deny("destructive actions disabled");
    const auto tooSoon = D::deny("rate limited (<250ms)");
    // An absent and an empty application identity are both reported as "unknown", and putting the
    // word "unknown" on the list does not admit them.
    const auto notListed = [](const char* app) { return D::deny(std::string("app not on allowlist (") + app + ")"); };
    const auto asksDestructive = [](const char* preview) {
        return D::needsConfirmation(std::string("⚠️ destructive — Allow: ") + preview + "?");
    };

    // Rows that break two rules at once fix which check comes first: "killed over budget" reports
    // the kill switch, "unlisted and destructive" the allow-list, "disabled before pace" the
    // destructive switch. With a budget of 20, 19 steps taken still pass and 20 are refused. With
    // a 250 ms interval, exactly 250 passes, while -1 ms counts as less than the interval and is
    // refused. Under Confirm::never the destructive actions still ask, so that setting waives the
    // question just for harmless ones.
    const Row rows[] = {
        // Dry run: previews everything, consults neither the allow-list nor the pace.
        Row("dry click", dry, click).gives(clickPreview),
        Row("dry wait", dry, A::wait(500)).gives(D::dryRun("wait 500ms")),
        Row("dry, unknown app", dry, typing).in(std::nullopt).gives(D::dryRun("type \"hi\"")),
        Row("dry, right after an action", dry, click).after(0ms).gives(clickPreview),
        Row("dry, last step of the budget", dry, click).steps(19).gives(clickPreview),

        // Kill switch, then step budget, whatever the action or mode.
        Row("killed, dry wait", dry, A::wait(1)).killed().gives(killed),
        Row("killed click", autoNever, click).killed().gives(killed),
        Row("killed over budget", autoNever, click).steps(99).killed().gives(killed),
        Row("budget spent, dry done", dry, A::done("x")).steps(20).gives(D::deny("step limit reached (20)")),
        Row("budget spent, wait", autoNever, A::wait(1)).steps(20).gives(D::deny("step limit reached (20)")),
        Row("budget of 3", policy(Mode::autoExecuteBenign, Confirm::never, gedit, 3, 0), click)
            .steps(3)
            .gives(D::deny("step limit reached (3)")),

        // Actions without effect pass outside dry run, listed or not, paced or not.
        Row("wait, empty list", autoEmpty, A::wait(100)).in(std::nullopt),
        Row("done, empty list", autoEmpty, A::done("ok")).in("org.other"),
        Row("wait right after an action", autoPaced, A::wait(100)).after(0ms),

        // Allow-list: the exact identity of the target application.
        Row("empty list", autoEmpty, click).gives(notListed("org.gnome.gedit")),
        Row("unknown app", autoNever, click).in(std::nullopt).gives(notListed("unknown")),
        Row("empty identity", autoNever, click).in("").gives(notListed("unknown")),
        Row("case differs", autoNever, click).in("org.gnome.Gedit").gives(notListed("org.gnome.Gedit")),
        Row("'unknown' listed", policy(Mode::autoExecuteBenign, Confirm::never, {"unknown"}, 20, 0), click)
            .in(std::nullopt)
            .gives(notListed("unknown")),
        Row("raise a listed window", autoNever, A::raiseWindow(windowOf("org.gnome.gedit"))).in("org.evil"),
        Row("raise an unlisted window", autoNever, A::raiseWindow(windowOf("org.evil"))).gives(notListed("org.evil")),
        Row("raise a window without identity", autoNever, A::raiseWindow(windowOf(std::nullopt)))
            .gives(notListed("unknown")),
        Row("unlisted and destructive", autoNeverSafe, typing).in("org.evil").gives(notListed("org.evil")),

        // Destructive switch, before the pace.
        Row("typing disabled", autoNeverSafe, typing).gives(disabled),
        Row("paste disabled", autoNeverSafe, A::hotkey(StandardHotkey::paste)).gives(disabled),
        Row("held key disabled", autoNeverSafe, A::holdKey(KeyCode{51}, 100)).gives(disabled),
        Row("copy allowed", autoNeverSafe, A::hotkey(StandardHotkey::copy)),
        Row("disabled before pace", policy(Mode::autoExecuteBenign, Confirm::never, gedit, 20, 250, false), typing)
            .after(0ms)
            .gives(disabled),

        // Pace: measured from the last action allowed without confirmation, before confirmation.
        Row("too soon", autoPaced, click).after(100ms).gives(tooSoon),
        Row("exactly the interval", autoPaced, click).after(250ms),
        Row("after the interval", autoPaced, click).after(300ms),
        Row("now before the last action", autoPaced, click).after(-1ms).gives(tooSoon),
        Row("no interval", autoNever, click).after(0ms),
        Row("too soon, confirm each", confirmEach, click).after(100ms).gives(tooSoon),
        Row("too soon, every action", autoEvery, click).after(10ms).gives(tooSoon),

        // Confirmation.
        Row("confirm each click", confirmEach, click).gives(D::needsConfirmation(clickPrompt)),
        Row("confirm each typing", confirmEach, typing).gives(D::needsConfirmation(typingPrompt)),
        Row("every action", autoEvery, click).gives(D::needsConfirmation(clickPrompt)),
        Row("destructive only: click", autoPaced, click),
        Row("destructive only: typing", autoPaced, typing).gives(D::needsConfirmation(typingPrompt)),
        Row("never: click", autoNever, click),
        Row("never: typing still asks", autoNever, typing).gives(D::needsConfirmation(typingPrompt)),
        Row("never: key chord asks", autoNever, A::keyChord({Modifier::control}, KeyCode{1}))
            .gives(asksDestructive("key ⌃key#1")),
        Row("never: held key asks", autoNever, A::holdKey(KeyCode{36}, 20)).gives(asksDestructive("hold key 20ms")),
        Row("never: close window asks", autoNever, A::hotkey(StandardHotkey::closeWindow))
            .gives(asksDestructive("hotkey close_window (ctrl+w)")),
        Row("never: drag asks", autoNever, A::drag({0, 0}, {5, 5}, MouseButton::left))
            .gives(asksDestructive("left drag (0, 0) → (5, 5)")),
    };

    // Each row gets its own gate, so neither an abort nor a remembered time leaks into the next
    // row.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // An action allowed earlier sets the time the pace is measured from; the row's policy
        // replaces the priming one and keeps that time.
        DefaultSafetyGate gate(policy(Mode::autoExecuteBenign, Confirm::never, {"prime"}, 200, 0));
        MonotonicTime now = t0;
        // The priming click runs under its own policy, because the row's policy could refuse it or
        // ask for confirmation, and then no time would be recorded. For after(100ms) the row is
        // evaluated at t0 + 100 ms, 150 ms short of a 250 ms interval.
        if (row.sinceLast) {
            ASSERT_EQ(gate.evaluate(click, at(t0, "prime")), D::allow());
            now = t0 + *row.sinceLast;
        }
        gate.updatePolicy(row.policy);
        // Aborting has to follow the priming, since a tripped gate would refuse that click.
        if (row.aborted) gate.abort("test");
        EXPECT_EQ(gate.evaluate(row.action, at(now, row.frontmost, row.stepsTaken)), row.expected);
    }
}

TEST(DefaultSafetyGate, PaceCountsFromTheLastActionAllowedWithoutConfirmation) {
    DefaultSafetyGate gate(policy(Mode::autoExecuteBenign, Confirm::destructiveOnly, {"org.gnome.gedit"}));
    // No earlier time is recorded, so the first click passes at once and starts the interval at 0
    // ms.
    EXPECT_EQ(gate.evaluate(click, at(t0)), D::allow());
    EXPECT_EQ(gate.evaluate(click, at(t0 + 100ms)), D::deny("rate limited (<250ms)"));
    // A refused action does not restart the interval.
    EXPECT_EQ(gate.evaluate(click, at(t0 + 300ms)), D::allow());
    // Neither does one that needs confirmation, nor one without effect.
    EXPECT_EQ(gate.evaluate(typing, at(t0 + 560ms)), D::needsConfirmation(typingPrompt));
    EXPECT_EQ(gate.evaluate(A::wait(10), at(t0 + 570ms)), D::allow());
    // Measured from the click at 300 ms, 280 ms have passed. Had the typing at 560 or the wait at
    // 570 restarted the interval, just 20 or 10 ms would have passed and this click would be
    // refused.
    EXPECT_EQ(gate.evaluate(click, at(t0 + 580ms)), D::allow());
    // The click at 580 ms did restart the interval: 600 - 580 = 20 ms.
    EXPECT_EQ(gate.evaluate(click, at(t0 + 600ms)), D::deny("rate limited (<250ms)"));
}

TEST(DefaultSafetyGate, ResetRearmsAndForgetsThePace) {
    DefaultSafetyGate gate(policy(Mode::autoExecuteBenign, Confirm::never, {"org.gnome.gedit"}));
    EXPECT_EQ(gate.evaluate(click, at(t0)), D::allow());
    gate.abort("stop");
    EXPECT_TRUE(gate.isAborted());
    // Ten seconds clear the 250 ms interval, so the refusal can come only from the kill switch.
    EXPECT_EQ(gate.evaluate(click, at(t0 + 10s)), D::deny("aborted (kill-switch)"));
    // A new policy does not re-arm the gate.
    gate.updatePolicy(SafetyPolicy::defaultValue());
    EXPECT_TRUE(gate.isAborted());
    // The default policy is a dry run and would answer with a preview, so the live policy has to
    // be back before the allowed click below.
    gate.updatePolicy(policy(Mode::autoExecuteBenign, Confirm::never, {"org.gnome.gedit"}));
    gate.reset();
    EXPECT_FALSE(gate.isAborted());
    // Only 1 ms after the first click, the pace would refuse this one if reset() had kept the
    // recorded time.
    EXPECT_EQ(gate.evaluate(click, at(t0 + 1ms)), D::allow());
}

TEST(DefaultSafetyGate, KillSwitchIsLogged) {
    // Declared ahead of the gate so that it is in place when abort() writes its message.
    test::LogCapture log;
    DefaultSafetyGate gate(SafetyPolicy::defaultValue());
    gate.abort("user pressed Escape");
    // The whole list must match: one message, carrying the reason given to abort(), which the
    // gate's refusal text leaves out.
    EXPECT_EQ(log.messages("agent"), std::vector<std::string>{"kill-switch tripped: user pressed Escape"});
}

TEST(DefaultSafetyGate, PoliciesAreClampedWhenReceived) {
    // The constructor applies the lower bounds: a step limit of 0 becomes 1 and an interval of -5
    // ms becomes 0.
    DefaultSafetyGate gate(policy(Mode::confirmEach, Confirm::never, {}, 0, -5));
    EXPECT_EQ(gate.mode(), Mode::confirmEach);
    EXPECT_EQ(gate.policy().maxStepsPerGoal, 1);
    EXPECT_EQ(gate.minInterActionMs(), 0);
    // Replacing the policy clamps too, here at the upper bounds: 1000 steps become 200 and 20000
    // ms become 10000.
    gate.updatePolicy(policy(Mode::dryRun, Confirm::never, {}, 1000, 20000));
    EXPECT_EQ(gate.mode(), Mode::dryRun);
    EXPECT_EQ(gate.policy().maxStepsPerGoal, 200);
    EXPECT_EQ(gate.minInterActionMs(), 10000);
    // 200 steps taken trip the clamped limit, not the requested 1000, so the stored value is also
    // the one enforced. The budget is checked before the dry-run preview, which is why even a wait
    // is refused.
    EXPECT_EQ(gate.evaluate(A::wait(1), at(t0, std::nullopt, 200)), D::deny("step limit reached (200)"));
}

TEST(DefaultSafetyGate, UserConfirmedLivePolicy) {
    // With neither application given, the allow-list is empty and a click is refused before any
    // step is taken.
    DefaultSafetyGate none(SafetyPolicy::userConfirmedLive(std::nullopt, std::nullopt));
    EXPECT_EQ(none.evaluate(click, at(t0)), D::deny("app not on allowlist (org.gnome.gedit)"));
    // One step already taken uses up the budget of 1, and that is reported ahead of the allow-list
    // refusal above.
    EXPECT_EQ(none.evaluate(click, at(t0, "org.gnome.gedit", 1)), D::deny("step limit reached (1)"));

    DefaultSafetyGate live(SafetyPolicy::userConfirmedLive("com.kezo.quorlane", "org.gnome.gedit"));
    // Both given identities are on the list. This click and the next carry the same time and both
    // pass, so the policy imposes no interval and asks no confirmation for a harmless action.
    EXPECT_EQ(live.evaluate(click, at(t0)), D::allow());
    EXPECT_EQ(live.evaluate(click, at(t0, "com.kezo.quorlane")), D::allow());
    // Typing is refused outright rather than offered for confirmation, since this policy switches
    // destructive actions off.
    EXPECT_EQ(live.evaluate(typing, at(t0)), D::deny("destructive actions disabled"));
}

}  // namespace
using namespace agent_DefaultSafetyGateTests;
}  // namespace quorlane
