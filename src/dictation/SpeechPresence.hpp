#pragma once

#include "dictation/CapturedAudio.hpp"

namespace quorlane {

// Whether a take's clip holds sound a person would call speech, not a quiet room: an engine that
// gives no words for speech is worth telling the person about, one that gives none for silence
// is not.
namespace SpeechPresence {

inline constexpr double windowSeconds = 0.02;
// Near the level at which voice-activity detection hears speech begin.
inline constexpr double speechRMS = 0.008;
// Loud windows adding up to less than this are a click or a bump, not a word.
inline constexpr double shortestSpeechSeconds = 0.15;

bool heard(const CapturedAudio& clip);

}  // namespace SpeechPresence

}  // namespace quorlane
