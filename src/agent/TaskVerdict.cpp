/*
 * Judges a finished pass by searching the last result's note, in lower case, for fixed phrases.
 * The word lists must therefore be lower case too, while the verdict keeps the note as it was
 * written.
 */
#include "agent/TaskVerdict.hpp"

#include <initializer_list>
#include <string_view>

#include "base/Text.hpp"

namespace quorlane {

namespace {

bool containsAny(const std::string& text, std::initializer_list<std::string_view> words) {
    for (const auto word : words)
        if (text.find(word) != std::string::npos) return true;
    return false;
}

}  // namespace

TaskVerdict TaskVerdict::classify(const std::vector<ActionResult>& transcript) {
    if (transcript.empty()) return needsMore("no actions were taken");
    const std::string& note = transcript.back().note;
    const std::string lower = Text::lowercased(note);
    if (lower.find("done") != std::string::npos) {
        // The order of the tests decides mixed notes: "Done, but cannot save, need more time" is
        // rejected here before "need " can ask for another pass.
        if (containsAny(lower, {"cannot", "can't", "impossible", "not possible", "unable"})) return rejected(note);
        if (containsAny(lower, {"no login", "not visible", "not found", "not present", "isn't", "couldn't",
                                "could not find", "nothing to", "no input", "no field", "no text box", "no such",
                                "not here", "doesn't", "do not see", "don't see", "no button"}))
            return needsMore(note);
        // The trailing space matters: "need " does not match "needed".
        if (containsAny(lower, {"need ", "more ", "next step", "unclear"})) return needsMore(note);
        return accepted(note);
    }
    if (containsAny(lower, {"planner error", "unavailable", "denied", "deny", "blocked", "declined", "no observation"}))
        return rejected(note);
    return needsMore(note);
}

}  // namespace quorlane
