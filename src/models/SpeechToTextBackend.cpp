/*
 * Answers per-engine questions from fixed switches and builds the download and fallback decisions
 * on them. The disk key and minimum size feed isModelDownloaded, which asks the caller's probe
 * about the files. The racing functions take a downloaded test from the caller instead, and
 * nothing here keeps state between calls.
 */
#include "models/SpeechToTextBackend.hpp"

#include <utility>

#include "net/APIEndpointConfig.hpp"

namespace quorlane {

std::string_view displayName(SpeechToTextBackend backend) {
    using enum SpeechToTextBackend;
    switch (backend) {
        case appleSpeechAnalyzer: return "System Speech";
        case whisper: return "Whisper";
        case parakeet: return "Parakeet";
        case nemotron: return "Nemotron";
        case localAPI: return "Local API";
        case remoteAPI: return "Remote API";
    }
    // Each enumerator returns above. Reaching this line is undefined behaviour, so a new
    // enumerator needs a case in every switch here, and an integer must not be cast to the enum
    // unchecked.
    std::unreachable();
}

std::string_view modelID(SpeechToTextBackend backend) {
    using enum SpeechToTextBackend;
    switch (backend) {
        case appleSpeechAnalyzer: return "stt.appleSpeechAnalyzer";
        case whisper: return "stt.whisper";
        case parakeet: return "stt.parakeet";
        case nemotron: return "stt.nemotron";
        case localAPI:
        case remoteAPI: return "stt.api";
    }
    std::unreachable();
}

std::optional<SpeechToTextBackend> speechBackendFromModelID(std::string_view id) {
    constexpr std::string_view prefix = "stt.";
    // The shared id is refused because it cannot say which of the two API backends is meant;
    // "stt.whisper" goes on as "whisper".
    if (!id.starts_with(prefix) || id == "stt.api") return std::nullopt;
    return enumFromName<SpeechToTextBackend>(id.substr(prefix.size()));
}

std::optional<std::string_view> sttDiskKey(SpeechToTextBackend backend) {
    using enum SpeechToTextBackend;
    switch (backend) {
        case whisper: return "whisper";
        case parakeet: return "parakeet";
        case nemotron: return "nemotron";
        case appleSpeechAnalyzer:
        case localAPI:
        case remoteAPI: return std::nullopt;
    }
    std::unreachable();
}

std::optional<std::int64_t> minimumModelBytes(SpeechToTextBackend backend) {
    using enum SpeechToTextBackend;
    switch (backend) {
        case whisper: return 73'975'733;
        case parakeet: return 356'987'728;
        case nemotron: return 349'936'480;
        case appleSpeechAnalyzer:
        case localAPI:
        case remoteAPI: return std::nullopt;
    }
    std::unreachable();
}

bool isModelDownloaded(SpeechToTextBackend backend, const SpeechModelDiskProbe& probe) {
    const auto key = sttDiskKey(backend);
    const auto minimum = minimumModelBytes(backend);
    // An engine without a disk key has nothing to download, so it counts as present without asking
    // the probe.
    if (!key || !minimum) return true;
    // Checked before the size, since an unfinished Whisper download of 80'000'000 bytes would
    // already pass the 73'975'733 minimum. An empty callback skips this check, while an empty
    // sizeBytes below makes the answer false.
    if (probe.hasIncompleteBlob && probe.hasIncompleteBlob(*key)) return false;
    return probe.sizeBytes && probe.sizeBytes(*key) >= *minimum;
}

std::vector<SpeechToTextBackend> racedSpeechEngines(const SpeechModelDownloadedTest& isDownloaded) {
    std::vector<SpeechToTextBackend> out;
    for (auto backend : inProcessSpeechBackends) {
        // With an empty test only the system recogniser is returned, so the result is never empty.
        if (backend == SpeechToTextBackend::appleSpeechAnalyzer || (isDownloaded && isDownloaded(backend)))
            out.push_back(backend);
    }
    return out;
}

std::set<SpeechToTextBackend> downloadedInProcessSpeechBackends(const SpeechModelDownloadedTest& isDownloaded) {
    auto raced = racedSpeechEngines(isDownloaded);
    return {raced.begin(), raced.end()};
}

SpeechToTextBackend effectiveBackend(SpeechToTextBackend backend, const APIEndpointConfig& api) {
    const bool usesEndpoint = backend == SpeechToTextBackend::localAPI || backend == SpeechToTextBackend::remoteAPI;
    if (usesEndpoint && !api.isConfigured()) return SpeechToTextBackend::appleSpeechAnalyzer;
    return backend;
}

}  // namespace quorlane
