#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "base/JsonFwd.hpp"

namespace quorlane {

// The spoken-command settings: whether a dictated transcript may be a command, whether it must
// start with a prefix, and the phrases each command is recognised by. Matching ignores case,
// diacritics and surrounding punctuation, so the stored spelling does not matter for it.
struct VoiceCommandConfiguration {
    using Phrases = std::vector<std::string>;

    static const Phrases& defaultPrefixes();
    static const Phrases& defaultSearchPhrases();
    static const Phrases& defaultAgentPhrases();
    static const Phrases& defaultRaiseWindowPhrases();
    static const Phrases& defaultSnapWindowPhrases();
    static const Phrases& defaultMaximizeWindowPhrases();
    static const Phrases& defaultMinimizeWindowPhrases();
    static const Phrases& defaultInventoryShowPhrases();
    static const Phrases& defaultInventoryMovePhrases();
    static const Phrases& defaultInventoryClickPhrases();
    static const Phrases& defaultInventoryDoubleClickPhrases();
    static const Phrases& defaultInventoryRightClickPhrases();
    static const Phrases& defaultLeadingFillers();

    bool enabled = true;
    bool requirePrefix = true;
    Phrases prefixes = defaultPrefixes();
    Phrases searchPhrases = defaultSearchPhrases();
    Phrases agentPhrases = defaultAgentPhrases();
    Phrases raiseWindowPhrases = defaultRaiseWindowPhrases();
    Phrases snapWindowPhrases = defaultSnapWindowPhrases();
    Phrases maximizeWindowPhrases = defaultMaximizeWindowPhrases();
    Phrases minimizeWindowPhrases = defaultMinimizeWindowPhrases();
    Phrases inventoryShowPhrases = defaultInventoryShowPhrases();
    Phrases inventoryMovePhrases = defaultInventoryMovePhrases();
    Phrases inventoryClickPhrases = defaultInventoryClickPhrases();
    Phrases inventoryDoubleClickPhrases = defaultInventoryDoubleClickPhrases();
    Phrases inventoryRightClickPhrases = defaultInventoryRightClickPhrases();
    // Words that may stand between a command phrase and its argument; each word counts alone.
    Phrases leadingFillers = defaultLeadingFillers();

    static const VoiceCommandConfiguration& defaultValue();

    // Every list trimmed, blank entries dropped and entries repeated up to case dropped (the
    // first spelling wins); an emptied list stays empty, which switches its command off.
    VoiceCommandConfiguration validated() const;
    bool isValid() const { return validated() == *this; }

    nlohmann::json toJson() const;
    // Every key is optional (missing: its default). A key of the wrong type fails the whole
    // value; a list entry that is not a string is dropped alone and logged by index. The result
    // is validated.
    [[nodiscard]]
    static std::expected<VoiceCommandConfiguration, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const VoiceCommandConfiguration&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::VoiceCommandConfiguration> {
    std::size_t operator()(const quorlane::VoiceCommandConfiguration& value) const noexcept;
};
