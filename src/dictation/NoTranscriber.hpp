/*
 * Fills the engine interface without doing any work: it reports the backend it was given, refuses
 * to prepare, and answers every clip with empty text as a success, not an error.
 */
#pragma once

#include "dictation/Transcribing.hpp"

namespace quorlane {

// A placeholder engine that never prepares and hears nothing.
class NoTranscriber final : public Transcribing {
public:
    explicit NoTranscriber(SpeechToTextBackend backend) : backend_(backend) {}

    SpeechToTextBackend backend() const override { return backend_; }
    using Transcribing::prepare;
    bool prepare(std::stop_token) override { return false; }
    [[nodiscard]]
    std::expected<std::string, SpeechEngineError> transcribe(const CapturedAudio&, std::stop_token) override {
        return std::string();
    }

private:
    SpeechToTextBackend backend_;
};

}  // namespace quorlane
