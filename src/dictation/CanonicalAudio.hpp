#pragma once

#include <optional>

#include "dictation/CapturedAudio.hpp"

namespace quorlane {

// Brings whole clips to the rate every engine expects.
namespace CanonicalAudio {

// The clip at CapturedAudio::canonicalSampleRate, through the capture path's band-limiting
// resampler; a clip already within 0.5 Hz of that rate comes back unchanged. None when the clip
// cannot be resampled: a rate that is not finite or lies outside 1,000 ... 384,000 Hz, or a sample
// that is not finite. A clip without samples stays empty at the canonical rate.
std::optional<CapturedAudio> resampled(const CapturedAudio& audio);

}  // namespace CanonicalAudio

}  // namespace quorlane
