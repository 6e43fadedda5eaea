#pragma once

namespace quorlane {

// The coarse phase of a dictation as the user sees it.
enum class SttActivity { idle, recording, transcribing };

}  // namespace quorlane
