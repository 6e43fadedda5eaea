#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inference/PromptEntry.hpp"

namespace quorlane {

// The named prompts sent to vision-language models: four built in, the user's own prompts and
// one custom describe prompt edited in the settings. A user prompt may replace a built-in one by
// reusing its id. Pure.
namespace PromptLibrary {

inline constexpr std::string_view customDescribeID = "describe.custom";
inline constexpr std::string_view defaultDescribeID = "describe.affordance-dense";
inline constexpr std::string_view defaultPlanID = "plan.computer-use-json";

const std::vector<PromptEntry>& builtins();
// The text of the built-in default describe prompt.
const std::string& defaultDescribeText();

// Every prompt of one kind, one per id: the first occurrence of an id fixes its position, the
// last its content. Built-ins first, then (describe only) the custom entry when `custom` is
// given, then the user's prompts of the kind.
std::vector<PromptEntry> all(PromptKind kind, const std::vector<PromptEntry>& userPrompts,
                             const std::optional<std::string>& custom);
std::optional<PromptEntry> entry(std::string_view id, PromptKind kind, const std::vector<PromptEntry>& userPrompts,
                                 const std::optional<std::string>& custom);
// The model's preference applies only while the user kept the default describe prompt.
std::string resolveDescribeID(std::string_view selectedID, const std::optional<std::string>& modelPreferredID);
// The describe text that applies; the default prompt's text when the id is unknown.
std::string describeText(std::string_view selectedID, const std::optional<std::string>& modelPreferredID,
                         const std::vector<PromptEntry>& userPrompts, const std::optional<std::string>& custom);

}  // namespace PromptLibrary

}  // namespace quorlane
