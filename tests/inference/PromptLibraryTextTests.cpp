/*
 * Compares the text of each built-in prompt with a full copy kept here, byte for byte and in
 * order. An intended change to a prompt therefore has to be made in both places, and an unintended
 * one fails with the id of the prompt concerned.
 */
#include <gtest/gtest.h>

#include "inference/PromptLibrary.hpp"

namespace quorlane {
namespace inference_PromptLibraryTextTests {

// The built-in texts are what the models were tuned against: any edit, even of one character,
// changes what they answer.
TEST(PromptLibrary, BuiltinTextsAreExact) {
    // The order must match builtins(): three describe prompts, then the plan prompt. In a raw
    // string line breaks and leading spaces are part of the text, so the continuation lines start
    // at the left margin and must not be indented or wrapped again. The PROMPT delimiter lets
    // quotes and brackets stand unescaped. The long dashes count too, so the file's encoding must
    // be kept.
    const std::vector<std::string> expected = {
        R"PROMPT(Your output indexes this window so the user can later SEARCH for it by its content, its purpose, and what they were doing — to find and re-focus the right window. Emit the keywords that make that retrieval succeed.
Write ONE line of lowercase comma-separated keyword phrases for ONLY what is genuinely visible in THIS screenshot. Never output a keyword for anything not actually on screen. No sentences, no framing words ("this is", "shows", "appears", "likely").
Include, when present: the application and document/page; salient visible text — names, URLs, file names, error messages, numbers; the window's visual function and current interactive state (name the kind of interface, controls, forms, or dialogs you actually see); and the user's likely goal.)PROMPT",
        R"PROMPT(List, as lowercase comma-separated keywords, ONLY what is actually visible in this window for later search: the app, the document or page, and the most salient on-screen text (names, urls, files, errors). No sentences, no "this is"/"shows"/"appears", and never list anything not on screen.)PROMPT",
        R"PROMPT(VUR already has this window's text, so do NOT re-transcribe it. In one line of lowercase comma-separated keywords, name ONLY what VUR cannot capture: the window's visual function and current interactive state — the kind of interface, controls, forms, dialogs, media, or charts you actually see — and the user's likely goal. No sentences, no framing words, and never name anything not visible.)PROMPT",
        R"PROMPT(You are a computer-use agent operating a Linux screen. Given a screenshot and a goal, decide the SINGLE next action and output it as STRICT JSON with no prose, no markdown fences. Use exactly this schema (omit fields not needed by the action):
{"action": <name>, "coordinate": [x, y], "start_coordinate": [x, y], "text": <string>, "scroll_direction": "up|down|left|right", "scroll_amount": <int>, "duration": <seconds>}
Valid action names: mouse_move, left_click, right_click, middle_click, double_click, triple_click, left_click_drag, scroll, type, key, hold_key, wait, screenshot, done. Coordinates are pixel positions in the provided screenshot. For "key", text is a chord like "ctrl+s" or "Return". When the goal is achieved or impossible, output {"action": "done", "text": <short reason>}. Output ONLY the JSON object.)PROMPT",
    };
    const auto& builtins = PromptLibrary::builtins();
    // This must stop the test on a mismatch, because the loop indexes builtins by the length of
    // expected and would read past its end if an entry were missing. A new built-in needs its text
    // added above at the same position.
    ASSERT_EQ(builtins.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(builtins[i].text, expected[i]) << builtins[i].id;
}

}  // namespace
using namespace inference_PromptLibraryTextTests;
}  // namespace quorlane
