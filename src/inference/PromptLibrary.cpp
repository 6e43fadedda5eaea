/*
 * Holds the built-in prompt texts and merges them with the user's prompts and the custom describe
 * prompt. Lookups go through all, which builds the merged list anew on each call, so a replacement
 * by id shows up in lookups too. For a describe text, describeText first settles the id with
 * resolveDescribeID, then looks it up, and falls back to the built-in default. The built-in list
 * and the default text are made on first use and kept for the life of the program.
 */
#include "inference/PromptLibrary.hpp"

#include <algorithm>

#include "agent/AgentPlannerPrompt.hpp"

namespace quorlane {

namespace {

// The single source of the default describe text: the built-in entry, defaultDescribeText and the
// fallback in describeText all take it from here.
const std::string& affordanceDenseText() {
    static const std::string text =
        "Your output indexes this window so the user can later SEARCH for it by its content, its purpose, and what they were doing — to find and re-focus the right window. Emit the keywords that make that retrieval succeed.\n"
        "Write ONE line of lowercase comma-separated keyword phrases for ONLY what is genuinely visible in THIS screenshot. Never output a keyword for anything not actually on screen. No sentences, no framing words (\"this is\", \"shows\", \"appears\", \"likely\").\n"
        "Include, when present: the application and document/page; salient visible text — names, URLs, file names, error messages, numbers; the window's visual function and current interactive state (name the kind of interface, controls, forms, or dialogs you actually see); and the user's likely goal.";
    return text;
}

}  // namespace

const std::string& PromptLibrary::defaultDescribeText() {
    return affordanceDenseText();
}

const std::vector<PromptEntry>& PromptLibrary::builtins() {
    // The order here is the order in which all lists the built-ins of a kind. resolveDescribeID
    // can return defaultDescribeID, so an entry with that constant as its id has to stay in the
    // list for the lookup to find it.
    static const std::vector<PromptEntry> entries{
        {std::string(defaultDescribeID), "Affordance-dense (default)", affordanceDenseText(), PromptKind::describe, true,
         "Dense search keywords incl. visual affordances/state; best for capable models.", {"Qwen3-VL", "Qwen3.6"}},
        {"describe.concise", "Concise (small models)",
        "List, as lowercase comma-separated keywords, ONLY what is actually visible in this window for later search: the app, the document or page, and the most salient on-screen text (names, urls, files, errors). No sentences, no \"this is\"/\"shows\"/\"appears\", and never list anything not on screen.",
         PromptKind::describe, true, "Short + strict; for small models (e.g. 450M) that over-generate or hallucinate.",
         {"LFM2-VL", "450M"}},
        {"describe.visual-only", "Visual-only (VUR supplement)",
        "VUR already has this window's text, so do NOT re-transcribe it. In one line of lowercase comma-separated keywords, name ONLY what VUR cannot capture: the window's visual function and current interactive state — the kind of interface, controls, forms, dialogs, media, or charts you actually see — and the user's likely goal. No sentences, no framing words, and never name anything not visible.",
         PromptKind::describe, true, "Captures only the semantic/visual signal VUR misses; pairs with strong VUR.", {}},
        {std::string(defaultPlanID), "Computer-use JSON planner", std::string(AgentPlannerPrompt::system),
         PromptKind::plan, true, "Strict computer-use JSON action schema (the agent default).", {}},
    };
    return entries;
}

std::vector<PromptEntry> PromptLibrary::all(PromptKind kind, const std::vector<PromptEntry>& userPrompts,
                                            const std::optional<std::string>& custom) {
    std::vector<PromptEntry> ordered;
    // A repeated id overwrites the whole entry in place. With A and B already listed, adding
    // another A leaves the order A, B, but the name, text, notes and other fields of A are now the
    // new ones.
    auto add = [&ordered](const PromptEntry& entry) {
        auto it = std::find_if(ordered.begin(), ordered.end(), [&](const PromptEntry& e) { return e.id == entry.id; });
        if (it == ordered.end()) ordered.push_back(entry);
        else *it = entry;
    };
    // The kind is tested before the id, so a user prompt of kind plan that reuses a describe id
    // replaces nothing among the describe prompts; it appears only in the plan list.
    for (const auto& entry : builtins())
        if (entry.kind == kind) add(entry);
    // Only nullopt leaves the custom entry out. An empty string counts as given and makes an entry
    // with empty text.
    if (custom && kind == PromptKind::describe)
        add(PromptEntry{std::string(customDescribeID), "Custom (your edited prompt)", *custom, PromptKind::describe, false,
                        "Edited in Settings / via config.", {}});
    // The user's prompts come last, so one with the id describe.custom replaces the custom entry
    // as well.
    for (const auto& entry : userPrompts)
        if (entry.kind == kind) add(entry);
    return ordered;
}

std::optional<PromptEntry> PromptLibrary::entry(std::string_view id, PromptKind kind,
                                                const std::vector<PromptEntry>& userPrompts,
                                                const std::optional<std::string>& custom) {
    // The match is returned as a copy because the merged list is gone after the call. At most one
    // entry can match, since all keeps one per id.
    for (auto& e : all(kind, userPrompts, custom))
        if (e.id == id) return e;
    return std::nullopt;
}

std::string PromptLibrary::resolveDescribeID(std::string_view selectedID,
                                             const std::optional<std::string>& modelPreferredID) {
    // With describe.concise selected and describe.visual-only preferred by the model, the result
    // is describe.concise; with the default selected it is describe.visual-only. Choosing the
    // default on purpose cannot be told apart from never choosing.
    if (selectedID != defaultDescribeID) return std::string(selectedID);
    return modelPreferredID ? *modelPreferredID : std::string(defaultDescribeID);
}

std::string PromptLibrary::describeText(std::string_view selectedID, const std::optional<std::string>& modelPreferredID,
                                        const std::vector<PromptEntry>& userPrompts,
                                        const std::optional<std::string>& custom) {
    const std::string id = resolveDescribeID(selectedID, modelPreferredID);
    // A user prompt that took over the id is found here, so its text wins over the built-in one.
    // The fallback below is reached when no describe entry has the id, for example when
    // describe.custom is selected but custom is nullopt.
    if (auto e = entry(id, PromptKind::describe, userPrompts, custom)) return e->text;
    return affordanceDenseText();
}

}  // namespace quorlane
