/*
 * Stands in for speech engines and live sessions in tests, and gives those tests a way to stop
 * threads at known points. Code under test calls the engine, which counts the call and then runs a
 * script that the test has set; the live engine passes its work to such a scripted engine and
 * hands out a session that records its chunks. A script or a session's append can block on a
 * Rendezvous, so that a test waits for the arrival, looks at the state and then opens the gate.
 * Scripts have no lock of their own, so set them before other threads call in.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dictation/LivePartialTranscribing.hpp"

namespace quorlane::test {

// Spins (yielding) until `done` holds; fails the test after a generous bound instead of hanging.
inline bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "condition never came true";
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// A one-shot rendezvous: the code under test calls pass(), which tells the test it arrived and
// holds it until the test opens the gate.
class Rendezvous {
public:
    // The arrival is counted before the wait, and the wait gives up the lock, so the test can see
    // the arrival and call open() meanwhile. The gate has no way to close: once it is open, later
    // calls return at once.
    void pass() {
        std::unique_lock lock(mutex_);
        ++arrivals_;
        // Arrival waiters and held threads share this condition variable, so waking just one could
        // pick a thread whose predicate is still false.
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    // Arrivals add up over the object's life: with count 2 this returns after the second pass(),
    // even if the first caller has already left. There is no time limit.
    void waitForArrival(int count = 1) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return arrivals_ >= count; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrivals_ = 0;
    bool open_ = false;
};

// An engine whose every operation runs a script the test sets, and counts its calls.
class ScriptedEngine : public Transcribing {
public:
    explicit ScriptedEngine(SpeechToTextBackend backend = SpeechToTextBackend::whisper) : backend_(backend) {}

    std::function<bool(const ModelDownloadProgressReporter&)> onPrepare = [](const auto&) { return true; };
    // The default script captures this, which stays valid because the atomic counters make the
    // engine impossible to copy or move.
    std::function<std::expected<SpeechTranscriptResult, SpeechEngineError>(const CapturedAudio&, std::stop_token)>
        onTranscribe = [this](const CapturedAudio& audio, std::stop_token) {
            return std::expected<SpeechTranscriptResult, SpeechEngineError>(
                SpeechTranscriptResult{"heard", backend_, audio.duration, "base", "en"});
        };
    std::function<void()> onUnload = [] {};
    std::function<bool(const ModelDownloadProgressReporter&)> onFetch = [](const auto&) { return true; };
    SpeechEngineReadiness readinessAnswer{true, SpeechEngineReadiness::Assets::present, true, "engine detail"};

    std::atomic<int> prepareCalls{0};
    std::atomic<int> transcribeCalls{0};
    std::stop_token prepareStop;  // the token the last preparation got; read it from onPrepare
    std::atomic<int> unloadCalls{0};
    std::atomic<int> fetchCalls{0};

    SpeechToTextBackend backend() const override { return backend_; }
    bool prepare(std::stop_token stop) override { return prepare(ModelDownloadProgressReporter::discarding(), stop); }
    bool prepare(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) override {
        // Stored before the script runs, so onPrepare can read the token of its own call.
        prepareStop = stop;
        ++prepareCalls;
        return onPrepare(onProgress);
    }
    bool fetchModel(const ModelDownloadProgressReporter& onProgress, std::stop_token) override {
        ++fetchCalls;
        return onFetch(onProgress);
    }
    void unload() override {
        ++unloadCalls;
        onUnload();
    }
    SpeechEngineReadiness readiness() override { return readinessAnswer; }
    std::expected<std::string, SpeechEngineError> transcribe(const CapturedAudio&, std::stop_token) override {
        ADD_FAILURE() << "the wrapper must go through transcribeResult";
        return std::string();
    }
    std::expected<SpeechTranscriptResult, SpeechEngineError> transcribeResult(const CapturedAudio& audio,
                                                                              std::stop_token stop) override {
        ++transcribeCalls;
        return onTranscribe(audio, stop);
    }

protected:
    SpeechToTextBackend backend_;
};

// A live session that records what it is given; appends can be held at a gate.
class RecordingSession : public LivePartialTranscriptionSession {
public:
    std::shared_ptr<Rendezvous> appendGate;  // when set, every append passes it

    // The chunk is recorded first and the lock released before the gate, so while an append is
    // held the test can read appended(), and finish() or cancel() can still get through.
    void append(const CapturedAudioChunk& chunk) override {
        {
            std::lock_guard lock(mutex_);
            appended_.push_back(chunk);
        }
        if (appendGate) appendGate->pass();
    }
    void finish() override {
        std::lock_guard lock(mutex_);
        ++finishCalls_;
        changed_.notify_all();
    }
    void cancel() override {
        std::lock_guard lock(mutex_);
        ++cancelCalls_;
        changed_.notify_all();
    }

    std::vector<CapturedAudioChunk> appended() const {
        std::lock_guard lock(mutex_);
        return appended_;
    }
    int finishCalls() const {
        std::lock_guard lock(mutex_);
        return finishCalls_;
    }
    int cancelCalls() const {
        std::lock_guard lock(mutex_);
        return cancelCalls_;
    }
    // Either finish() or cancel() ends the wait, and a close that came earlier counts too, as the
    // counters are kept.
    void waitUntilClosed() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return finishCalls_ + cancelCalls_ > 0; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<CapturedAudioChunk> appended_;
    int finishCalls_ = 0;
    int cancelCalls_ = 0;
};

// A scripted engine that also offers live previews.
class ScriptedLiveEngine : public LivePartialTranscribing {
public:
    explicit ScriptedLiveEngine(SpeechToTextBackend backend = SpeechToTextBackend::nemotron) : inner_(backend) {}

    std::shared_ptr<RecordingSession> nextSession = std::make_shared<RecordingSession>();
    std::atomic<int> sessionsOpened{0};
    // Scripts and counters live in the inner engine; set and read them through this reference.
    ScriptedEngine& scripted() { return inner_; }

    SpeechToTextBackend backend() const override { return inner_.backend(); }
    bool prepare(std::stop_token stop) override { return inner_.prepare(stop); }
    bool prepare(const ModelDownloadProgressReporter& r, std::stop_token stop) override { return inner_.prepare(r, stop); }
    void unload() override { inner_.unload(); }
    SpeechEngineReadiness readiness() override { return inner_.readiness(); }
    std::expected<std::string, SpeechEngineError> transcribe(const CapturedAudio& a, std::stop_token s) override {
        return inner_.transcribe(a, s);
    }
    std::expected<SpeechTranscriptResult, SpeechEngineError> transcribeResult(const CapturedAudio& a,
                                                                              std::stop_token s) override {
        return inner_.transcribeResult(a, s);
    }
    // Each call returns the same session unless the test replaces nextSession in between, and the
    // handler is dropped, so no partial text is reported from here.
    std::shared_ptr<LivePartialTranscriptionSession> makeLivePartialSession(PartialHandler, std::stop_token) override {
        ++sessionsOpened;
        return nextSession;
    }

private:
    ScriptedEngine inner_;
};

}  // namespace quorlane::test
