#pragma once

#include <string>

namespace quorlane {

// A speech engine did not answer within its time limit.
struct TranscriptionTimedOutError {
    double seconds = 0;  // the limit that elapsed

    // "transcription timed out after 45.0s"
    std::string description() const;

    bool operator==(const TranscriptionTimedOutError&) const = default;
};

}  // namespace quorlane
