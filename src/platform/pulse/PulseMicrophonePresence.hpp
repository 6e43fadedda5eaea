#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "appmodel/PermissionProbes.hpp"
#include "platform/pulse/PulseContext.hpp"

namespace quorlane {

// Whether the sound server has a microphone (a source that is not a monitor), kept current on the
// sound thread: looked at again on every connect and whenever a source comes or goes, and
// unreachable while there is no connection. Reading it never waits for the server.
class PulseMicrophonePresence {
public:
    explicit PulseMicrophonePresence(PulseContext& context = PulseContext::shared());
    ~PulseMicrophonePresence();
    PulseMicrophonePresence(const PulseMicrophonePresence&) = delete;
    PulseMicrophonePresence& operator=(const PulseMicrophonePresence&) = delete;

    // None until the first answer.
    std::optional<MicrophoneAccess> current() const;
    // The answer, waiting for the first one at most `timeout`.
    std::optional<MicrophoneAccess> waitForAnswer(std::chrono::milliseconds timeout) const;
    // Called on the sound thread whenever the answer changes; must not wait for the server.
    void setOnChange(std::function<void(MicrophoneAccess)> onChange);

private:
    void list();                           // loop lock held
    void cancelListing();                  // loop lock held
    void settle(MicrophoneAccess access);  // loop lock held

    PulseContext& context_;
    mutable std::mutex mutex_;
    mutable std::condition_variable answered_;
    std::optional<MicrophoneAccess> access_;              // guarded by mutex_
    std::function<void(MicrophoneAccess)> onChange_;      // guarded by mutex_
    pa_operation* listing_ = nullptr;                     // loop lock
    bool found_ = false;                                  // loop lock
    PulseContext::ListenerID events_ = 0;
    PulseContext::ListenerID connection_ = 0;
};

}  // namespace quorlane
