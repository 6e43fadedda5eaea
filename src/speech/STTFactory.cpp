/*
 * Picks the concrete speech engine for a backend and hands it back wrapped. A call goes from a
 * factory closure or make() through effectiveBackend() to makeNative(), whose switch builds the
 * engine, and ManagedTranscriber then wraps it. The engines draw on a Runtimes value, which holds
 * the runtimes, the transport maker and the folders, so engines made from the same value share
 * their runtimes.
 */
#include "speech/STTFactory.hpp"

#include <utility>

#include "dictation/HTTPTranscriber.hpp"
#include "dictation/ManagedTranscriber.hpp"
#include "models/HuggingFaceHub.hpp"
#include "models/ModelDownloadLocations.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "speech/AppleSpeechTranscriber.hpp"
#include "speech/GgmlWhisperRuntime.hpp"
#include "speech/GgufNemotronRuntime.hpp"
#include "speech/NemotronTranscriber.hpp"
#include "speech/ParakeetConformerRuntime.hpp"
#include "speech/ParakeetTranscriber.hpp"
#include "speech/PocketSphinxSpeechFramework.hpp"
#include "speech/WhisperRuntimeOptions.hpp"
#include "speech/WhisperTranscriber.hpp"

namespace quorlane {

STTFactory::Runtimes STTFactory::Runtimes::standard() {
    // Read once, so the folder given to the runtimes and the locations kept for the engines agree.
    auto locations = SpeechEngineLocations::standard();
    return Runtimes{PocketSphinxSpeechFramework::shared(),
                    std::make_shared<GgmlWhisperRuntime>([] { return std::make_shared<CurlHTTPTransport>(); },
                                                         HuggingFaceHub::baseURL()),
                    std::make_shared<ParakeetConformerRuntime>(
                        locations.userDataDirectory, [] { return std::make_shared<CurlHTTPTransport>(); },
                        HuggingFaceHub::baseURL()),
                    std::make_shared<GgufNemotronRuntime>([] { return std::make_shared<CurlHTTPTransport>(); },
                                                          HuggingFaceHub::baseURL(), locations.userDataDirectory),
                    [] { return std::make_shared<CurlHTTPTransport>(); },
                    locations};
}

std::shared_ptr<Transcribing> STTFactory::make(SpeechToTextBackend backend, const APIEndpointConfig& api,
                                               const std::optional<std::string>& language) {
    // Built by the first call that gets here and kept for the rest of the process; C++ runs this
    // initialisation once even when threads race. Later calls share these runtimes and folders.
    static const Runtimes runtimes = Runtimes::standard();
    return make(backend, api, language, runtimes);
}

std::shared_ptr<Transcribing> STTFactory::make(SpeechToTextBackend backend, const APIEndpointConfig& api,
                                               const std::optional<std::string>& language, const Runtimes& runtimes) {
    return ManagedTranscriber::wrapping(makeNative(effectiveBackend(backend, api), api, language, runtimes));
}

std::shared_ptr<Transcribing> STTFactory::makeNative(SpeechToTextBackend backend, const APIEndpointConfig& api,
                                                     const std::optional<std::string>& language,
                                                     const Runtimes& runtimes) {
    // A lambda, so the recogniser is built only where a branch asks for it: for its own backend,
    // and as the fallback when no endpoint engine can be made.
    const auto systemSpeech = [&] { return std::make_shared<AppleSpeechTranscriber>(language, runtimes.speechAnalyzer); };
    using enum SpeechToTextBackend;
    switch (backend) {
        case appleSpeechAnalyzer: return systemSpeech();
        case whisper:
            return std::make_shared<WhisperTranscriber>(std::string(ModelDownloadLocations::whisperVariant),
                                                        WhisperRuntimeOptions::whisperLanguageCode(language),
                                                        runtimes.whisper, runtimes.locations.modelsDirectory);
        case parakeet: return std::make_shared<ParakeetTranscriber>(runtimes.parakeet, runtimes.locations);
        case nemotron:
            return std::make_shared<NemotronTranscriber>(runtimes.nemotron, runtimes.locations, NemotronChunkSize::ms1120);
        case localAPI:
        case remoteAPI: {
            // The transport is made before the endpoint is judged, so makeTransport must hold a
            // callable even when the outcome is the fallback.
            auto engine = HTTPTranscriber::forEndpoint(backend, api, runtimes.makeTransport());
            if (!engine) return systemSpeech();
            return std::make_shared<HTTPTranscriber>(std::move(*engine));
        }
    }
    // Each case above returns, so a new backend needs a case of its own: getting here is undefined
    // behaviour.
    std::unreachable();
}

STTFactory::Factory STTFactory::factory() { return factory(Runtimes::standard()); }

STTFactory::Factory STTFactory::factory(Runtimes runtimes) {
    // The closure owns its Runtimes and so can outlive the caller; copies of it still share the
    // runtimes behind the shared pointers.
    return [runtimes = std::move(runtimes)](SpeechToTextBackend backend, const APIEndpointConfig& api,
                                            const std::optional<std::string>& language) {
        return make(backend, api, language, runtimes);
    };
}

}  // namespace quorlane
