/*
 * Puts the elapsed limit into words, rounded to one decimal: 212.5 becomes "212.5s".
 */
#include "dictation/TranscriptionTimedOutError.hpp"

#include <fmt/format.h>

namespace quorlane {

std::string TranscriptionTimedOutError::description() const {
    return fmt::format("transcription timed out after {:.1f}s", seconds);
}

}  // namespace quorlane
