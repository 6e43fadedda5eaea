/*
 * Lists microphones and runs one input test at a time, keeping the blocking work on pooled threads
 * and the model's state on the main thread. A test waits on a shared Run, which the time limit,
 * stop(), lost input or the destructor can end. Levels and losses come back as main-thread posts
 * stamped with a generation, so late ones are dropped. The last post calls finished(), which picks
 * the closing status and makes room for the next test.
 */
#include "app/settings/dictation/MicrophoneTestModel.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "app/core/QtMainThread.hpp"
#include "base/Scheduler.hpp"
#include "dictation/AudioCapturing.hpp"
#include "dictation/SttFailure.hpp"
#include "platform/pulse/PulseDevices.hpp"

namespace quorlane {

// One test's end signal: the time limit, a stop or the model going away, whichever comes first.
class MicrophoneTestModel::Run {
public:
    // May be called more than once and from several threads. The flag stays set, so an end that
    // comes before the wait is not missed.
    void end() {
        {
            const std::lock_guard lock(mutex_);
            ended_ = true;
        }
        changed_.notify_all();
    }
    bool ended() const {
        const std::lock_guard lock(mutex_);
        return ended_;
    }
    void waitForEnd() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return ended_; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
};

// Refreshing and testing use weak_from_this(), which needs a shared owner; the passkey keeps
// construction on this path.
std::shared_ptr<MicrophoneTestModel> MicrophoneTestModel::make(Services services) {
    return std::make_shared<MicrophoneTestModel>(Passkey{}, std::move(services));
}

MicrophoneTestModel::MicrophoneTestModel(Passkey, Services services) : services_(std::move(services)) {
    if (!services_.mainThread) services_.mainThread = QtMainThread::shared();
    if (!services_.scheduler) services_.scheduler = Scheduler::system();
    if (!services_.listDevices) services_.listDevices = [] { return PulseDevices::devices(); };
}

MicrophoneTestModel::~MicrophoneTestModel() {
    // The pooled test still cancels its capture and removes its handler before the group lets
    // the model go; nothing reaches us.
    if (task_) task_->end();
}

// An RMS of 0.05 shows as 0.4, and 0.125 or more fills the meter.
float MicrophoneTestModel::meterLevel(float rms) {
    const float scaled = rms * 8;
    if (!(scaled > 0)) return 0;  // also a value that is not a number
    return std::min(scaled, 1.0f);
}

void MicrophoneTestModel::refresh(std::function<void()> done) {
    // If requests 1 and 2 overlap, only the answer to 2 is stored, even when 1 arrives last.
    const auto number = ++refreshes_;
    std::weak_ptr<MicrophoneTestModel> weak = weak_from_this();
    tasks_.postBlocking(
        [weak, number, list = services_.listDevices, main = services_.mainThread, done = std::move(done)]() mutable {
            auto devices = list();
            main->post([weak, number, devices = std::move(devices), done = std::move(done)]() mutable {
                const auto model = weak.lock();
                // A list asked for earlier than the newest one is older news.
                if (model && number == model->refreshes_) {
                    model->devices_ = std::move(devices);
                    model->observers_.notify();
                }
                // Runs also when the list was outdated or the model is gone, so a caller waiting
                // on it still hears back.
                if (done) done();
            });
        },
        "q.micdevices");
}

void MicrophoneTestModel::start(std::shared_ptr<AudioCapturing> capture, std::optional<std::string> inputDeviceUID) {
    // `task_` stays set after stop() until finished() runs, so a new test cannot begin while the
    // old one still holds its capture.
    if (task_ || !capture) return;
    const auto generation = generation_.begin();
    testing_ = true;
    receivedBuffer_ = false;
    inputLost_ = false;
    status_ = startingStatus;
    auto run = std::make_shared<Run>();
    task_ = run;
    observers_.notify();

    std::weak_ptr<MicrophoneTestModel> weak = weak_from_this();
    tasks_.postBlocking(
        [weak, run, generation, capture = std::move(capture), uid = std::move(inputDeviceUID),
         main = services_.mainThread, scheduler = services_.scheduler](std::stop_token stop) {
            // The model going away ends the test as its stop does.
            const std::stop_callback onStop(stop, [run] { run->end(); });
            auto report = [&](bool started, std::optional<std::string> why) {
                main->post([weak, started, why = std::move(why)] {
                    if (const auto model = weak.lock()) model->finished(started, why);
                });
            };
            // A test stopped while still queued never touches the capture. It reports all the
            // same, because finished() is what clears `task_`.
            if (run->ended()) {
                report(false, std::nullopt);
                return;
            }
            capture->setMeterHandler([weak, main, generation](float rms) {
                main->post([weak, generation, rms] {
                    if (const auto model = weak.lock()) model->received(generation, rms);
                });
            });
            // Input that stops (the sound server killed, the microphone pulled) ends the test at once.
            capture->setHealthHandler([weak, main, generation, run](CaptureHealth health) {
                if (health != CaptureHealth::interrupted) return;
                // Posted before the run ends, so it is queued ahead of finished(). The other way
                // round, finished() could invalidate the generation first and the loss would be
                // ignored.
                main->post([weak, generation] {
                    if (const auto model = weak.lock()) model->lost(generation);
                });
                run->end();
            });
            const bool started = capture->start(uid);
            std::optional<std::string> why;
            if (started) {
                // The five seconds count from a successful start, not from the button press. A
                // stop that came during the start makes the wait return at once.
                const auto limit = scheduler->schedule(testDuration, [run] { run->end(); });
                run->waitForEnd();
                limit.cancel();
                capture->cancel();
            } else if (const auto failure = capture->lastStartFailure();
                       failure == CaptureStartFailure::soundServerUnreachable ||
                       failure == CaptureStartFailure::soundServerNotAnswering) {
                // Only the two sound-server failures bring their own notice; other failures leave
                // `why` empty and end in `noInputStatus`.
                why = SttFailure::microphoneStart(*failure).notice();
            }
            // The handlers go before the report: once finished() has run, a new test may set its
            // own on the same capture, and clearing them later would silence it.
            capture->setHealthHandler({});
            capture->setMeterHandler({});
            report(started, std::move(why));
        },
        "q.mictest");
}

void MicrophoneTestModel::stop() {
    if (!task_) return;
    // Drops levels already queued, which would otherwise put the live line back over the stopping
    // one.
    generation_.invalidate();
    task_->end();
    status_ = stoppingStatus;
    observers_.notify();
}

void MicrophoneTestModel::resetStatus() {
    if (testing_) return;
    status_ = idleStatus;
    observers_.notify();
}

void MicrophoneTestModel::received(std::uint64_t generation, float rms) {
    // lost() leaves the generation valid, so the flag is what keeps a late buffer from showing the
    // input as live again.
    if (!generation_.accepts(generation) || inputLost_) return;
    receivedBuffer_ = true;
    level_ = meterLevel(rms);
    status_ = liveStatus;
    observers_.notify();
}

void MicrophoneTestModel::lost(std::uint64_t generation) {
    if (!generation_.accepts(generation)) return;
    inputLost_ = true;
    level_ = 0;
    status_ = lostStatus;
    observers_.notify();
}

void MicrophoneTestModel::finished(bool started, std::optional<std::string> why) {
    // No generation is checked here: start() refuses a second test until this call resets `task_`,
    // so the report can only belong to the current one.
    generation_.invalidate();
    testing_ = false;
    task_.reset();
    level_ = 0;
    // Lost input wins even if sound was heard before. A test that started but got no buffer has no
    // `why` and ends in `noInputStatus`.
    status_ = inputLost_                   ? lostStatus
              : started && receivedBuffer_ ? heardStatus
              : why                        ? *why
                                           : noInputStatus;
    observers_.notify();
}

}  // namespace quorlane
