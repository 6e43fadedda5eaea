#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "base/EnumNames.hpp"

namespace quorlane {

struct APIEndpointConfig;

// The speech-recognition engines dictation can use; also the key by which engines, candidates,
// menu rows and speech models are named. Case names are stored in config.json.
enum class SpeechToTextBackend {
    appleSpeechAnalyzer,  // the system recogniser (PocketSphinx on this platform)
    whisper,
    parakeet,
    nemotron,
    localAPI,   // an OpenAI-compatible transcription endpoint on this machine
    remoteAPI,  // the same elsewhere
};

template <>
struct EnumNames<SpeechToTextBackend> {
    static constexpr std::array entries{
        std::pair{SpeechToTextBackend::appleSpeechAnalyzer, std::string_view("appleSpeechAnalyzer")},
        std::pair{SpeechToTextBackend::whisper, std::string_view("whisper")},
        std::pair{SpeechToTextBackend::parakeet, std::string_view("parakeet")},
        std::pair{SpeechToTextBackend::nemotron, std::string_view("nemotron")},
        std::pair{SpeechToTextBackend::localAPI, std::string_view("localAPI")},
        std::pair{SpeechToTextBackend::remoteAPI, std::string_view("remoteAPI")},
    };
};

// The engines that run inside the process, in roster order.
inline constexpr std::array<SpeechToTextBackend, 4> inProcessSpeechBackends{
    SpeechToTextBackend::appleSpeechAnalyzer,
    SpeechToTextBackend::whisper,
    SpeechToTextBackend::parakeet,
    SpeechToTextBackend::nemotron,
};

// "System Speech", "Whisper", ..., "Remote API".
std::string_view displayName(SpeechToTextBackend backend);
// "stt." and the case name; both API backends share "stt.api".
std::string_view modelID(SpeechToTextBackend backend);
// The backend a model id names; none for "stt.api" (it stands for both API backends).
std::optional<SpeechToTextBackend> speechBackendFromModelID(std::string_view modelID);
// The directory-name key of a downloadable engine's files in the models folder.
std::optional<std::string_view> sttDiskKey(SpeechToTextBackend backend);
// Bytes on disk from which a downloadable engine's model counts as present: half the
// expected download, so a partly fetched model is never taken for a whole one.
std::optional<std::int64_t> minimumModelBytes(SpeechToTextBackend backend);

// What the model store can tell about the files under one disk key of the models folder.
struct SpeechModelDiskProbe {
    std::function<bool(std::string_view diskKey)> hasIncompleteBlob;
    std::function<std::int64_t(std::string_view diskKey)> sizeBytes;
};

// Always true for the system recogniser and the endpoints; for a downloadable engine, true when
// no download under its key is unfinished and its directories hold at least the minimum.
// Keeps no cache: every call asks the probe again.
bool isModelDownloaded(SpeechToTextBackend backend, const SpeechModelDiskProbe& probe);

using SpeechModelDownloadedTest = std::function<bool(SpeechToTextBackend)>;
// The engines a hyper-mode dictation races: the system recogniser always (the test is not asked
// about it), the downloadable engines when downloaded, never the endpoints. Roster order.
std::vector<SpeechToTextBackend> racedSpeechEngines(const SpeechModelDownloadedTest& isDownloaded);
std::set<SpeechToTextBackend> downloadedInProcessSpeechBackends(const SpeechModelDownloadedTest& isDownloaded);

// An endpoint backend without a configured endpoint falls back to the system recogniser.
SpeechToTextBackend effectiveBackend(SpeechToTextBackend backend, const APIEndpointConfig& api);

}  // namespace quorlane
