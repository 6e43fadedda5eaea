#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/JsonFwd.hpp"
#include "base/UUID.hpp"
#include "dictation/InjectStrategy.hpp"
#include "models/SpeechToTextBackend.hpp"
#include "rewrite/TranscriptProcessingConfiguration.hpp"
#include "transcript/TranscriptTransformConfiguration.hpp"

namespace quorlane {

// The application that receives a dictation: the one that was frontmost when it began.
struct DictationTargetContext {
    std::optional<std::string> bundleIdentifier;  // the application identity (desktop-entry id)
    std::optional<std::string> applicationName;

    DictationTargetContext() = default;
    // Trims white space and line breaks from present values; a blank value stays present, empty.
    DictationTargetContext(std::optional<std::string> bundleIdentifier, std::optional<std::string> applicationName);

    bool operator==(const DictationTargetContext&) const = default;
};

// One application's own dictation settings. The profiles form an ordered list in the speech
// settings; the first enabled one whose match selects the target applies for the whole take.
struct DictationAppProfile {
    // Names the application by identity or, when no identity is given, by name; both as the user
    // typed them. Compared without regard to case and surrounding white space.
    struct Match {
        std::optional<std::string> bundleIdentifier;
        std::optional<std::string> applicationName;

        // Whether either value is non-blank; a match that names nothing never applies.
        bool namesAnApplication() const;
        // An identity in the match decides alone (the name is then not consulted); otherwise the
        // names decide. A match that names nothing selects nothing.
        bool matches(const DictationTargetContext& target) const;

        nlohmann::json toJson() const;
        // Never fails on an object: a missing, null or non-string value leaves that value absent.
        [[nodiscard]] static std::expected<Match, JsonDecodeError> fromJson(const nlohmann::json& value);

        bool operator==(const Match&) const = default;
    };

    // Settings the profile changes; an absent one inherits the global setting.
    struct Overrides {
        std::optional<SpeechToTextBackend> backend;
        std::optional<bool> hyperMode;
        std::optional<std::string> language;  // trimmed when applied; blank clears the language
        std::optional<InjectStrategy> injectStrategy;
        std::optional<bool> livePartialTranscription;
        std::optional<bool> rewriteEnabled;
        std::optional<std::string> rewritePresetID;  // the preset whose two prompts are used
        std::optional<TranscriptProcessingConfiguration::Backend> rewriteBackend;
        std::optional<std::string> rewriteModelID;
        std::optional<TranscriptTransformConfiguration> transforms;  // replaces all transforms

        bool isEmpty() const;

        // Only present overrides are written.
        nlohmann::json toJson() const;
        // Each key on its own: one that is missing, null or undecodable leaves that override
        // absent and does not touch the others.
        [[nodiscard]] static std::expected<Overrides, JsonDecodeError> fromJson(const nlohmann::json& value);

        bool operator==(const Overrides&) const = default;
    };

    static constexpr const char* defaultName = "App profile";

    UUID id;  // stable identity for the editor; a new profile takes UUID::random()
    std::string name = defaultName;  // shown to the user and logged when the profile applies
    bool enabled = true;
    Match match;
    Overrides overrides;

    // Whether the name is empty after trimming white space and line breaks; such profiles are
    // dropped by validatedList().
    bool hasBlankName() const;

    nlohmann::json toJson() const;
    // Fails only when the value is not an object; every key falls back on its own (a fresh random
    // id, "App profile", enabled, an empty match, no overrides).
    [[nodiscard]] static std::expected<DictationAppProfile, JsonDecodeError> fromJson(const nlohmann::json& value);

    // A stored list of profiles: fails only when the value is not an array. An element that does
    // not decode is dropped alone, and its index is logged, never its content.
    [[nodiscard]]
    static std::expected<std::vector<DictationAppProfile>, JsonDecodeError> listFromJson(const nlohmann::json& value);
    static nlohmann::json listToJson(std::span<const DictationAppProfile> profiles);
    // The list without profiles whose name is blank; the others unchanged, in order.
    static std::vector<DictationAppProfile> validatedList(std::span<const DictationAppProfile> profiles);

    bool operator==(const DictationAppProfile&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::DictationAppProfile> {
    std::size_t operator()(const quorlane::DictationAppProfile& profile) const noexcept;
};
