#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/Text.hpp"
#include "transcript/TranscriptTransformConfiguration.hpp"

namespace quorlane {

// Applies the user's transforms to one transcript: replacements and snippets, spoken
// punctuation with its spacing, literal escapes, protected quotes and code, and the text style.
// An immutable value: build it once per configuration and apply it from any thread.
class TranscriptTransformPipeline {
public:
    using Rule = TranscriptTransformConfiguration::Rule;

    // Work per call is bounded: longer input, more matches or longer output than these pass
    // the transcript through unchanged rather than half-processed.
    static constexpr std::size_t maximumUTF16Length = 65'536;
    static constexpr std::size_t maximumMatches = 4'096;

    explicit TranscriptTransformPipeline(const TranscriptTransformConfiguration& configuration);

    std::string apply(std::string_view transcript) const;

    // The configuration with its rule lists bounded; the flag and the style as given.
    const TranscriptTransformConfiguration& configuration() const { return configuration_; }
    // Every rule the matcher knows, longest trigger first (ties keep precedence order).
    const std::vector<Rule>& rules() const { return rules_; }
    bool hasMatcher() const { return matcher_.has_value(); }

private:
    std::optional<std::string> applyRules(std::string_view transcript) const;
    std::string applyStyle(std::string text) const;

    TranscriptTransformConfiguration configuration_;
    std::vector<Rule> rules_;
    std::optional<TextRegex> matcher_;
    // Case-folded trigger to the first rule (in lookup order) that folds to it.
    std::unordered_map<std::string, std::size_t> ruleByFoldedTrigger_;
};

}  // namespace quorlane
