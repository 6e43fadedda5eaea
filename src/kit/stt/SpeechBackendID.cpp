/*
 * Turns a backend's raw identity into its display name through an exact, case-sensitive search of
 * a small fixed table.
 */
#include "kit/stt/SpeechBackendID.hpp"

#include <array>
#include <utility>

namespace quorlane {

std::string speechBackendDisplayName(std::string_view backend) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kNames{{
        {"appleSpeechAnalyzer", "System Speech"},
        {"whisper", "Whisper"},
        {"parakeet", "Parakeet"},
        {"nemotron", "Nemotron"},
        {"localAPI", "Local API"},
        {"remoteAPI", "Remote API"},
    }};
    for (const auto& [id, name] : kNames)
        if (id == backend) return std::string(name);
    // An unlisted identity comes back unchanged, so callers need no error path.
    return std::string(backend);
}

}  // namespace quorlane
