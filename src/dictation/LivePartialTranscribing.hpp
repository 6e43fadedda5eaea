#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "dictation/LivePartialTranscriptionSession.hpp"
#include "dictation/Transcribing.hpp"

namespace quorlane {

// An engine that can show what it hears while the user is still speaking.
class LivePartialTranscribing : public Transcribing {
public:
    // Receives the whole current partial text whenever it changes. It may be called from any
    // thread, concurrently with anything else; whoever installs it hops to the main thread.
    using PartialHandler = std::function<void(const std::string&)>;

    // Opens a live preview; none when one cannot be opened now.
    virtual std::shared_ptr<LivePartialTranscriptionSession> makeLivePartialSession(PartialHandler onPartial,
                                                                                     std::stop_token stop) = 0;
};

}  // namespace quorlane
