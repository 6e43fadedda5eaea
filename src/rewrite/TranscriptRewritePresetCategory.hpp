/*
 * Defines the preset groups and two spellings of each: a lowercase token in the EnumNames table
 * and a label for people from displayName(). A new enumerator needs both a table row and a case in
 * the switch.
 */
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// The groups of the rewrite preset picker. `custom` holds the user's presets and no built-in one.
enum class TranscriptRewritePresetCategory {
    cleanup,
    professional,
    structure,
    conversational,
    explanation,
    comedy,
    character,
    playful,
    // Catalogue validation refuses an entry in this group, and normalizing the user's presets puts
    // each kept one into it.
    custom,
};

template <>
struct EnumNames<TranscriptRewritePresetCategory> {
    // Tokens are independent of labels: "playful" is shown as "Playful (Legacy)", so a label can
    // be reworded without touching the token.
    static constexpr std::array entries{
        std::pair{TranscriptRewritePresetCategory::cleanup, std::string_view("cleanup")},
        std::pair{TranscriptRewritePresetCategory::professional, std::string_view("professional")},
        std::pair{TranscriptRewritePresetCategory::structure, std::string_view("structure")},
        std::pair{TranscriptRewritePresetCategory::conversational, std::string_view("conversational")},
        std::pair{TranscriptRewritePresetCategory::explanation, std::string_view("explanation")},
        std::pair{TranscriptRewritePresetCategory::comedy, std::string_view("comedy")},
        std::pair{TranscriptRewritePresetCategory::character, std::string_view("character")},
        std::pair{TranscriptRewritePresetCategory::playful, std::string_view("playful")},
        std::pair{TranscriptRewritePresetCategory::custom, std::string_view("custom")},
    };
};

// There is no default case, so a compiler that warns about unhandled enumerators can point out a
// forgotten one. A value outside the list would reach std::unreachable(), which is undefined
// behaviour.
constexpr std::string_view displayName(TranscriptRewritePresetCategory category) {
    switch (category) {
        case TranscriptRewritePresetCategory::cleanup: return "Cleanup";
        case TranscriptRewritePresetCategory::professional: return "Professional";
        case TranscriptRewritePresetCategory::structure: return "Structure";
        case TranscriptRewritePresetCategory::conversational: return "Conversational";
        case TranscriptRewritePresetCategory::explanation: return "Explanation & Research";
        case TranscriptRewritePresetCategory::comedy: return "Comedy";
        case TranscriptRewritePresetCategory::character: return "Character Voices";
        case TranscriptRewritePresetCategory::playful: return "Playful (Legacy)";
        case TranscriptRewritePresetCategory::custom: return "My presets";
    }
    std::unreachable();
}

}  // namespace quorlane
