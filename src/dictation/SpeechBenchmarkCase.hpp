#pragma once

#include <string>
#include <utility>

#include "dictation/CapturedAudio.hpp"

namespace quorlane {

// One input of the speech benchmark: a clip and its correct text.
struct SpeechBenchmarkCase {
    std::string id;
    CapturedAudio audio;
    std::string reference;

    SpeechBenchmarkCase(std::string id, CapturedAudio audio, std::string reference)
        : id(std::move(id)), audio(std::move(audio)), reference(std::move(reference)) {}

    bool operator==(const SpeechBenchmarkCase&) const = default;
};

}  // namespace quorlane
