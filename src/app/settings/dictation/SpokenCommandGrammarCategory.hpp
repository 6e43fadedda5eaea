#pragma once

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "app/settings/dictation/SpokenCommandExample.hpp"
#include "app/settings/dictation/SpokenCommandPhraseField.hpp"
#include "base/EnumNames.hpp"

namespace quorlane {

// The groups of spoken-command phrase lists the grammar editor offers, in picker order. Each
// has fixed texts, its phrase lists and worked examples; together the groups cover every list of
// the spoken-command settings exactly once.
enum class SpokenCommandGrammarCategory {
    activation,
    search,
    agent,
    window,
    screenItems,
    cleanup,
};

template <>
struct EnumNames<SpokenCommandGrammarCategory> {
    using E = SpokenCommandGrammarCategory;
    static constexpr std::array entries{
        std::pair{E::activation, std::string_view("activation")},
        std::pair{E::search, std::string_view("search")},
        std::pair{E::agent, std::string_view("agent")},
        std::pair{E::window, std::string_view("window")},
        std::pair{E::screenItems, std::string_view("screenItems")},
        std::pair{E::cleanup, std::string_view("cleanup")},
    };
};

std::string_view title(SpokenCommandGrammarCategory category);
std::string_view summary(SpokenCommandGrammarCategory category);
// What to say, as a pattern of bracketed parts.
std::string_view spokenPattern(SpokenCommandGrammarCategory category);
// What the command then does.
std::string_view outcome(SpokenCommandGrammarCategory category);
const std::vector<SpokenCommandPhraseField>& fields(SpokenCommandGrammarCategory category);
const std::vector<SpokenCommandExample>& examples(SpokenCommandGrammarCategory category);

}  // namespace quorlane
