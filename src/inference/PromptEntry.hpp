/*
 * Holds one prompt as plain data, with JSON conversion, equality and a hash, so entries can be
 * stored and used as keys in unordered containers.
 */
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "base/JsonFwd.hpp"
#include "inference/PromptKind.hpp"

namespace quorlane {

// One named instruction text for a vision-language model.
struct PromptEntry {
    // PromptLibrary looks prompts up and replaces them by this id; the name plays no part.
    std::string id;
    std::string name;
    std::string text;
    PromptKind kind = PromptKind::describe;
    bool builtin = false;
    std::string notes;
    std::vector<std::string> suitedModels;

    // All seven keys required.
    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<PromptEntry, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const PromptEntry&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::PromptEntry> {
    // Must agree with operator==: equal entries have to give equal hashes.
    std::size_t operator()(const quorlane::PromptEntry& value) const noexcept;
};
