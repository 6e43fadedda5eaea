/*
 * Turns recognised voice commands into calls on the window-search bridge, the agent or the screen
 * inventory, and shows an alert when a precondition fails. Window commands become goals in plain
 * words and take the same path as spoken agent requests. Agent results come back through a
 * completion, are classified by the text of the last step, and end in an alert that may lead to a
 * settings pane. Completions hold a lifetime token beside the raw object pointer and touch the
 * object only while that token is alive.
 */
#include "app/search/VoiceCommandRouter.hpp"

#include "app/search/WindowSearchBridge.hpp"
#include "base/Log.hpp"
#include "base/Text.hpp"
#include "geometry/SnapZone.hpp"

namespace quorlane {

namespace {

constexpr const char* coordinatorNotReady = "The app coordinator is not ready.";

// Ends with a blank line because agentResultMessage appends the step summary directly after it.
constexpr const char* plannerModelText =
    "The Agent planner is enabled, but no planner model is ready.\n\nTo fix this:\n1. Open Settings > Models.\n2. "
    "Choose an Agent Planner backend/model or configure its API endpoint.\n3. Download or load the model, then run "
    "the goal again.\n\n";

}  // namespace

VoiceCommandRouter::VoiceCommandRouter(Services services, WindowSearchBridge& search)
    : services_(std::move(services)), search_(search) {}

// Expires the tokens held by pending completions, so an agent goal that finishes later skips its
// alert instead of using a destroyed router.
VoiceCommandRouter::~VoiceCommandRouter() { lifetime_.end(); }

bool VoiceCommandRouter::handleVoiceCommand(const VoiceCommand& command) {
    Log::voiceCommands().info("dispatch: {}", Log::privateValue);
    // Used only by the two inventory branches. The search and agent paths ask again themselves,
    // since they are public and can be called without passing through here.
    const bool ready = services_.coordinatorReady && services_.coordinatorReady();
    if (const auto* search = command.get<VoiceCommand::SearchWindows>()) startVoiceCommandWindowSearch(search->query);
    else if (const auto* raise = command.get<VoiceCommand::RaiseWindow>()) startVoiceCommandWindowSearch(raise->query);
    else if (const auto* agent = command.get<VoiceCommand::AgentRequest>()) runVoiceAgentGoal(agent->goal);
    else if (const auto* snap = command.get<VoiceCommand::SnapWindow>())
        runVoiceAgentGoal("snap the frontmost window to " + std::string(previewLabel(snap->zone)));
    else if (command.get<VoiceCommand::MaximizeWindow>()) runVoiceAgentGoal("maximize the frontmost window");
    else if (command.get<VoiceCommand::MinimizeWindow>()) runVoiceAgentGoal("minimize the frontmost window");
    else if (const auto* inventory = command.get<VoiceCommand::ScreenInventory>()) {
        if (!ready) presentVoiceCommandIssue(coordinatorNotReady);
        else runVoiceScreenInventoryCommand(inventory->command);
    } else if (command.get<VoiceCommand::ShowScreenInventory>()) {
        if (!ready) presentVoiceCommandIssue(coordinatorNotReady);
        else if (services_.showScreenInventory) services_.showScreenInventory();
    }
    return true;
}

// The checks run in order and the first that fails gives the alert, so the user sees one reason:
// an empty query, then a running search, then a missing coordinator, then the reason the search is
// unavailable.
void VoiceCommandRouter::startVoiceCommandWindowSearch(const std::string& query) {
    std::string trimmed = Text::trimWhitespaceAndNewlines(query);
    if (trimmed.empty()) return presentVoiceCommandIssue("Window search command did not include a query.");
    if (search_.busy()) return presentVoiceCommandIssue("Window search is already running.");
    if (!services_.coordinatorReady || !services_.coordinatorReady()) return presentVoiceCommandIssue(coordinatorNotReady);
    // A value here is the reason to show; none means that search is available.
    if (services_.windowSearchUnavailableReason)
        if (const auto reason = services_.windowSearchUnavailableReason()) return presentVoiceCommandIssue(*reason);
    search_.startSearchWithQuery(std::move(trimmed), WindowSearchInput::voice);
}

void VoiceCommandRouter::runVoiceAgentGoal(const std::string& goal) {
    std::string trimmed = Text::trimWhitespaceAndNewlines(goal);
    if (trimmed.empty()) return presentVoiceCommandIssue("Agent command did not include a goal.");
    // A missing runAgentGoal callback is reported like a coordinator that is not ready, because an
    // empty std::function would throw when called.
    if (!services_.coordinatorReady || !services_.coordinatorReady() || !services_.runAgentGoal)
        return presentVoiceCommandIssue(coordinatorNotReady);
    Log::voiceCommands().info("agent route accepted: {}", Log::privateValue);
    const auto owner = lifetime_.owner();
    VoiceCommandRouter* const object = this;
    services_.runAgentGoal(std::move(trimmed), [owner, object](std::vector<ActionResult> results) {
        Log::voiceCommands().info("agent route completed: steps={} last=\"{}\"", results.size(), Log::privateValue);
        // The token is tested before the raw pointer is used. The log line above needs no object
        // and is written either way.
        if (!owner.expired()) object->presentAgentResult(results);
    });
}

// Does not ask whether the coordinator is ready; handleVoiceCommand does that before calling.
// Success is silent, and a failure shows the note of the result as the issue text.
void VoiceCommandRouter::runVoiceScreenInventoryCommand(const ScreenInventoryCommand& command) {
    if (!services_.runScreenInventoryCommand) return presentVoiceCommandIssue(coordinatorNotReady);
    const auto owner = lifetime_.owner();
    VoiceCommandRouter* const object = this;
    services_.runScreenInventoryCommand(command, [owner, object](ActionResult result) {
        Log::voiceCommands().info("screen item route completed: success={} executed={} note=\"{}\"", result.success,
                                  result.executed, Log::withoutTypedCharacters(result.note));
        if (result.success) return;
        if (!owner.expired()) object->presentVoiceCommandIssue(result.note);
    });
}

// The typed counterpart of runVoiceAgentGoal. It returns quietly where the spoken path would
// alert, because that alert is titled as a voice command.
void VoiceCommandRouter::promptAgentGoal() {
    if (!services_.askAgentGoal) return;
    const auto answer = services_.askAgentGoal();
    if (!answer) return;
    std::string goal = Text::trimWhitespaceAndNewlines(*answer);
    if (goal.empty() || !services_.coordinatorReady || !services_.coordinatorReady() || !services_.runAgentGoal) return;
    const auto owner = lifetime_.owner();
    VoiceCommandRouter* const object = this;
    services_.runAgentGoal(std::move(goal), [owner, object](std::vector<ActionResult> results) {
        if (!owner.expired()) object->presentAgentResult(results);
    });
}

// Classifies a run by searching the last note for known phrases. The tests go from specific to
// general and the first match wins: "Planner error: modelUnavailable" contains phrases of two
// groups, and must reach the model message rather than the general planner one.
VoiceCommandRouter::AgentResultMessage VoiceCommandRouter::agentResultMessage(const std::vector<ActionResult>& results) {
    const std::string last = results.empty() ? "no actions" : results.back().note;
    const std::string summary = "Steps: " + std::to_string(results.size()) + ". Last result: " + last;
    // The phrases below must be written in lower case, or they would never match this copy. The
    // summary keeps the original spelling.
    const std::string lower = Text::lowercased(last);
    const auto has = [&lower](std::string_view part) { return lower.find(part) != std::string::npos; };
    const auto message = [&summary](std::string title, std::string before, SettingsPane pane, std::string button) {
        return AgentResultMessage{std::move(title), before + summary, SearchAlert::Style::warning, pane, std::move(button)};
    };
    if (has("modelunavailable") || has("model unavailable"))
        return message("Agent model unavailable", plannerModelText, SettingsPane::models, "Open Models");
    if (has("agent feature not enabled") || has("not permitted"))
        return message("Agent is not available",
                       "The Agent feature is disabled or missing a required permission.\n\nOpen Settings and check the "
                       "Agent feature, Accessibility permission, and Screen Recording permission.\n\n",
                       SettingsPane::agent, "Open Agent Settings");
    if (has("no observation available") || has("screen recording"))
        return message("Agent cannot see the screen",
                       "The Agent could not capture the screen.\n\nOpen Settings and check Screen Recording permission. "
                       "If permission was just granted, restart Quorlane and try again.\n\n",
                       SettingsPane::agent, "Open Agent Settings");
    if (has("planner error"))
        return message("Agent planner error",
                       "The Agent planner could not produce a usable next action.\n\nOpen Settings > Models and check "
                       "the Agent Planner backend, selected model, download status, and API endpoint.\n\n",
                       SettingsPane::models, "Open Models");
    // An empty run counts as fine and reads "Steps: 0. Last result: no actions". For a longer run
    // only the last step decides: three steps with an earlier failure and a successful end are
    // still informational.
    const bool fine = results.empty() || results.back().success;
    return AgentResultMessage{"Agent finished", summary,
                              fine ? SearchAlert::Style::informational : SearchAlert::Style::warning, std::nullopt, ""};
}

void VoiceCommandRouter::presentAgentResult(const std::vector<ActionResult>& results) {
    const AgentResultMessage message = agentResultMessage(results);
    SearchAlert alert;
    alert.style = message.style;
    alert.title = message.title;
    alert.text = message.detail;
    // The settings button is put first, so index 0 below means that the user chose it. Without a
    // pane the alert keeps its default buttons.
    if (message.settingsPane) alert.buttons = {message.settingsButtonTitle, "OK"};
    // With no presenter the choice is -1, which matches no button, so settings do not open.
    const int chosen = services_.alert ? services_.alert(alert) : -1;
    if (message.settingsPane && chosen == 0 && services_.openSettings) services_.openSettings(*message.settingsPane);
}

void VoiceCommandRouter::presentVoiceCommandIssue(const std::string& message) {
    Log::voiceCommands().error("not run: {}", message);
    SearchAlert alert;
    alert.title = "Voice command not run";
    alert.text = message;
    // The chosen button is ignored, since this alert offers nothing to act on.
    if (services_.alert) services_.alert(alert);
}

}  // namespace quorlane
