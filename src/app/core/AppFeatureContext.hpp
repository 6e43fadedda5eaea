#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/core/ModelStatusSink.hpp"
#include "appmodel/FeatureDescriptor.hpp"
#include "base/MaintenanceTickHub.hpp"
#include "dictation/AudioCapturing.hpp"
#include "dictation/CapturedAudio.hpp"
#include "dictation/DictationAppProfile.hpp"
#include "dictation/MicActivationPolicy.hpp"
#include "dictation/MicStartDelayPolicy.hpp"
#include "dictation/SpeechToTextConfiguration.hpp"
#include "dictation/TextInserting.hpp"
#include "dictation/Transcribing.hpp"
#include "dictation/TranscriptSelectionOutcome.hpp"
#include "dictation/VoiceCommand.hpp"
#include "inference/InferenceTransport.hpp"
#include "input/EventKinds.hpp"
#include "input/EventTapping.hpp"
#include "net/APIEndpointConfig.hpp"
#include "rewrite/TranscriptPostProcessor.hpp"
#include "rewrite/TranscriptProcessingConfiguration.hpp"
#include "rewrite/TranscriptProcessingReviewOutcome.hpp"
#include "search/WindowPickerOutcome.hpp"
#include "search/WindowSearchEvent.hpp"
#include "search/WindowSearchInput.hpp"
#include "search/WindowSearchPickerViewState.hpp"
#include "transcript/TranscriptDelivery.hpp"
#include "transcript/TranscriptGroup.hpp"

namespace quorlane {

class SttIndicator;

// Makes a speech engine for a backend, its endpoint and an optional language; callable from any
// thread. The application never names an engine type.
using TranscriberFactory = std::function<std::shared_ptr<Transcribing>(
    SpeechToTextBackend backend, const APIEndpointConfig& api, const std::optional<std::string>& language)>;

// The completion of a request that the application answers on the main thread. It is called
// exactly once, on the main thread; the caller hops back to its own queue.
template <class T>
using Reply = std::function<void(T)>;
using Done = std::function<void()>;

// Window numbers to PNG thumbnails, for the results picker.
using WindowThumbnails = std::map<std::uint32_t, std::vector<std::uint8_t>>;

// Everything the application hands to the feature descriptors: the shared services runtimes are
// built from, and the callbacks through which a feature asks for user interface, reports what
// happened and asks for information. A plain value: copies share the same services and callbacks.
// Every callback may be called from any thread; notifications return at once and the work runs
// later on the main thread. Once the application shell is gone, requests get their neutral answer
// (none, `cancel`, false) and notifications do nothing: a reply dropped unanswered gives its
// neutral answer. The panel behind a request that takes a stop token closes, answering none,
// when a stop is requested on it (the dictation that asked was cancelled).
struct AppFeatureContext {
    std::shared_ptr<SttIndicator> indicator;  // the dictation status indicator
    std::shared_ptr<ModelStatusSink> statusSink;
    std::shared_ptr<AudioCapturing> capture;  // the dictation's microphone
    std::function<std::shared_ptr<EventTapping>(EventKinds)> eventTapFactory;
    std::function<std::shared_ptr<MaintenanceTicking>()> maintenanceTickerFactory;
    InferenceTransportFactory transportFactory;
    TranscriberFactory transcriberFactory;
    std::shared_ptr<TranscriptPostProcessor> transcriptPostProcessor;
    // An inserter for the strategy over the process's one clipboard coordinator; call it on the
    // main thread (the inserter's insert() then runs off it).
    std::function<std::shared_ptr<TextInserting>(InjectStrategy)> textInserterFactory;

    std::function<void(std::vector<TranscriptGroup> groups, std::vector<SpeechToTextBackend> missing,
                       SpeechToTextConfiguration configuration, Reply<std::optional<TranscriptSelectionOutcome>> reply,
                       std::stop_token stop)>
        chooseTranscript;
    std::function<void(std::string transcript, TranscriptProcessingConfiguration configuration,
                       Reply<std::optional<TranscriptProcessingReviewOutcome>> reply, std::stop_token stop)>
        reviewTranscriptProcessing;
    std::function<void(WindowSearchEvent event)> onSearchEvent;
    std::function<void(WindowSearchPickerViewState state, WindowThumbnails thumbnails, WindowSearchInput input,
                       Reply<WindowPickerOutcome> reply)>
        chooseHit;
    std::function<void(WindowSearchInput input, std::string previousQuery, Reply<std::optional<std::string>> reply)>
        reacquire;
    std::function<void()> onTextHotkey;
    std::function<void(MicActivationPolicy::Trigger trigger)> onVoiceTrigger;
    std::function<void(VoiceCommand command, Reply<bool> handled)> onVoiceCommand;
    std::function<void()> onDictationRecordingStarted;
    std::function<void(Reply<std::optional<DictationTargetContext>> reply)> resolveDictationTarget;
    std::function<void(CapturedAudio audio, SpeechToTextConfiguration configuration, Done done)>
        onRecoverableDictationAudio;
    std::function<void()> onDictationAudioRecoveryDiscarded;
    // `done` runs once the dictation's source application is in front again (or at once).
    std::function<void(std::string text, SpeechToTextConfiguration configuration, Done done)> onTranscriptInsertAttempt;
    std::function<void(TranscriptDelivery delivery, Done done)> onTranscriptDelivery;
    // Runs on the caller's thread.
    std::function<MicStartDelayPolicy::AudioState()> audioStateSnapshot;
};

// What the build carries, chosen by the process entry: the descriptors of the features it runs,
// in the order the feature host starts them. Called once, on the main thread.
using FeatureProvider = std::function<std::vector<FeatureDescriptor>(const AppFeatureContext& context)>;

}  // namespace quorlane
