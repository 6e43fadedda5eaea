#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "dictation/CaptureAudioFormat.hpp"
#include "dictation/CaptureHealth.hpp"
#include "dictation/CaptureStartFailure.hpp"
#include "dictation/CapturedAudio.hpp"
#include "dictation/CapturedAudioChunk.hpp"

namespace quorlane {

// The microphone recorder, as everything that records speech sees it. Held by reference
// (shared_ptr); start, stop, cancel and handler changes come from the owner's queue.
//
// For each usable buffer a recorder calls, after releasing its own lock and in this order: on the
// first usable buffer of a capture only, the first-buffer handler and then the health handler with
// `listening`; then the meter and level handlers with the buffer's RMS (linear, 0 to 1); then the
// sample handler. Empty buffers, buffers with a non-finite sample, buffers of an ended capture and
// buffers whose rate is more than 0.5 Hz off the capture's rate reach no handler. Handlers run on
// the audio thread or the recorder's health queue and must be safe to call concurrently with the
// owner's own work. An empty handler removes the installed one.
class AudioCapturing {
public:
    using LevelHandler = std::function<void(float)>;
    using MeterHandler = std::function<void(float)>;
    using SampleHandler = std::function<void(const CapturedAudioChunk&)>;
    using FirstBufferHandler = std::function<void()>;
    using HealthHandler = std::function<void(CaptureHealth)>;

    virtual ~AudioCapturing() = default;

    // Starts capturing from the default input; false when the capture does not start, also when
    // one already runs (the running capture is left alone).
    virtual bool start() = 0;
    // The same from a given input device; no identifier means the default input. A recorder
    // without device selection ignores the identifier.
    virtual bool start(const std::optional<std::string>& inputDeviceUID) {
        (void)inputDeviceUID;
        return start();
    }
    // Stops and hands back the whole take at CapturedAudio::canonicalSampleRate; nothing when no
    // usable sample was kept or no capture runs. Blocks until the take is final.
    virtual std::optional<CapturedAudio> stopAndFinalize() = 0;
    // Stops and throws the audio away.
    virtual void cancel() = 0;
    // The format of the last started capture.
    virtual std::optional<CaptureAudioFormat> lastFormat() const { return std::nullopt; }
    // Why the last start answered false; none after a start that succeeded or when unknown.
    virtual std::optional<CaptureStartFailure> lastStartFailure() const { return std::nullopt; }
    // Why the running or last capture was interrupted, when its device said (the sound server
    // went away); none when unknown or not interrupted.
    virtual std::optional<CaptureStartFailure> lastInterruption() const { return std::nullopt; }
    // Seconds of audio the last stopped capture is missing because its stream paused and went
    // on (a stall too short to count as an interruption), counting only gaps a person would
    // notice; 0 when none or unknown.
    virtual double lastMissingSeconds() const { return 0; }
    // Whether the recorder knows there is no sound server to record from. Asking makes the
    // recorder try to reach one now; it waits a moment at most for that try, and only while it
    // knows of none, so a server that came back is not called absent.
    virtual bool soundServerAbsent() { return false; }
    // Off the owner's queue, before a start: returns once the recorder's sound server answers for
    // the microphone, is known to be gone, `stop` is requested or a start would have given up, so
    // the start that follows does not hold the owner's queue while a stopped server keeps it
    // waiting. Safe to call from any thread.
    virtual void awaitSoundServer(const std::optional<std::string>& inputDeviceUID, std::stop_token stop) {
        (void)inputDeviceUID;
        (void)stop;
    }

    virtual void setLevelHandler(LevelHandler) {}
    virtual void setMeterHandler(MeterHandler) {}
    virtual void setSampleHandler(SampleHandler) {}
    virtual void setOnFirstBuffer(FirstBufferHandler) {}
    virtual void setHealthHandler(HealthHandler) {}

    virtual bool isCapturing() const { return false; }
};

}  // namespace quorlane
