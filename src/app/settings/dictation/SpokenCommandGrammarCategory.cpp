/*
 * Supplies the fixed content of the spoken-command grammar editor: for a category, four short
 * texts, a table of editable phrase lists and a table of sample commands. Texts and samples are
 * constants, so they do not follow phrases the user has changed. The phrase tables are the link to
 * live data, as each row carries a function that picks its list out of a Configuration. Six
 * switches work on the same set of categories, so a new enumerator needs a case in each of them.
 */
#include "app/settings/dictation/SpokenCommandGrammarCategory.hpp"

#include <utility>

namespace quorlane {

namespace {

using GrammarPhrases = std::vector<std::string>;
using GrammarCommands = VoiceCommandConfiguration;

// The key path of one of the thirteen lists.
template <GrammarPhrases GrammarCommands::*list>
GrammarPhrases& grammarCommandList(Configuration& c) {
    // Each list gives its own plain function, so the choice of list needs no captured state. With
    // searchPhrases as the argument, the result is a reference to
    // c.speechToText.commands.searchPhrases: writes through it change c, and it is valid only as
    // long as c is.
    return c.speechToText.commands.*list;
}

}  // namespace

// The view points at a string literal, so it stays valid for the whole run. The editor uses it as
// the label of the category's button.
std::string_view title(SpokenCommandGrammarCategory category) {
    using enum SpokenCommandGrammarCategory;
    switch (category) {
        case activation: return "Activation";
        case search: return "Search";
        case agent: return "Agent";
        case window: return "Window";
        case screenItems: return "Screen items";
        case cleanup: return "Cleanup";
    }
    // Without a default case, a compiler can warn about an unhandled enumerator. An integer
    // outside the six values cast to the enum would arrive here, which is undefined behavior.
    std::unreachable();
}

std::string_view summary(SpokenCommandGrammarCategory category) {
    using enum SpokenCommandGrammarCategory;
    switch (category) {
        case activation: return "Words users say first to mark the transcript as a command.";
        // In "command find Slack", "find" is the search word and "Slack" is what to find.
        case search: return "Words that start a window search. Everything after them is what to find.";
        case agent: return "Words that start an agent request. Everything after them is the request.";
        case window: return "Words for direct window actions: focus, snap, maximize, and minimize.";
        case screenItems: return "Words for acting on numbered items shown by Screen Inventory.";
        case cleanup: return "Small words to ignore right before the target, so commands can sound natural.";
    }
    std::unreachable();
}

// Brackets mark slots to fill, not words to speak, and the plus signs join the slots in spoken
// order.
std::string_view spokenPattern(SpokenCommandGrammarCategory category) {
    using enum SpokenCommandGrammarCategory;
    switch (category) {
        case activation: return "[command word] + [action words] + [target or request]";
        case search: return "[command word] + [search words] + [window text]";
        case agent: return "[command word] + [agent words] + [request]";
        // The target is optional because the group mixes two kinds of action: snap takes a zone,
        // as in "snap front window to left half", while "maximize" is complete by itself.
        case window: return "[command word] + [window action words] + optional target";
        // The number belongs to the action words alone: "command show screen inventory" has none,
        // while "command click item seven" ends with one.
        case screenItems: return "[command word] + [show item words] or [item action words] + [item number]";
        case cleanup: return "[command word] + [action words] + [ignored word] + [target]";
    }
    std::unreachable();
}

// The counterpart of spokenPattern(): the editor shows the pattern in its "Say" row and this text
// in the row below.
std::string_view outcome(SpokenCommandGrammarCategory category) {
    using enum SpokenCommandGrammarCategory;
    switch (category) {
        case activation: return "The command word only opens command mode. The action words decide what runs.";
        case search: return "Window search receives the window text after the search words.";
        case agent: return "The agent receives the request after the agent words.";
        case window:
            return "Focus searches for a matching window. Snap, maximize, and minimize act on the front "
                   "window.";
        case screenItems:
            return "The numbered item is resolved from the latest screen inventory, then run through normal action "
                   "safety.";
        case cleanup: return "Ignored words are removed only when they appear at the start of the target.";
    }
    std::unreachable();
}

// The tables are built on the first call, whichever category it asks for, and live until the
// program ends, so a caller may hold on to the returned reference. Row order is the order in which
// the editor stacks its phrase lists.
const std::vector<SpokenCommandPhraseField>& fields(SpokenCommandGrammarCategory category) {
    // The id "prefixes" is compared as text in SpokenCommandGrammarEditor::lockedReason().
    // Renaming it here alone would leave this row editable while activation phrases are not
    // required.
    static const std::vector<SpokenCommandPhraseField> activationFields{
        {"prefixes", "Command words", &grammarCommandList<&GrammarCommands::prefixes>, "command",
         "Examples: command, quorlane. Users say one of these first when activation is required."},
    };
    // All lists have the same type, so a row that names the wrong member still compiles and then
    // edits another row's phrases.
    static const std::vector<SpokenCommandPhraseField> searchFields{
        {"search", "Window search words", &grammarCommandList<&GrammarCommands::searchPhrases>, "search windows for",
         "After these words, the rest of the command is the window text to find."},
    };
    static const std::vector<SpokenCommandPhraseField> agentFields{
        {"agent", "Agent request words", &grammarCommandList<&GrammarCommands::agentPhrases>, "ask agent to",
         "After these words, the rest of the command is sent to the agent."},
    };
    // Each window action has its own list, so its phrases can be changed without touching the
    // others. Focus and snap expect more words after the phrase; maximize and minimize do not.
    static const std::vector<SpokenCommandPhraseField> windowFields{
        {"raise", "Focus words", &grammarCommandList<&GrammarCommands::raiseWindowPhrases>, "focus",
         "After these words, say the app, title, or content to focus."},
        {"snap", "Snap words", &grammarCommandList<&GrammarCommands::snapWindowPhrases>, "snap window to",
         "After these words, say a zone such as left half, top right, or center."},
        {"maximize", "Maximize words", &grammarCommandList<&GrammarCommands::maximizeWindowPhrases>, "maximize",
         "No target is needed. The front window is maximized."},
        {"minimize", "Minimize words", &grammarCommandList<&GrammarCommands::minimizeWindowPhrases>, "minimize",
         "No target is needed. The front window is minimized."},
    };
    // Five lists here, four for windows and one in each of the other four categories make up the
    // thirteen: 5 + 4 + 4. A list added to the settings needs a row in one of these tables to be
    // editable here.
    static const std::vector<SpokenCommandPhraseField> screenItemFields{
        {"item-show", "Show numbered items", &grammarCommandList<&GrammarCommands::inventoryShowPhrases>,
         "show screen inventory",
         "Say one of these to label visible screen items with numbers."},
        {"item-move", "Pointer words", &grammarCommandList<&GrammarCommands::inventoryMovePhrases>, "move pointer to",
         "After these words, say the numbered item to move the pointer to."},
        {"item-click", "Click words", &grammarCommandList<&GrammarCommands::inventoryClickPhrases>, "click",
         "After these words, say the numbered item to click."},
        {"item-double-click", "Double-click words", &grammarCommandList<&GrammarCommands::inventoryDoubleClickPhrases>,
         "double click",
         "After these words, say the numbered item to double-click."},
        {"item-right-click", "Right-click words", &grammarCommandList<&GrammarCommands::inventoryRightClickPhrases>,
         "right click",
         "After these words, say the numbered item to open its context menu."},
    };
    static const std::vector<SpokenCommandPhraseField> cleanupFields{
        {"fillers", "Words to ignore at the start", &grammarCommandList<&GrammarCommands::leadingFillers>, "the",
         "These are ignored only right before the target, not everywhere in the command."},
    };
    using enum SpokenCommandGrammarCategory;
    switch (category) {
        case activation: return activationFields;
        case search: return searchFields;
        case agent: return agentFields;
        case window: return windowFields;
        case screenItems: return screenItemFields;
        case cleanup: return cleanupFields;
    }
    std::unreachable();
}

// Pairs of speech and result for display. Nothing here parses them, so a change in what commands
// do has to be carried into these sentences by hand.
const std::vector<SpokenCommandExample>& examples(SpokenCommandGrammarCategory category) {
    // The two samples open with different command words, "command" and "quorlane", both of which
    // the help text of the prefixes row names.
    static const std::vector<SpokenCommandExample> activationExamples{
        {"command search windows for Terminal",
         "Uses command as the command word, then searches windows for Terminal."},
        {"quorlane focus Firefox", "Uses quorlane as the command word, then focuses a Firefox window."},
    };
    // Three wordings lead to the same action: "search windows for", "find" and "show me" are the
    // search words, and the rest is the text to find.
    static const std::vector<SpokenCommandExample> searchExamples{
        {"command search windows for GitHub pull request", "Searches open windows for GitHub pull request."},
        {"command find Slack", "Searches open windows for Slack."},
        {"command show me Terminal", "Searches open windows for Terminal."},
    };
    // The request starts after the agent words: "use the computer to" is left out and "click the
    // New button" is sent.
    static const std::vector<SpokenCommandExample> agentExamples{
        {"command ask agent to summarize this screen", "Sends summarize this screen to the agent."},
        {"command use the computer to click the New button", "Sends click the New button to the agent."},
    };
    static const std::vector<SpokenCommandExample> windowExamples{
        {"command focus Firefox", "Finds and raises a Firefox window."},
        {"command snap front window to left half", "Moves the front window to the left half."},
        {"command maximize", "Maximizes the front window."},
        {"command minimize window", "Minimizes the front window."},
    };
    // The item number can follow "item" or "number", or come before "item" as an ordinal: "seven"
    // gives 7, "number three" gives 3 and "the fifth item" gives 5.
    static const std::vector<SpokenCommandExample> screenItemExamples{
        {"command show screen inventory", "Labels visible screen items with numbers."},
        {"command click item seven", "Clicks numbered screen item 7 after action safety checks."},
        {"command move pointer to number three", "Moves the pointer to numbered screen item 3."},
        {"command right click item twelve", "Right-clicks numbered screen item 12 after action safety checks."},
        {"command double click the fifth item", "Double-clicks numbered screen item 5 after action safety checks."},
    };
    // Both samples drop two words in a row: after "snap", "to" and "the" go, and "left half"
    // remains as the target.
    static const std::vector<SpokenCommandExample> cleanupExamples{
        {"command search for the Terminal", "Ignores for and the, then searches for Terminal."},
        {"command snap to the left half", "Ignores to and the, then snaps to the left half."},
    };
    using enum SpokenCommandGrammarCategory;
    // setExamples() takes its vector by value, so the editor passes on a copy and the static table
    // stays intact.
    switch (category) {
        case activation: return activationExamples;
        case search: return searchExamples;
        case agent: return agentExamples;
        case window: return windowExamples;
        case screenItems: return screenItemExamples;
        case cleanup: return cleanupExamples;
    }
    std::unreachable();
}

}  // namespace quorlane
