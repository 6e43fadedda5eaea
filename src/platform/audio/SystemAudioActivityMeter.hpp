#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/Clock.hpp"
#include "base/LatestGenerationGate.hpp"
#include "base/SerialQueue.hpp"
#include "dictation/SystemAudioActivityMetering.hpp"
#include "platform/audio/AudioActivityStream.hpp"

namespace quorlane {

// Tells whether the system's audio output was recently audible, from a stream of the mixed
// output. Streams are started and stopped one after the other on the meter's own queue, so a
// new start always waits until every stream let go has stopped; a generation makes callbacks and
// starts of a stream that was let go harmless.
class SystemAudioActivityMeter final : public SystemAudioActivityMetering,
                                       public std::enable_shared_from_this<SystemAudioActivityMeter> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    static std::shared_ptr<SystemAudioActivityMeter> make(AudioActivityStreamFactory makeStream,
                                                          std::shared_ptr<Clock> clock = nullptr);
    SystemAudioActivityMeter(Passkey, AudioActivityStreamFactory makeStream, std::shared_ptr<Clock> clock);
    ~SystemAudioActivityMeter() override;

    void apply(const BluetoothAudioDelayConfiguration& configuration) override;
    std::optional<bool> isOutputRecentlyAudible(WallTime at) const override;
    SystemAudioActivitySnapshot snapshot() const override;

    // Waits until the stream work queued so far has run (for tests).
    void flush();

private:
    using Generation = std::uint64_t;

    void startStream(Generation generation);
    bool accept(const std::shared_ptr<AudioActivityStream>& stream, Generation generation);  // lock held
    void observe(double rms, Generation generation);                                         // lock held
    void streamStopped(const std::string& message, Generation generation);
    void retire();  // lock held

    const AudioActivityStreamFactory makeStream_;
    const std::shared_ptr<Clock> clock_;
    SerialQueue worker_;

    mutable std::mutex lock_;
    LatestGenerationGate generation_;
    std::shared_ptr<AudioActivityStream> stream_;
    bool startPending_ = false;
    std::optional<std::string> retirementError_;  // why stopping a stream let go failed
    bool wantsRunning_ = false;
    bool running_ = false;
    double activeWindow_;
    double rmsFloor_;
    std::optional<WallTime> lastSampleAt_;
    std::optional<WallTime> lastAudibleAt_;
    std::optional<double> lastRMS_;
    std::optional<std::string> lastErrorDescription_;
};

}  // namespace quorlane
