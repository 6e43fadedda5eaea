#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"
#include "models/ModelStatus.hpp"

namespace quorlane {

// What an engine says, without preparing anything, about whether it could run now.
struct SpeechEngineReadiness {
    enum class Assets { unknown, missing, downloading, present, unsupported };

    std::optional<bool> languageSupported;  // none: not checked, or the engine cannot tell
    Assets assets = Assets::unknown;
    bool prepared = false;  // the model is loaded and ready to transcribe
    std::string detail;     // a short explanation for logs and the interface
    // Assets that are there but unusable (a model file cut short), as one clause a person can act
    // on, and what stands behind it; the assets then count as missing.
    struct Problem {
        std::string reason;
        ModelStatus::Cause cause = ModelStatus::Cause::unspecified;
        bool operator==(const Problem&) const = default;
    };
    std::optional<Problem> problem;

    // Only an engine whose assets are present, or that cannot tell, may be prepared unasked:
    // preparing one with missing or unsupported assets would start a download or fail.
    bool permitsAutomaticPreparation() const { return assets == Assets::unknown || assets == Assets::present; }

    bool operator==(const SpeechEngineReadiness&) const = default;
};

template <>
struct EnumNames<SpeechEngineReadiness::Assets> {
    static constexpr std::array entries{
        std::pair{SpeechEngineReadiness::Assets::unknown, std::string_view("unknown")},
        std::pair{SpeechEngineReadiness::Assets::missing, std::string_view("missing")},
        std::pair{SpeechEngineReadiness::Assets::downloading, std::string_view("downloading")},
        std::pair{SpeechEngineReadiness::Assets::present, std::string_view("present")},
        std::pair{SpeechEngineReadiness::Assets::unsupported, std::string_view("unsupported")},
    };
};

}  // namespace quorlane
