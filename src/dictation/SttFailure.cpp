/*
 * Sorts transcription errors into failure kinds and words them for the person dictating.
 * transcription() builds the failure that notice() later turns into a full message, while
 * whyNoText() goes straight from the error to a single clause. Both look inside the error for an
 * endpoint client error first, and fall back to general wording when there is none.
 */
#include "dictation/SttFailure.hpp"

#include <utility>
#include <variant>

#include "dictation/HTTPTranscriber.hpp"

namespace quorlane {

namespace {

// The cast drops any fraction of a second, so the notice shows whole seconds taken from the limit
// the transcriber itself declares.
std::string endpointAnswerSeconds() { return std::to_string(static_cast<int>(HTTPTranscriber::requestTimeoutSeconds)); }

}  // namespace

// Each clause says that the audio is kept, and no flag can change that, so this suits only a take
// whose clip really is kept.
std::string SttFailure::whyNoText(const TranscriptionError& error) {
    const auto* engine = std::get_if<SpeechEngineError>(&error.reason);
    const auto* client = engine ? std::get_if<OpenAIClientError>(engine) : nullptr;
    // The time-out test has to come before the transport test: a timed-out request can also be of
    // the transport kind and would then be reported as unreachable.
    if (client && client->isTimedOut())
        return "the speech endpoint did not answer within " + endpointAnswerSeconds() + " s; the audio is kept";
    if (client && client->kind == OpenAIClientError::Kind::transport)
        return "the speech endpoint could not be reached; the audio is kept";
    if (client && client->kind == OpenAIClientError::Kind::http)
        return "the speech endpoint answered with an error (HTTP " + std::to_string(client->status) + "); the audio is kept";
    // Reached for errors without a matching endpoint cause, such as an engine that ran past its
    // time.
    if (error.isTimeout()) return "the transcription did not finish in time; the audio is kept";
    return "the transcription failed; the audio is kept";
}

SttFailure SttFailure::transcription(const TranscriptionError& error, bool audioKept) {
    const auto* engine = std::get_if<SpeechEngineError>(&error.reason);
    const auto* client = engine ? std::get_if<OpenAIClientError>(engine) : nullptr;
    // An HTTP error status is not a transport error: the endpoint did answer, so it ends up as
    // engineFailed.
    const bool unreachable = client && client->kind == OpenAIClientError::Kind::transport;
    // Slow is not unreachable: it took the clip and only did not answer in time.
    const Kind kind = !unreachable          ? Kind::engineFailed
                      : client->isTimedOut() ? Kind::endpointTimedOut
                                             : Kind::endpointUnreachable;
    // The reason stays empty and landed stays false, so notice() gives the bare "Transcription
    // failed" unless they are set afterwards.
    return {kind, std::nullopt, audioKept, std::nullopt};
}

std::string SttFailure::notice() const {
    // The suffix follows two flags: nothing when no audio was kept, a plain "Audio kept" when the
    // words landed, and the Reprocess pointer only when they did not.
    const std::string kept = !audioKept ? ""
                             : landed   ? " — Audio kept"
                                        : " — Audio kept — Reprocess Previous Audio in the menu";
    switch (kind) {
        case Kind::microphoneStart:
            // A missing capture cause reads as the general failure, so the switch always has a
            // value to work on.
            switch (capture.value_or(CaptureStartFailure::failed)) {
                case CaptureStartFailure::busy: return "Microphone busy — another recording is using it";
                case CaptureStartFailure::soundServerUnreachable:
                    return "No sound server — dictation needs PulseAudio or PipeWire; it will work again when one runs";
                case CaptureStartFailure::soundServerNotAnswering:
                    return "The sound server is not answering — try again in a moment";
                case CaptureStartFailure::microphoneUnavailable:
                    return "Microphone unavailable — reconnect it or choose System Default";
                case CaptureStartFailure::failed: return "Couldn't start the microphone";
            }
            // The switches have no default label, and running past one is undefined behaviour. A
            // new CaptureStartFailure value therefore needs a case in all three inner switches.
            std::unreachable();
        case Kind::microphoneLost:
            // Only the two sound server causes change the wording; the others share the microphone
            // text.
            switch (capture.value_or(CaptureStartFailure::failed)) {
                case CaptureStartFailure::soundServerUnreachable:
                case CaptureStartFailure::soundServerNotAnswering:
                    return "Sound server stopped — the recording was cut short" + kept;
                case CaptureStartFailure::busy:
                case CaptureStartFailure::microphoneUnavailable:
                case CaptureStartFailure::failed: return "Microphone disconnected — recording stopped" + kept;
            }
            std::unreachable();
        case Kind::recordingGap:
            switch (capture.value_or(CaptureStartFailure::failed)) {
                case CaptureStartFailure::soundServerUnreachable:
                case CaptureStartFailure::soundServerNotAnswering:
                    return "Sound server restarted — the recording has a gap" + kept;
                case CaptureStartFailure::busy:
                case CaptureStartFailure::microphoneUnavailable:
                case CaptureStartFailure::failed: return "Microphone interrupted — the recording has a gap" + kept;
            }
            std::unreachable();
        case Kind::microphoneSilent:
            return "The microphone sent no sound — nothing was recorded; check that it is connected and not muted";
        case Kind::nothingRecognised: return "Nothing was recognised" + kept;
        case Kind::recordingCutShort: return "Dictation stopped — the recording was cut short" + kept;
        case Kind::engineFailed: return "Transcription failed" + (reason ? ": " + *reason : std::string()) + kept;
        case Kind::endpointUnreachable: return "Speech endpoint unreachable" + kept;
        case Kind::endpointTimedOut:
            return "The speech endpoint did not answer within " + endpointAnswerSeconds() + " s" + kept;
    }
    std::unreachable();
}

}  // namespace quorlane
