#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dictation/Transcribing.hpp"
#include "models/SpeechToTextBackend.hpp"
#include "net/APIEndpointConfig.hpp"
#include "net/HTTPTransport.hpp"
#include "speech/NemotronRuntime.hpp"
#include "speech/ParakeetRuntime.hpp"
#include "speech/SpeechAnalyzerFramework.hpp"
#include "speech/SpeechEngineLocations.hpp"
#include "speech/WhisperRuntime.hpp"

namespace quorlane {

// Turns a backend choice into a ready-to-use engine. The only place that names the concrete
// engines: the application receives `factory()` as its transcriber factory and only ever sees
// `Transcribing` values, always wrapped by ManagedTranscriber (leases, one operation at a time,
// deferred unloads). Building an engine loads nothing.
struct STTFactory {
    // The transcriber factory the application passes around: backend, endpoint, optional language.
    // The same type as the application's TranscriberFactory.
    using Factory = std::function<std::shared_ptr<Transcribing>(SpeechToTextBackend, const APIEndpointConfig&,
                                                                const std::optional<std::string>&)>;

    // What the engines run on.
    struct Runtimes {
        std::shared_ptr<SpeechAnalyzerFramework> speechAnalyzer;
        std::shared_ptr<WhisperRuntime> whisper;
        std::shared_ptr<ParakeetRuntime> parakeet;
        std::shared_ptr<NemotronRuntime> nemotron;
        // A transport for every endpoint engine built.
        std::function<std::shared_ptr<HTTPTransport>()> makeTransport;
        SpeechEngineLocations locations;

        // This build's: PocketSphinx, no Whisper/Parakeet/Nemotron runtime, curl, the user's folders.
        static Runtimes standard();
    };

    // The engine for a backend. An endpoint backend without a usable endpoint (base URL that does
    // not parse, or no model) silently becomes the system recogniser. Never fails.
    static std::shared_ptr<Transcribing> make(SpeechToTextBackend backend, const APIEndpointConfig& api,
                                              const std::optional<std::string>& language);
    static std::shared_ptr<Transcribing> make(SpeechToTextBackend backend, const APIEndpointConfig& api,
                                              const std::optional<std::string>& language, const Runtimes& runtimes);
    // The unwrapped engine.
    static std::shared_ptr<Transcribing> makeNative(SpeechToTextBackend backend, const APIEndpointConfig& api,
                                                    const std::optional<std::string>& language, const Runtimes& runtimes);

    // The closure the process entry hands to the application.
    static Factory factory();
    static Factory factory(Runtimes runtimes);
};

}  // namespace quorlane
