#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/core/FeatureServices.hpp"
#include "app/core/Reply.hpp"
#include "app/core/TranscriberFactory.hpp"
#include "dictation/AudioCapturing.hpp"
#include "dictation/CapturedAudio.hpp"
#include "dictation/DictationAppProfile.hpp"
#include "dictation/InjectStrategy.hpp"
#include "dictation/InsertionWitnessing.hpp"
#include "dictation/MicStartDelayPolicy.hpp"
#include "dictation/SpeechToTextConfiguration.hpp"
#include "dictation/SpokenWindow.hpp"
#include "dictation/TextInserting.hpp"
#include "dictation/TranscriptSelectionOutcome.hpp"
#include "dictation/VoiceCommand.hpp"
#include "models/SpeechToTextBackend.hpp"
#include "rewrite/TranscriptPostProcessor.hpp"
#include "rewrite/TranscriptProcessingConfiguration.hpp"
#include "rewrite/TranscriptProcessingReviewOutcome.hpp"
#include "transcript/TranscriptDelivery.hpp"
#include "transcript/TranscriptGroup.hpp"

namespace quorlane {

class SttIndicator;

// What the application hands the dictation feature: the services its runtime is built from and
// the callbacks through which it asks for user interface, reports what happened and asks for
// information. A plain value: copies share the same services and callbacks. The callbacks keep
// the rules of Reply.hpp (any thread; neutral answers once the shell is gone).
struct SpeechFeatureContext {
    FeatureServices services;
    std::shared_ptr<SttIndicator> indicator;  // the dictation status indicator
    std::shared_ptr<AudioCapturing> capture;  // the dictation's microphone
    TranscriberFactory transcriberFactory;
    std::shared_ptr<TranscriptPostProcessor> transcriptPostProcessor;
    // An inserter for the strategy over the process's one clipboard coordinator; call it on the
    // main thread (the inserter's insert() then runs off it).
    std::function<std::shared_ptr<TextInserting>(InjectStrategy)> textInserterFactory;
    // Where the inserters' text goes and which key presses their paste keystrokes made.
    std::shared_ptr<InsertionWitnessing> insertionWitness;

    std::function<void(std::vector<TranscriptGroup> groups, std::vector<SpeechToTextBackend> missing,
                       SpeechToTextConfiguration configuration, Reply<std::optional<TranscriptSelectionOutcome>> reply,
                       std::stop_token stop)>
        chooseTranscript;
    std::function<void(std::string transcript, TranscriptProcessingConfiguration configuration,
                       Reply<std::optional<TranscriptProcessingReviewOutcome>> reply, std::stop_token stop)>
        reviewTranscriptProcessing;
    std::function<void(VoiceCommand command, Reply<bool> handled)> onVoiceCommand;
    // A press starts the take it names (see SttRuntime::Hooks).
    std::function<void(std::uint64_t take)> onDictationRecordingStarted;
    std::function<void(Reply<std::optional<DictationTargetContext>> reply)> resolveDictationTarget;
    std::function<void(CapturedAudio audio, SpeechToTextConfiguration configuration, Done done)>
        onRecoverableDictationAudio;
    std::function<void()> onDictationAudioRecoveryDiscarded;
    std::function<void()> onDictationAudioLanded;
    std::function<void()> onPressKeptNoAudio;
    // Records the attempt and answers where the take named at its press was spoken.
    std::function<void(std::string text, SpeechToTextConfiguration configuration, std::uint64_t take,
                       Reply<SpokenWindow> spoken)>
        onTranscriptInsertAttempt;
    std::function<void(TranscriptDelivery delivery, Done done)> onTranscriptDelivery;
    // Runs on the caller's thread.
    std::function<MicStartDelayPolicy::AudioState()> audioStateSnapshot;
};

}  // namespace quorlane
