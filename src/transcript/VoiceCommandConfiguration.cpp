/*
 * Holds the default phrases of the spoken commands and cleans, stores, loads and hashes a whole
 * configuration. The table phraseLists pairs each list's JSON key with its member pointer, and
 * validated, toJson, fromJson and the hash all loop over it. A list added to the struct must
 * therefore be added to the table too, or it would be neither cleaned, saved, loaded nor hashed.
 * Loading starts from a copy of defaultValue, replaces the lists found in the JSON and ends in
 * validated, which passes each list through cleaned.
 */
#include "transcript/VoiceCommandConfiguration.hpp"

#include <array>
#include <set>
#include <string_view>
#include <utility>

#include "base/Hashing.hpp"
#include "base/Json.hpp"
#include "base/Log.hpp"
#include "base/Text.hpp"

namespace quorlane {

namespace {

using Phrases = VoiceCommandConfiguration::Phrases;
using PhraseList = Phrases VoiceCommandConfiguration::*;

// The thirteen lists with their JSON keys, in field order.
constexpr std::array<std::pair<std::string_view, PhraseList>, 13> phraseLists{{
    {"prefixes", &VoiceCommandConfiguration::prefixes},
    {"searchPhrases", &VoiceCommandConfiguration::searchPhrases},
    {"agentPhrases", &VoiceCommandConfiguration::agentPhrases},
    {"raiseWindowPhrases", &VoiceCommandConfiguration::raiseWindowPhrases},
    {"snapWindowPhrases", &VoiceCommandConfiguration::snapWindowPhrases},
    {"maximizeWindowPhrases", &VoiceCommandConfiguration::maximizeWindowPhrases},
    {"minimizeWindowPhrases", &VoiceCommandConfiguration::minimizeWindowPhrases},
    {"inventoryShowPhrases", &VoiceCommandConfiguration::inventoryShowPhrases},
    {"inventoryMovePhrases", &VoiceCommandConfiguration::inventoryMovePhrases},
    {"inventoryClickPhrases", &VoiceCommandConfiguration::inventoryClickPhrases},
    {"inventoryDoubleClickPhrases", &VoiceCommandConfiguration::inventoryDoubleClickPhrases},
    {"inventoryRightClickPhrases", &VoiceCommandConfiguration::inventoryRightClickPhrases},
    {"leadingFillers", &VoiceCommandConfiguration::leadingFillers},
}};

// Keeps the first of several entries that agree after trimming and lower-casing, in the order
// given and with its own spelling: {" Find ", "find", ""} becomes {"Find"}.
Phrases cleaned(const Phrases& phrases) {
    Phrases out;
    std::set<std::string> seen;
    for (const auto& phrase : phrases) {
        std::string trimmed = Text::trimWhitespaceAndNewlines(phrase);
        if (trimmed.empty()) continue;
        // The set holds only lower-cased copies; insert reports false when the phrase was there
        // already, and the repeat is skipped.
        if (!seen.insert(Text::lowercased(trimmed)).second) continue;
        out.push_back(std::move(trimmed));
    }
    return out;
}

}  // namespace

// Each default list is a function-local static, built on the first call. It can thus be used while
// other static objects are still being initialised, and the returned reference stays valid
// afterwards. The member initialisers in the struct copy from it, so changing a configuration
// leaves the defaults alone.
const Phrases& VoiceCommandConfiguration::defaultPrefixes() {
    static const Phrases phrases{"command", "quorlane", "quor lane", "kwor lane", "hey quorlane", "hey quor lane"};
    return phrases;
}

// A longer phrase stands before the shorter one it begins with, as "search windows for" before
// "search windows" and "search". cleaned preserves this order.
const Phrases& VoiceCommandConfiguration::defaultSearchPhrases() {
    static const Phrases phrases{"search windows for", "search window for", "search windows", "search window",
                                 "search for",         "search",            "find windows for", "find window for",
                                 "find windows",       "find window",       "find",             "look for",
                                 "show me"};
    return phrases;
}

const Phrases& VoiceCommandConfiguration::defaultAgentPhrases() {
    static const Phrases phrases{"agent request", "agent", "ask agent to", "ask agent", "use the computer to",
                                 "computer", "do"};
    return phrases;
}

const Phrases& VoiceCommandConfiguration::defaultRaiseWindowPhrases() {
    static const Phrases phrases{"raise window", "raise",     "focus window", "focus",
                                 "switch to",    "bring up",  "bring forward"};
    return phrases;
}

const Phrases& VoiceCommandConfiguration::defaultSnapWindowPhrases() {
    static const Phrases phrases{"snap front window to",    "snap frontmost window to", "snap window to",
                                 "snap to",                 "snap",                     "move front window to",
                                 "move frontmost window to", "put front window",        "put window"};
    return phrases;
}

const Phrases& VoiceCommandConfiguration::defaultMaximizeWindowPhrases() {
    static const Phrases phrases{"maximize front window", "maximize frontmost window", "maximize window",
                                 "maximize",              "full screen window",        "fullscreen window",
                                 "make window full screen", "make it full screen"};
    return phrases;
}

const Phrases& VoiceCommandConfiguration::defaultMinimizeWindowPhrases() {
    static const Phrases phrases{"minimize front window", "minimize frontmost window", "minimize window", "minimize",
                                 "hide window"};
    return phrases;
}

const Phrases& VoiceCommandConfiguration::defaultInventoryShowPhrases() {
    static const Phrases phrases{"show screen inventory", "show numbered items", "show screen items",
                                 "number the screen",     "label screen items",  "inventory screen"};
    return phrases;
}

const Phrases& VoiceCommandConfiguration::defaultInventoryMovePhrases() {
    static const Phrases phrases{"move pointer to", "move mouse to", "point at", "hover over", "go to"};
    return phrases;
}

const Phrases& VoiceCommandConfiguration::defaultInventoryClickPhrases() {
    static const Phrases phrases{"click on", "click", "press", "select"};
    return phrases;
}

const Phrases& VoiceCommandConfiguration::defaultInventoryDoubleClickPhrases() {
    static const Phrases phrases{"double click on", "double click", "open"};
    return phrases;
}

const Phrases& VoiceCommandConfiguration::defaultInventoryRightClickPhrases() {
    static const Phrases phrases{"right click on", "right click", "context click"};
    return phrases;
}

// Single words suffice, because each filler counts alone: "for the" needs no entry of its own.
const Phrases& VoiceCommandConfiguration::defaultLeadingFillers() {
    static const Phrases phrases{"for", "the", "a", "an", "to", "called", "named", "request"};
    return phrases;
}

// One shared constant built from the member initialisers; fromJson copies it before changing
// anything.
const VoiceCommandConfiguration& VoiceCommandConfiguration::defaultValue() {
    static const VoiceCommandConfiguration value{};
    return value;
}

// The copy carries the two flags over unchanged, and only the lists are rewritten. A second pass
// finds nothing left to trim or drop, which is what lets isValid compare a value with its
// validated form.
VoiceCommandConfiguration VoiceCommandConfiguration::validated() const {
    VoiceCommandConfiguration out = *this;
    for (const auto& [key, list] : phraseLists) out.*list = cleaned(this->*list);
    return out;
}

// Writes the lists as they are, without validating them. An empty list is written as well: were
// its key left out, fromJson would put the default phrases back and switch the command on again.
nlohmann::json VoiceCommandConfiguration::toJson() const {
    nlohmann::json out{{"enabled", enabled}, {"requirePrefix", requirePrefix}};
    for (const auto& [key, list] : phraseLists) out[std::string(key)] = this->*list;
    return out;
}

std::expected<VoiceCommandConfiguration, JsonDecodeError> VoiceCommandConfiguration::fromJson(
    const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    // Starting from the defaults is what gives a missing key its default value.
    VoiceCommandConfiguration out = defaultValue();
    reader->strict("enabled", out.enabled);
    reader->strict("requirePrefix", out.requirePrefix);
    for (const auto& [key, list] : phraseLists) {
        const auto* json = reader->find(key);
        // A missing key leaves the default list in place. After a first error the remaining lists
        // are passed over, since the whole value fails anyway.
        if (!json || reader->error()) continue;
        // A named object, so that it lasts until the end of this iteration and covers the decoding
        // of the array below.
        JsonFallbacks::Within at(key);
        // The callback ignores the index and error it is handed, so a bad entry does not fail the
        // list here.
        auto phrases = decodeJsonArrayKeepingValid<std::string>(*json, [](std::size_t, const JsonDecodeError&) {});
        // A decoded list replaces the default even when it is empty, so [] switches the command
        // off. Only a failure of the list as a whole reaches the reader, with the key added to the
        // error.
        if (phrases) out.*list = std::move(*phrases);
        else reader->fail(phrases.error().within(std::string(key)));
    }
    // Errors from the flags and the lists gather in the reader and are tested once here, before
    // the partly filled result could be returned.
    if (reader->error()) return std::unexpected(*reader->error());
    return out.validated();
}

}  // namespace quorlane

// Takes in the same members that operator== compares, so equal configurations hash alike. Phrases
// enter with their exact spelling: two values that differ only in case are unequal and may hash
// differently.
std::size_t std::hash<quorlane::VoiceCommandConfiguration>::operator()(
    const quorlane::VoiceCommandConfiguration& value) const noexcept {
    std::hash<std::string> hashString;
    std::size_t seed = std::hash<bool>{}(value.enabled);
    quorlane::hashCombine(seed, std::hash<bool>{}(value.requirePrefix));
    for (const auto& [key, list] : quorlane::phraseLists) {
        // The length marks where each list starts. Without it {"a", "b"} followed by {"c"} would
        // feed in the same phrases as {"a"} followed by {"b", "c"}; with it the sequences are 2,
        // a, b, 1, c and 1, a, 2, b, c.
        quorlane::hashCombine(seed, (value.*list).size());
        for (const auto& phrase : value.*list) quorlane::hashCombine(seed, hashString(phrase));
    }
    return seed;
}
