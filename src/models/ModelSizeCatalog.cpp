/*
 * A fixed table of download sizes per speech backend, with a sum over several.
 */
#include "models/ModelSizeCatalog.hpp"

#include <utility>

namespace quorlane::ModelSizeCatalog {

std::int64_t expectedBytes(SpeechToTextBackend backend) {
    using enum SpeechToTextBackend;
    switch (backend) {
        case whisper: return 147'951'465;  // "ggml-base.bin" as published
        case parakeet: return 713'975'456;
        case nemotron: return 699'872'960;
        case appleSpeechAnalyzer:
        case localAPI:
        case remoteAPI: return 0;
    }
    std::unreachable();
}

std::int64_t expectedBytes(std::span<const SpeechToTextBackend> backends) {
    std::int64_t total = 0;
    // A backend given twice counts twice: whisper two times gives 295,902,930. An empty span gives
    // 0.
    for (const auto backend : backends) total += expectedBytes(backend);
    return total;
}

}  // namespace quorlane::ModelSizeCatalog
