#pragma once

#include <string>

#include "models/SpeechToTextBackend.hpp"

namespace quorlane {

// The fixed facts of a speech backend, looked up without running it.
struct SpeechEngineCapabilities {
    enum class LanguagePolicy { systemLocale, selectable, automatic, englishOnly, provider };

    LanguagePolicy languagePolicy = LanguagePolicy::provider;
    std::string languageDescription;  // shown under the language setting
    bool livePreview = false;         // the engine produces live partial transcripts
    bool recognitionVocabulary = false;
    bool wordTiming = false;

    // The settings offer the language picker only for these policies.
    bool canSelectLanguage() const {
        return languagePolicy == LanguagePolicy::systemLocale || languagePolicy == LanguagePolicy::selectable;
    }

    static SpeechEngineCapabilities forBackend(SpeechToTextBackend backend);

    bool operator==(const SpeechEngineCapabilities&) const = default;
};

inline SpeechEngineCapabilities capabilities(SpeechToTextBackend backend) {
    return SpeechEngineCapabilities::forBackend(backend);
}

}  // namespace quorlane
