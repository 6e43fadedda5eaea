/*
 * Defines the rewrite intensities and the texts tied to them: a lower-case name for the enum
 * table, a label for display and an instruction for the model. The functions are pure lookups, and
 * annotation() builds on displayName(). A new intensity needs an entry in the table and a case in
 * both switches.
 */
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// How far a rewrite preset may move away from the dictated wording.
enum class TranscriptRewriteIntensity {
    light,
    balanced,
    transformative,
};

// Specializes the shared name table for this enum. These names are separate from the labels of
// displayName(), so a label can be reworded without touching them.
template <>
struct EnumNames<TranscriptRewriteIntensity> {
    static constexpr std::array entries{
        std::pair{TranscriptRewriteIntensity::light, std::string_view("light")},
        std::pair{TranscriptRewriteIntensity::balanced, std::string_view("balanced")},
        std::pair{TranscriptRewriteIntensity::transformative, std::string_view("transformative")},
    };
};

// The views returned here point to string literals, so they stay valid for the whole program. A
// value outside the enumerators would reach std::unreachable(), which is undefined behaviour.
constexpr std::string_view displayName(TranscriptRewriteIntensity intensity) {
    switch (intensity) {
        case TranscriptRewriteIntensity::light: return "Light";
        case TranscriptRewriteIntensity::balanced: return "Balanced";
        case TranscriptRewriteIntensity::transformative: return "Transformative";
    }
    std::unreachable();
}

// "Light transformation" and so on, for the picker.
inline std::string annotation(TranscriptRewriteIntensity intensity) {
    // A string_view cannot be joined to a literal with + before C++26, hence the explicit
    // std::string.
    return std::string(displayName(intensity)) + " transformation";
}

// The sentence the composed system prompt gives the model about this intensity.
constexpr std::string_view modelDirective(TranscriptRewriteIntensity intensity) {
    // Each directive pairs how much may change with what must survive, and the preserved facts are
    // named even for the strongest intensity.
    switch (intensity) {
        case TranscriptRewriteIntensity::light:
            return "This is a touch-up, not a rewrite. Retain the original wording, sentence structure, voice, and "
                   "level of detail wherever possible. Change only the explicitly permitted defects.";
        case TranscriptRewriteIntensity::balanced:
            return "This is a controlled rewrite. Improve wording, flow, and organization where useful, but keep the "
                   "same meaning, facts, emphasis, certainty, and approximate level of detail.";
        case TranscriptRewriteIntensity::transformative:
            return "This is a complete structural or stylistic rewrite. Reorganize and rephrase aggressively to "
                   "achieve the requested format or voice, while preserving every underlying fact, name, number, "
                   "request, boundary, commitment, and level of certainty.";
    }
    std::unreachable();
}

}  // namespace quorlane
