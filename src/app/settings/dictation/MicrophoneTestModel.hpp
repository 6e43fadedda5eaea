#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/LatestGenerationGate.hpp"
#include "base/ObserverList.hpp"
#include "base/TaskGroup.hpp"
#include "platform/audio/AudioInputDevice.hpp"

namespace quorlane {

class AudioCapturing;
class MainThread;
class Scheduler;

// The microphone list and the timed input test of the dictation settings. A test records for a
// few seconds through the capture it is given, shows each buffer's level and throws the audio
// away: nothing is finalised, transcribed or kept.
//
// Main thread only. The test runs on a pooled thread and reaches the model through a weak
// reference and main-thread hops; a level that arrives after its test ended is dropped.
class MicrophoneTestModel : public std::enable_shared_from_this<MicrophoneTestModel> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    struct Services {
        std::shared_ptr<MainThread> mainThread;  // QtMainThread by default
        std::shared_ptr<Scheduler> scheduler;    // ends the test; Scheduler::system() by default
        // The microphones, asked off the main thread; the sound server's by default.
        std::function<std::vector<AudioInputDevice>()> listDevices;
    };

    static constexpr std::chrono::seconds testDuration{5};
    static constexpr const char* idleStatus = "Test your input without transcribing or saving audio.";
    static constexpr const char* startingStatus = "Starting microphone…";
    static constexpr const char* liveStatus = "Input is live · speak to test the level";
    static constexpr const char* stoppingStatus = "Stopping input test…";
    static constexpr const char* heardStatus = "Input test finished. Audio discarded.";
    static constexpr const char* noInputStatus =
        "No usable input. Check permissions, device selection, and whether another workflow is recording.";
    static constexpr const char* lostStatus =
        "Input stopped · the microphone or the sound server went away. Audio discarded.";

    static std::shared_ptr<MicrophoneTestModel> make(Services services = {});
    MicrophoneTestModel(Passkey, Services services);
    ~MicrophoneTestModel();

    const std::vector<AudioInputDevice>& devices() const { return devices_; }
    const std::string& status() const { return status_; }
    float level() const { return level_; }
    bool testing() const { return testing_; }

    // Lists the microphones off the main thread, then replaces `devices`; `done` runs after that.
    void refresh(std::function<void()> done = {});
    // Starts a test unless one runs; no UID records from the system default input.
    void start(std::shared_ptr<AudioCapturing> capture, std::optional<std::string> inputDeviceUID);
    // Ends a running test early; its capture is cancelled and the final status follows.
    void stop();
    // Back to the first status line, unless a test runs.
    void resetStatus();

    // The meter's share for one buffer's RMS: eight times the value, within 0 to 1.
    static float meterLevel(float rms);

    std::size_t addObserver(std::function<void()> observer) { return observers_.add(std::move(observer)); }
    void removeObserver(std::size_t token) { observers_.remove(token); }

private:
    class Run;

    void received(std::uint64_t generation, float rms);
    void lost(std::uint64_t generation);
    // `why`: what the capture said when it did not start; none when it started.
    void finished(bool started, std::optional<std::string> why);

    Services services_;
    std::vector<AudioInputDevice> devices_;
    std::string status_ = idleStatus;
    float level_ = 0;
    bool testing_ = false;
    std::shared_ptr<Run> task_;
    LatestGenerationGate generation_;
    bool receivedBuffer_ = false;
    bool inputLost_ = false;
    std::uint64_t refreshes_ = 0;
    ObserverList observers_;
    // Device listings and the test itself; the last member, so they end before the rest goes.
    TaskGroup tasks_{"microphone test"};
};

}  // namespace quorlane
