/*
 * Lists, reads and changes configuration fields as text, addressed by dotted key paths. A constant
 * table pairs a key path and summary with two function pointers, one that prints the field and one
 * that parses text into it; both are template instantiations picked by the type of the row's
 * accessor lambda. A change looks up the row, edits a copy of the configuration, validates that
 * copy and reads the field again to report its old and new text. The caller's configuration is not
 * modified. The parsers at the end are shared by the table's apply functions and fix which
 * spellings are accepted.
 */
#include "settings/ConfigFieldRegistry.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <locale.h>
#include <type_traits>

#include "base/EnumNames.hpp"
#include "base/NumberText.hpp"
#include "base/Text.hpp"

namespace quorlane {

namespace {

// Row accessors are captureless generic lambdas, so one lambda serves the const read and the
// mutable apply, and its type alone names the field.
template <class Get>
std::string readFlag(const Configuration& config) {
    // Get{} creates the accessor from its type alone, which C++20 permits for captureless lambdas.
    // That is why a row can hold plain function pointers and needs no stored accessor object.
    return Get{}(config) ? "true" : "false";
}

// Parsing comes before the assignment, so a false result means the configuration was left
// untouched. The integer, number and choice versions keep the same order.
template <class Get>
bool applyFlag(Configuration& config, std::string_view text) {
    const auto parsed = ConfigFieldRegistry::parseBool(text);
    if (!parsed) return false;
    Get{}(config) = *parsed;
    return true;
}

template <class Get>
std::string readInteger(const Configuration& config) {
    // Prints plain decimal digits with a leading minus for negative values, a form that
    // parseInteger accepts again.
    return std::to_string(Get{}(config));
}

template <class Get>
bool applyInteger(Configuration& config, std::string_view text) {
    const auto parsed = ConfigFieldRegistry::parseInteger(text);
    if (!parsed) return false;
    // No range is checked at this point. A summary such as "(64...8192)" is only text, so 9000 is
    // assigned here as it is, and set then passes the changed copy through validated().
    Get{}(config) = *parsed;
    return true;
}

template <class Get>
std::string readNumber(const Configuration& config) {
    // std::to_string would not do here: it prints six decimals, so 0.05 would show as 0.050000.
    return shortestNumberText(Get{}(config));
}

// Accepts what parseNumber accepts, exponents included: "5e-1" assigns 0.5. As with integers, the
// range in the summary is not enforced here.
template <class Get>
bool applyNumber(Configuration& config, std::string_view text) {
    const auto parsed = ConfigFieldRegistry::parseNumber(text);
    if (!parsed) return false;
    Get{}(config) = *parsed;
    return true;
}

template <class Get>
std::string readChoice(const Configuration& config) {
    return std::string(enumName(Get{}(config)));
}

// The accessor returns a reference, so the reference and const must be stripped from its type to
// get the enum that the name lookup is instantiated with.
template <class Get>
bool applyChoice(Configuration& config, std::string_view text) {
    using E = std::remove_cvref_t<decltype(Get{}(config))>;
    const auto parsed = enumFromName<E>(text);
    // A name that does not belong to this enum rejects the text and leaves the old choice in
    // place.
    if (!parsed) return false;
    Get{}(config) = *parsed;
    return true;
}

template <class Get>
std::string readText(const Configuration& config) {
    return Get{}(config);
}

// Takes the text exactly as given, surrounding spaces and line breaks included, and cannot fail.
// Empty text is stored as an empty string; the reset to a default that some summaries mention does
// not happen at this step.
template <class Get>
bool applyText(Configuration& config, std::string_view text) {
    Get{}(config) = std::string(text);
    return true;
}

template <class Get>
std::string readOptionalText(const Configuration& config) {
    // An unset field prints as empty text, and applying empty text unsets it, so the unset state
    // survives a read followed by an apply.
    return Get{}(config).value_or("");
}

// Only zero-length text clears the field. A single space counts as a value and is stored, unlike
// in the trimmed version below.
template <class Get>
bool applyOptionalText(Configuration& config, std::string_view text) {
    auto& field = Get{}(config);
    if (text.empty()) field.reset();
    else field = std::string(text);
    return true;
}

// Trims before testing for emptiness, so blank input clears the field as well: "  en-US" followed
// by a line break stores "en-US", while three spaces reset the field to unset.
template <class Get>
bool applyTrimmedOptionalText(Configuration& config, std::string_view text) {
    auto trimmed = Text::trimWhitespaceAndNewlines(text);
    auto& field = Get{}(config);
    if (trimmed.empty()) field.reset();
    else field = std::move(trimmed);
    return true;
}

// Joins the items in their stored order into the comma-separated form that parseList takes apart.
// The format has no escape for a comma, so a comma inside an item would act as a separator when
// the text is parsed again.
template <class Get>
std::string readList(const Configuration& config) {
    const auto& items = Get{}(config);
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The separator goes in front of every item but the first, so two items a and b give "a,
        // b", one item has no comma and an empty list gives empty text.
        if (i > 0) out += ", ";
        out += items[i];
    }
    return out;
}

// Replaces the whole list instead of adding to it. There is no invalid input: empty text, or text
// made only of commas and blanks, leaves an empty list.
template <class Get>
bool applyList(Configuration& config, std::string_view text) {
    Get{}(config) = ConfigFieldRegistry::parseList(text);
    return true;
}

// The unnamed last parameter exists only so that Get can be deduced from the lambda passed in; its
// value is not used. Every lambda expression has its own type, so each row gets its own pair of
// functions, and the addresses are constants that can sit in a constexpr table.
template <class Get>
constexpr ConfigField flag(std::string_view keyPath, std::string_view summary, Get) {
    return {keyPath, summary, &readFlag<Get>, &applyFlag<Get>};
}
template <class Get>
constexpr ConfigField integer(std::string_view keyPath, std::string_view summary, Get) {
    return {keyPath, summary, &readInteger<Get>, &applyInteger<Get>};
}
template <class Get>
constexpr ConfigField number(std::string_view keyPath, std::string_view summary, Get) {
    return {keyPath, summary, &readNumber<Get>, &applyNumber<Get>};
}
// Use this for enum fields only. The accepted names come from the enum's name lookup, not from the
// summary, so the list of choices written in a summary has to be kept in step by hand.
template <class Get>
constexpr ConfigField choice(std::string_view keyPath, std::string_view summary, Get) {
    return {keyPath, summary, &readChoice<Get>, &applyChoice<Get>};
}
// For strings where empty is a value of its own; a field that can be unset needs one of the two
// optional builders below.
template <class Get>
constexpr ConfigField text(std::string_view keyPath, std::string_view summary, Get) {
    return {keyPath, summary, &readText<Get>, &applyText<Get>};
}
template <class Get>
constexpr ConfigField optionalText(std::string_view keyPath, std::string_view summary, Get) {
    return {keyPath, summary, &readOptionalText<Get>, &applyOptionalText<Get>};
}
// Shares its read function with optionalText, since an unset field prints the same way; only the
// apply side differs by trimming.
template <class Get>
constexpr ConfigField trimmedOptionalText(std::string_view keyPath, std::string_view summary, Get) {
    return {keyPath, summary, &readOptionalText<Get>, &applyTrimmedOptionalText<Get>};
}
template <class Get>
constexpr ConfigField list(std::string_view keyPath, std::string_view summary, Get) {
    return {keyPath, summary, &readList<Get>, &applyList<Get>};
}

// The accessor of one field by its path below the configuration root.
#define QUORLANE_FIELD(path) [](auto& c) -> auto& { return c.path; }

// The key path string and the accessor path are written separately and nothing compares them, so a
// mismatch would compile and edit the wrong field. Key paths must also be unique, because field
// returns the first match and a later duplicate could not be reached by name. The row order is
// what fields() hands out.
constexpr std::array table{
    flag("speechToText.prewarmInstalledModels", "Prepare installed selected engines without microphone or downloads",
         QUORLANE_FIELD(speechToText.prewarmInstalledModels)),
    optionalText("speechToText.inputDeviceUID", "Microphone UID; empty follows System Default",
                 QUORLANE_FIELD(speechToText.inputDeviceUID)),
    flag("speechToText.enabled", "Enable dictation (speech-to-text)", QUORLANE_FIELD(speechToText.enabled)),
    choice("speechToText.backend", "appleSpeechAnalyzer | whisper | parakeet | nemotron | localAPI | remoteAPI",
           QUORLANE_FIELD(speechToText.backend)),
    flag("speechToText.hyperMode", "Hyper Mode: race every downloaded engine and diff their transcripts",
         QUORLANE_FIELD(speechToText.hyperMode)),
    flag("speechToText.livePartialTranscription", "Show display-only provisional text from compatible streaming engines",
         QUORLANE_FIELD(speechToText.livePartialTranscription)),
    flag("speechToText.transcriptProcessing.enabled", "Rewrite the final dictation transcript with a text model",
         QUORLANE_FIELD(speechToText.transcriptProcessing.enabled)),
    choice("speechToText.transcriptProcessing.backend", "Transcript rewrite backend: mlx | localAPI | remoteAPI",
           QUORLANE_FIELD(speechToText.transcriptProcessing.backend)),
    text("speechToText.transcriptProcessing.modelID", "Embedded transcript rewrite model Hugging Face repo id",
         QUORLANE_FIELD(speechToText.transcriptProcessing.modelID)),
    text("speechToText.transcriptProcessing.systemPrompt", "System instruction for transcript rewriting",
         QUORLANE_FIELD(speechToText.transcriptProcessing.systemPrompt)),
    text("speechToText.transcriptProcessing.userPromptTemplate",
         "User prompt template; {{transcript}} marks transcript insertion",
         QUORLANE_FIELD(speechToText.transcriptProcessing.userPromptTemplate)),
    integer("speechToText.transcriptProcessing.maxTokens", "Maximum transcript rewrite output tokens (64...8192)",
            QUORLANE_FIELD(speechToText.transcriptProcessing.maxTokens)),
    number("speechToText.transcriptProcessing.temperature", "Transcript rewrite sampling temperature (0...2)",
           QUORLANE_FIELD(speechToText.transcriptProcessing.temperature)),
    number("speechToText.transcriptProcessing.topP", "Transcript rewrite nucleus sampling probability (0.05...1)",
           QUORLANE_FIELD(speechToText.transcriptProcessing.topP)),
    number("speechToText.transcriptProcessing.repetitionPenalty", "Embedded rewrite repetition penalty (0.8...2)",
           QUORLANE_FIELD(speechToText.transcriptProcessing.repetitionPenalty)),
    number("speechToText.transcriptProcessing.timeout", "Transcript rewrite timeout in seconds (5...180)",
           QUORLANE_FIELD(speechToText.transcriptProcessing.timeout)),
    trimmedOptionalText("speechToText.language",
                        "Preferred transcription language (BCP-47, e.g. en-US); empty = auto",
                        QUORLANE_FIELD(speechToText.language)),
    number("speechToText.hotkeyStartDelay", "Delay before a voice hotkey starts recording, in seconds",
           QUORLANE_FIELD(speechToText.hotkeyStartDelay)),
    choice("speechToText.bluetoothAudioDelay.routeMatch",
           "Bluetooth delay route match: anyBluetoothInputAndOutput | sameDeviceWhenIdentifiable | sameDeviceRequired",
           QUORLANE_FIELD(speechToText.bluetoothAudioDelay.routeMatch)),
    choice("speechToText.bluetoothAudioDelay.activityDetection",
           "Bluetooth delay activity detector: processStream | meteredAudio | meteredAudioWithProcessFallback | disabled",
           QUORLANE_FIELD(speechToText.bluetoothAudioDelay.activityDetection)),
    number("speechToText.bluetoothAudioDelay.meteredActiveWindow",
           "Seconds a positive output-audio meter sample remains active for hotkey reads",
           QUORLANE_FIELD(speechToText.bluetoothAudioDelay.meteredActiveWindow)),
    number("speechToText.bluetoothAudioDelay.meteredRMSFloor",
           "RMS floor (0...1) for treating metered system audio as active",
           QUORLANE_FIELD(speechToText.bluetoothAudioDelay.meteredRMSFloor)),
    number("speechToText.minimumKeyTime", "Minimum hold time before a voice hotkey engages, in seconds",
           QUORLANE_FIELD(speechToText.minimumKeyTime)),
    flag("speechToText.useDoubleTapOnly", "Trigger dictation only on a double-tap of the hotkey (not a single hold)",
         QUORLANE_FIELD(speechToText.useDoubleTapOnly)),
    flag("speechToText.doubleTapLockEnabled", "A double-tap latches recording on until tapped again (hands-free)",
         QUORLANE_FIELD(speechToText.doubleTapLockEnabled)),
    choice("speechToText.injectStrategy",
           "How transcribed text is inserted: pasteAndRestore | clipboardOnly | accessibility",
           QUORLANE_FIELD(speechToText.injectStrategy)),
    number("speechToText.transcriptRecoveryWindow", "Seconds to keep the last attempted dictation transcript recoverable",
           QUORLANE_FIELD(speechToText.transcriptRecoveryWindow)),
    number("speechToText.audioRecoveryWindow", "Seconds to keep the last dictation audio clip reprocessable from memory",
           QUORLANE_FIELD(speechToText.audioRecoveryWindow)),
    choice("speechToText.activationMode", "holdToTalk | tapToToggle", QUORLANE_FIELD(speechToText.activationMode)),
    flag("speechToText.vad.enabled", "Auto-stop dictation on silence (VAD)", QUORLANE_FIELD(speechToText.vad.enabled)),
    number("speechToText.vad.silenceTimeout", "Silence before VAD auto-stops, in seconds",
           QUORLANE_FIELD(speechToText.vad.silenceTimeout)),
    number("speechToText.vad.maxDuration", "Hard cap on a spoken-query clip, in seconds",
           QUORLANE_FIELD(speechToText.vad.maxDuration)),
    number("speechToText.vad.dictationMaxDuration", "Hard cap on tap-to-toggle dictation, in seconds",
           QUORLANE_FIELD(speechToText.vad.dictationMaxDuration)),
    number("speechToText.vad.onsetRMS", "RMS energy threshold that starts VAD speech",
           QUORLANE_FIELD(speechToText.vad.onsetRMS)),
    number("speechToText.vad.minSpeech", "Minimum speech duration to accept, in seconds",
           QUORLANE_FIELD(speechToText.vad.minSpeech)),
    number("speechToText.vad.speechSensitivity", "Speech-detection sensitivity (higher = more eager to hear speech)",
           QUORLANE_FIELD(speechToText.vad.speechSensitivity)),
    number("speechToText.vad.silenceSensitivity",
           "Silence-detection sensitivity (higher = quicker to call it silence)",
           QUORLANE_FIELD(speechToText.vad.silenceSensitivity)),
    flag("speechToText.commands.enabled", "Enable command parsing over prefixed STT transcripts",
         QUORLANE_FIELD(speechToText.commands.enabled)),
    flag("speechToText.commands.requirePrefix", "Require an activation phrase before parsing a spoken command",
         QUORLANE_FIELD(speechToText.commands.requirePrefix)),
    list("speechToText.commands.prefixes", "Comma-separated activation phrases for spoken commands",
         QUORLANE_FIELD(speechToText.commands.prefixes)),
    list("speechToText.commands.searchPhrases", "Comma-separated route phrases for window-search voice commands",
         QUORLANE_FIELD(speechToText.commands.searchPhrases)),
    list("speechToText.commands.agentPhrases", "Comma-separated route phrases for agent voice commands",
         QUORLANE_FIELD(speechToText.commands.agentPhrases)),
    list("speechToText.commands.raiseWindowPhrases",
         "Comma-separated route phrases for raise/focus window voice commands",
         QUORLANE_FIELD(speechToText.commands.raiseWindowPhrases)),
    list("speechToText.commands.snapWindowPhrases", "Comma-separated route phrases for snap-window voice commands",
         QUORLANE_FIELD(speechToText.commands.snapWindowPhrases)),
    list("speechToText.commands.maximizeWindowPhrases",
         "Comma-separated fixed phrases for maximize-window voice commands",
         QUORLANE_FIELD(speechToText.commands.maximizeWindowPhrases)),
    list("speechToText.commands.minimizeWindowPhrases",
         "Comma-separated fixed phrases for minimize-window voice commands",
         QUORLANE_FIELD(speechToText.commands.minimizeWindowPhrases)),
    list("speechToText.commands.inventoryShowPhrases", "Comma-separated phrases for showing numbered screen items",
         QUORLANE_FIELD(speechToText.commands.inventoryShowPhrases)),
    list("speechToText.commands.inventoryMovePhrases",
         "Comma-separated route phrases for moving the pointer to numbered screen items",
         QUORLANE_FIELD(speechToText.commands.inventoryMovePhrases)),
    list("speechToText.commands.inventoryClickPhrases",
         "Comma-separated route phrases for clicking numbered screen items",
         QUORLANE_FIELD(speechToText.commands.inventoryClickPhrases)),
    list("speechToText.commands.inventoryDoubleClickPhrases",
         "Comma-separated route phrases for double-clicking numbered screen items",
         QUORLANE_FIELD(speechToText.commands.inventoryDoubleClickPhrases)),
    list("speechToText.commands.inventoryRightClickPhrases",
         "Comma-separated route phrases for right-clicking numbered screen items",
         QUORLANE_FIELD(speechToText.commands.inventoryRightClickPhrases)),
    list("speechToText.commands.leadingFillers",
         "Comma-separated leading filler tokens stripped from command payloads",
         QUORLANE_FIELD(speechToText.commands.leadingFillers)),
    flag("windowSearch.enabled", "Enable the window search / describe feature", QUORLANE_FIELD(windowSearch.enabled)),
    text("windowSearch.vlmModel", "On-device (MLX) vision model repo id", QUORLANE_FIELD(windowSearch.vlmModel)),
    choice("windowSearch.describeBackend", "off | vurOnly | onDeviceVLM | localAPI | remoteAPI",
           QUORLANE_FIELD(windowSearch.describeBackend)),
    flag("windowSearch.describeBlocking",
         "Run the VLM describe in the critical path (true) vs background enrich lane (false)",
         QUORLANE_FIELD(windowSearch.describeBlocking)),
    integer("windowSearch.describeMaxWindows", "Max windows to describe per pass (1\u202650)",
            QUORLANE_FIELD(windowSearch.describeMaxWindows)),
    integer("windowSearch.vlmMaxTokens", "Max tokens the VLM may emit per describe (16\u20262048)",
            QUORLANE_FIELD(windowSearch.vlmMaxTokens)),
    number("windowSearch.captureScale",
           "Downscale screenshots into VUR/VLM/agent before inference (0.1\u20261.0; 0.5 = half-res)",
           QUORLANE_FIELD(windowSearch.captureScale)),
    text("windowSearch.describeSystemPrompt", "VLM describe prompt (empty value resets to the dense default)",
         QUORLANE_FIELD(windowSearch.describeSystemPrompt)),
    text("windowSearch.describePromptID", "Id of the active saved describe prompt",
         QUORLANE_FIELD(windowSearch.describePromptID)),
    flag("windowSearch.captureOnSearch", "Capture a fresh screenshot on each search (vs reuse the last)",
         QUORLANE_FIELD(windowSearch.captureOnSearch)),
    choice("windowSearch.captureScope", "Which windows a search screenshots: onScreen | allWindows",
           QUORLANE_FIELD(windowSearch.captureScope)),
    flag("windowSearch.indexTabs", "Index browser tabs as searchable windows", QUORLANE_FIELD(windowSearch.indexTabs)),
    integer("windowSearch.maxResults", "Max search results to rank and return", QUORLANE_FIELD(windowSearch.maxResults)),
    integer("windowSearch.pickerLimit", "Max rows shown in the disambiguation picker",
            QUORLANE_FIELD(windowSearch.pickerLimit)),
    choice("windowSearch.autoPick", "Auto-pick policy for a confident top hit: alwaysAsk | whenConfident",
           QUORLANE_FIELD(windowSearch.autoPick)),
    integer("windowSearch.autoPickConfidence", "Minimum confidence (0\u2026100) for the top hit to be auto-picked",
            QUORLANE_FIELD(windowSearch.autoPickConfidence)),
    number("windowSearch.autoPickMargin", "Confidence margin the top hit needs over the runner-up to auto-pick",
           QUORLANE_FIELD(windowSearch.autoPickMargin)),
    choice("windowSearch.observability", "Search observability tier (diagnostic capture depth)",
           QUORLANE_FIELD(windowSearch.observability)),
    list("windowSearch.sensitiveBundleDenylist", "Comma-separated bundle ids never captured or described (privacy)",
         QUORLANE_FIELD(windowSearch.sensitiveBundleDenylist)),
    flag("agent.enabled", "Enable the computer-use agent feature", QUORLANE_FIELD(agent.enabled)),
    text("agent.vlmPlanner.modelID", "Planner model repo id", QUORLANE_FIELD(agent.vlmPlanner.modelID)),
    choice("agent.vlmPlanner.backend", "mlx | localAPI | remoteAPI", QUORLANE_FIELD(agent.vlmPlanner.backend)),
    choice("agent.vlmPlanner.nativeTools",
           "Native tool-calling: auto (per-model catalog flag) | on (force) | off (JSON planner)",
           QUORLANE_FIELD(agent.vlmPlanner.nativeTools)),
    flag("agent.vlmPlanner.conversational", "Persistent KV-cached session per goal (multi-screenshot memory + reuse)",
         QUORLANE_FIELD(agent.vlmPlanner.conversational)),
    flag("agent.vlmPlanner.grounded",
         "Coarse-to-fine grounded planner (quadrant-zoom localization) vs the flat JSON planner",
         QUORLANE_FIELD(agent.vlmPlanner.grounded)),
    choice("agent.vlmPlanner.groundingBackend", "Target grounding engine: plannerVLM | locateAnything",
           QUORLANE_FIELD(agent.vlmPlanner.groundingBackend)),
    text("agent.vlmPlanner.groundingModelID", "LocateAnything grounding model variant id",
         QUORLANE_FIELD(agent.vlmPlanner.groundingModelID)),
    integer("agent.vlmPlanner.deliberateSamples",
            "Self-consistency samples per step (1 = off; vote over K to cut one-off mistakes)",
            QUORLANE_FIELD(agent.vlmPlanner.deliberateSamples)),
    integer("agent.vlmPlanner.maxTokens", "Max tokens the planner may emit per step",
            QUORLANE_FIELD(agent.vlmPlanner.maxTokens)),
    flag("agent.vlmPlanner.normalizedCoordinates", "Planner emits 0\u20261 normalized coordinates (vs image pixels)",
         QUORLANE_FIELD(agent.vlmPlanner.normalizedCoordinates)),
    text("agent.vlmPlanner.systemPrompt", "Planner system prompt (empty value resets to the default)",
         QUORLANE_FIELD(agent.vlmPlanner.systemPrompt)),
};

#undef QUORLANE_FIELD

// Adding or removing a row stops the build until this number is changed too, so a row cannot get
// lost unnoticed, for example in a merge.
static_assert(table.size() == 83);

// strtod reads the decimal point of the process locale; settings text always uses ".".
locale_t cLocale() {
    // Created on the first call, which C++ makes thread-safe for a static local, and then reused.
    // It is kept until the process ends, so callers must not free it.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Compares directly instead of calling std::isdigit, which is undefined for negative char values.
// Bytes of non-ASCII characters fail one of the two comparisons whether char is signed or not.
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The span points into the constant table, which lives as long as the program, so callers may keep
// it. Rows come in table order, whereas keyPaths() sorts them.
std::span<const ConfigField> ConfigFieldRegistry::fields() { return table; }

std::vector<std::string> ConfigFieldRegistry::keyPaths() {
    std::vector<std::string> out;
    out.reserve(table.size());
    for (const auto& row : table) out.emplace_back(row.keyPath);
    // Sorts by plain string comparison, so "agent.enabled" comes first although the table starts
    // with the speechToText rows. The table itself keeps its order.
    std::sort(out.begin(), out.end());
    return out;
}

// Scans the table from the top for an exact, case-sensitive match: "agent.enabled" is found,
// "Agent.enabled" and the bare prefix "agent" are not. The result is a copy of the row, or nullopt
// for an unknown path.
std::optional<ConfigField> ConfigFieldRegistry::field(std::string_view keyPath) {
    for (const auto& row : table)
        if (row.keyPath == keyPath) return row;
    return std::nullopt;
}

// Returns a configuration in every case: the input unchanged together with the reason when the
// path or the value is rejected, otherwise the validated copy with the field's text before and
// after.
ConfigFieldRegistry::SetResult ConfigFieldRegistry::set(const Configuration& config, std::string_view keyPath,
                                                        std::string_view value) {
    const auto row = field(keyPath);
    if (!row) return {config, SetOutcome::unknownKeyPath()};
    auto before = row->read(config);
    // The edit goes to a copy because config is const and has to be returned as it was if the
    // value is rejected.
    Configuration changed = config;
    if (!row->apply(changed, value)) return {config, SetOutcome::invalidValue()};
    // Validation works on the whole configuration, after the single field has been assigned, so it
    // sees the new value next to all the others.
    Configuration validated = changed.validated();
    // Read from the validated copy, not taken from the input, so the caller learns what was really
    // kept. This must stay ahead of the return, which moves validated away. Setting a field to the
    // value it already has still counts as set, with equal texts.
    auto after = row->read(validated);
    return {std::move(validated), SetOutcome::set(std::move(before), std::move(after))};
}

// Lowercasing first lets "YES" and "On" match. Nothing is trimmed here and other numbers are not
// treated as truth values, so "2" and empty text both give nullopt, which is kept apart from a
// real false.
std::optional<bool> ConfigFieldRegistry::parseBool(std::string_view text) {
    const auto lowered = Text::lowercased(text);
    if (lowered == "true" || lowered == "1" || lowered == "on" || lowered == "yes") return true;
    if (lowered == "false" || lowered == "0" || lowered == "off" || lowered == "no") return false;
    return std::nullopt;
}

// Splits at commas, trims each piece and drops the blank ones, so "open, ,go to," gives "open" and
// "go to". Spaces inside an item stay, as do duplicates and the order of the items.
std::vector<std::string> ConfigFieldRegistry::parseList(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& piece : Text::split(text, ",")) {
        auto item = Text::trimWhitespaceAndNewlines(piece);
        if (!item.empty()) out.push_back(std::move(item));
    }
    return out;
}

std::optional<double> ConfigFieldRegistry::parseNumber(std::string_view text) {
    // Needed before front(), which is undefined on an empty view. Without it, the end check below
    // could not help either: strtod would consume nothing, and with size zero that looks like a
    // complete parse of 0.
    if (text.empty()) return std::nullopt;
    // strtod skips leading whitespace by itself, so " 1.5" would pass the end check. Refusing it
    // here treats it like "1.5 ", which the end check rejects.
    switch (text.front()) {
        case ' ':
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case '\0': return std::nullopt;
        default: break;
    }
    // A copy gives strtod its terminator; an embedded NUL then stops it short and rejects the text.
    const std::string copy(text);
    char* end = nullptr;
    const double value = strtod_l(copy.c_str(), &end, cLocale());
    // The whole text must have been consumed. "1.5s" stops at the s and "1,5" at the comma, and
    // for "abc" end stays at the start, so all three are rejected.
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

// Accepts one optional sign followed by decimal digits only. "+42" is parsed as "42" and "-42"
// keeps its minus, while "4.0", "0x10" and " 4" are rejected.
std::optional<std::int64_t> ConfigFieldRegistry::parseInteger(std::string_view text) {
    std::string_view digits = text;
    // Removes at most one sign, so "+-5" leaves "-5" and its minus then fails the digit test.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    // Rejects empty text and a lone sign. Passing it also proves that text has a first character,
    // which the text.front() call below relies on.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isAsciiDigit)) return std::nullopt;
    // from_chars takes "-" but not "+", so only the minus sign stays in front of the digits.
    const std::string_view number = text.front() == '-' ? text : digits;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Only digits and perhaps a minus get this far, so what is left to fail is the range:
    // 9223372036854775807 is accepted, and one more is reported as an error and gives nullopt, not
    // a wrapped value.
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

}  // namespace quorlane
