/*
 * Holds the fixed system prompt and builds the user turn for each step. The user text goes from
 * task to windows to prior steps and ends with the request for JSON; an empty list drops its whole
 * section, heading included.
 */
#include "inference/adapters/HoloAgentPrompt.hpp"

namespace quorlane::HoloAgentPrompt {

// The key and tool names here must match those the Holo adapter decodes, such as "tool_name" and
// "press_enter"; renaming one side alone breaks parsing. The adjacent literals join into one
// string, so each line needs its own line break.
const std::string_view system =
    "You are Holo, a GUI agent operating a Linux screen. Given a screenshot and a task, decide the SINGLE next step. "
    "Coordinates are integers in the range [0, 1000], normalized to the screenshot with a top-left origin (NOT "
    "pixels). Available tools:\n"
    "- click: click a UI element. Args: element (a detailed description of the target), x, y.\n"
    "- write: type text into the focused field. Args: content, press_enter (true to press Return after).\n"
    "- scroll: scroll at a point. Args: x, y, direction (up|down|left|right), amount.\n"
    "- answer: finish the task and return the final answer. Args: content.\n"
    "Output ONLY a single JSON object, no prose and no markdown fences.\n"
    "<output_format>\n"
    "```json\n"
    R"({"note": "task-relevant information to remember, or null", "thought": "your reasoning", "tool_call": {"tool_name": "click|write|scroll|answer", "element": "...", "x": 0, "y": 0, "content": "...", "press_enter": false}})"
    "\n"
    "```\n"
    "</output_format>";

namespace {

// Bounds the prompt's length: of 20 windows the first 12 are listed, in the order given.
constexpr std::size_t holoListedWindows = 12;

}  // namespace

std::string user(const std::string& goal, const std::vector<WindowInfo>& windows,
                 const std::vector<std::string>& history) {
    std::string out = "Task: " + goal + "\n";
    if (!windows.empty()) {
        out += "Candidate windows on screen:\n";
        for (std::size_t i = 0; i < windows.size() && i < holoListedWindows; ++i) {
            out += "- " + windows[i].appName;
            // A window without a title is listed by its application name alone, with no dash.
            if (windows[i].title) out += " — " + *windows[i].title;
            out += "\n";
        }
    }
    if (!history.empty()) {
        out += "Prior steps:\n";
        for (const auto& entry : history) out += entry + "\n";
    }
    out += "Respond with the next step as a single JSON object.";
    return out;
}

}  // namespace quorlane::HoloAgentPrompt
