/*
 * Maps each speech backend to its fixed language policy, settings text and feature flags, as a
 * plain table without state.
 */
#include "dictation/SpeechEngineCapabilities.hpp"

#include <utility>

namespace quorlane {

SpeechEngineCapabilities SpeechEngineCapabilities::forBackend(SpeechToTextBackend backend) {
    using enum SpeechToTextBackend;
    // There is no default case, so compilers can warn when a backend is added without a row. The
    // three flags are positional: live preview, recognition vocabulary, word timing.
    switch (backend) {
        case appleSpeechAnalyzer:
            return {LanguagePolicy::systemLocale,
                    "Uses the selected locale, or this computer\u2019s locale. Speech assets are installed per locale.",
                    false, false, false};
        case whisper: return {LanguagePolicy::selectable, "Select a language or leave it automatic.", false, false, false};
        case parakeet:
            return {LanguagePolicy::automatic,
                    "Parakeet detects supported languages automatically; the language override does not apply.", false,
                    false, false};
        // The one row with a flag set: live preview.
        case nemotron:
            return {LanguagePolicy::englishOnly,
                    "This Nemotron model recognizes English; the language override does not apply.", true, false, false};
        case localAPI:
        case remoteAPI:
            return {LanguagePolicy::provider,
                    "The provider determines language; this adapter does not send a language override.", false, false,
                    false};
    }
    // Reaching this is undefined behaviour, so every backend value needs a case above.
    std::unreachable();
}

}  // namespace quorlane
