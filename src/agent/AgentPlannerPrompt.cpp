/*
 * Holds the planner model's instructions and builds the text that goes with them. There are two
 * matching sets: system with user() asks for one JSON action, while toolFirstSystem with
 * toolFirstUser() asks for the whole plan as tool calls. Both user texts share one builder and
 * differ only in the closing reminder. outcomeLine() stands apart: neither builder calls it, so a
 * caller that wants feedback on the previous action has to add it.
 */
#include "agent/AgentPlannerPrompt.hpp"

namespace quorlane::AgentPlannerPrompt {

// Three lines joined by line feeds, no final line feed. The chords name this desktop's keys.
const std::string_view system =
    "You are a computer-use agent operating a Linux screen. Given a screenshot and a goal, decide the SINGLE next "
    "action and output it as STRICT JSON with no prose, no markdown fences. Use exactly this schema (omit fields not "
    "needed by the action):\n"
    R"({"action": <name>, "coordinate": [x, y], "start_coordinate": [x, y], "text": <string>, "scroll_direction": "up|down|left|right", "scroll_amount": <int>, "duration": <seconds>})"
    "\n"
    "Valid action names: mouse_move, left_click, right_click, middle_click, double_click, triple_click, "
    "left_click_drag, scroll, type, key, hold_key, wait, screenshot, done. Coordinates are pixel positions in the "
    "provided screenshot. For \"key\", text is a chord like \"ctrl+s\" or \"Return\". When the goal is achieved or "
    "impossible, output {\"action\": \"done\", \"text\": <short reason>}. Output ONLY the JSON object.";

const std::string_view contractReminder =
    R"(Respond with ONLY one JSON object like {"action": "left_click", "coordinate": [x, y]} using a valid action name — no prose, no code fences.)";

// The tool and argument names in this prompt are plain text, so renaming a tool elsewhere does not
// change them here.
const std::string_view toolFirstSystem =
    "You are a computer-use agent operating a Linux screen. Given a screenshot and a goal, output the COMPLETE PLAN "
    "that accomplishes the ENTIRE goal as a SEQUENCE OF TOOL CALLS in THIS ONE turn, ending with the `done` tool. "
    "Emit ALL the steps now, in order — call multiple tools, do not stop after one.\n"
    "\n"
    "Example — goal \"open a new tab and run: echo hello\":\n"
    "  1) call new_tab\n"
    "  2) call type  with text=\"echo hello\" and press_enter=true\n"
    "  3) call done  with text=\"ran the command\"\n"
    "\n"
    "Use pixel coordinates read from the screenshot for click/move tools. Prefer the dedicated tools (new_tab, "
    "new_window, type with press_enter, copy, paste, …) over hunting for tiny buttons. Only stop the sequence BEFORE "
    "`done` if a later step needs a coordinate you genuinely cannot know until an earlier step runs (e.g. clicking a "
    "button that only appears afterward) — then emit the steps you can and the rest will come next turn with a fresh "
    "screenshot. Never repeat a step you already emitted. Do not answer in prose.";

const std::string_view toolCallReminder =
    "Emit the COMPLETE remaining plan now as multiple tool calls in order, ending with `done`. Do not stop after one "
    "tool unless a later step needs a result you can't see yet. No prose.";

namespace {

// Bounds the prompt's length: of 15 windows the first 12 are listed in the order given, and the
// last 3 are dropped without a remark.
constexpr std::size_t listedWindows = 12;

std::string userText(const std::string& goal, const std::vector<WindowInfo>& windows, std::string_view reminder) {
    std::string out = "Goal: " + goal + "\n";
    // Without windows the heading is left out too, and the reminder follows the goal line
    // directly.
    if (!windows.empty()) {
        out += "Candidate windows on screen:\n";
        for (std::size_t i = 0; i < windows.size() && i < listedWindows; ++i) {
            out += "- " + windows[i].appName;
            if (windows[i].title) out += " — " + *windows[i].title;
            out += "\n";
        }
    }
    // The reminder comes last and brings no line feed, so text appended by a caller would run on
    // from it.
    out += reminder;
    return out;
}

}  // namespace

std::string user(const std::string& goal, const std::vector<WindowInfo>& windows) {
    return userText(goal, windows, contractReminder);
}

std::string toolFirstUser(const std::string& goal, const std::vector<WindowInfo>& windows) {
    return userText(goal, windows, toolCallReminder);
}

// Each line written here ends with a line feed, so the result can be put in front of other text,
// and an empty result adds nothing. A click may read "Previous action: left click @ (640, 400) —
// executed (ok)."
std::string outcomeLine(const std::optional<OutcomeFeedback>& outcome) {
    if (!outcome) return {};
    std::string out = "Previous action: " + outcome->actionPreview + " — " +
                      (outcome->executed ? "executed" : "did not execute") + " (" + outcome->note + ").\n";
    // Compared with true and false separately because there may be no verdict: an empty optional
    // equals neither, and then no claim about the effect is made.
    if (outcome->verified == true)
        out += "VERIFIED: that action's effect is present — do NOT repeat it; do the next step or finish.\n";
    else if (outcome->verified == false)
        out += "NOT VERIFIED: the expected effect is not visible yet — wait, do not pile on more input.\n";
    // Empty text is treated like missing text, so the model is not shown a label with nothing
    // after it.
    if (outcome->groundTruth && !outcome->groundTruth->empty())
        out += "Current target text (ground truth): " + *outcome->groundTruth + "\n";
    return out;
}

}  // namespace quorlane::AgentPlannerPrompt
