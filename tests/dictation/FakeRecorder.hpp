#pragma once

#include <cmath>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "dictation/AudioCapturing.hpp"

namespace quorlane::test {

// A recorder without a device. It keeps a log of the calls that change it, delivers buffers the
// way the real recorder does (handlers called outside its lock), and lets a test hold start() or
// stopAndFinalize() at a point of its choosing through hooks.
class FakeRecorder final : public AudioCapturing {
public:
    using AudioCapturing::start;

    // Set before any thread calls in; run without the recorder's lock.
    std::function<void()> onStart;
    std::function<void()> onStop;
    std::function<void()> onSetLevel;
    // How the sound server is waited for before a start; none: it answers at once.
    std::function<void(std::stop_token)> onAwaitSoundServer;
    bool startResult = true;
    std::optional<CaptureStartFailure> startFailure;  // what a refused start answers
    std::optional<CaptureStartFailure> interruption;  // why the capture was interrupted, as told
    std::optional<CapturedAudio> clip = CapturedAudio({0.1f, 0.2f}, CapturedAudio::canonicalSampleRate);
    double missingSeconds = 0;  // what a stopped capture says its stream did not deliver

    bool start() override { return start(std::nullopt); }

    bool start(const std::optional<std::string>& inputDeviceUID) override {
        note("start" + (inputDeviceUID ? "(" + *inputDeviceUID + ")" : std::string()));
        if (onStart) onStart();
        std::lock_guard guard(mutex_);
        if (capturing_ || !startResult) return false;
        capturing_ = true;
        firstBufferFired_ = false;
        return true;
    }

    void awaitSoundServer(const std::optional<std::string>&, std::stop_token stop) override {
        if (onAwaitSoundServer) onAwaitSoundServer(std::move(stop));
    }

    std::optional<CapturedAudio> stopAndFinalize() override {
        note("stop");
        if (onStop) onStop();
        std::lock_guard guard(mutex_);
        const bool was = std::exchange(capturing_, false);
        return was ? clip : std::nullopt;
    }

    void cancel() override {
        note("cancel");
        std::lock_guard guard(mutex_);
        capturing_ = false;
    }

    std::optional<CaptureAudioFormat> lastFormat() const override {
        return CaptureAudioFormat(48000, 1, 32, true, "Fake Mic");
    }

    std::optional<CaptureStartFailure> lastInterruption() const override { return interruption; }
    double lastMissingSeconds() const override { return missingSeconds; }

    std::optional<CaptureStartFailure> lastStartFailure() const override {
        std::lock_guard guard(mutex_);
        return startResult ? std::nullopt : startFailure;
    }

    void setLevelHandler(LevelHandler h) override {
        if (onSetLevel) onSetLevel();
        set("level", h, [&] { handlers_.level = std::move(h); });
    }
    void setMeterHandler(MeterHandler h) override {
        set("meter", h, [&] { handlers_.meter = std::move(h); });
    }
    void setSampleHandler(SampleHandler h) override {
        set("sample", h, [&] { handlers_.sample = std::move(h); });
    }
    void setOnFirstBuffer(FirstBufferHandler h) override {
        set("firstBuffer", h, [&] { handlers_.firstBuffer = std::move(h); });
    }
    void setHealthHandler(HealthHandler h) override {
        set("health", h, [&] { handlers_.health = std::move(h); });
    }

    bool isCapturing() const override {
        std::lock_guard guard(mutex_);
        return capturing_;
    }

    // One usable buffer: first-buffer and `listening` once per capture, then meter, level, sample.
    void deliver(const std::vector<float>& samples, double rate = 48000) {
        Handlers h;
        bool first = false;
        {
            std::lock_guard guard(mutex_);
            if (!capturing_) return;
            h = handlers_;
            first = !std::exchange(firstBufferFired_, true);
        }
        float sum = 0;
        for (float s : samples) sum += s * s;
        const float rms = samples.empty() ? 0.0f : std::sqrt(sum / static_cast<float>(samples.size()));
        if (first) {
            if (h.firstBuffer) h.firstBuffer();
            if (h.health) h.health(CaptureHealth::listening);
        }
        if (h.meter) h.meter(rms);
        if (h.level) h.level(rms);
        if (h.sample) h.sample(CapturedAudioChunk{samples, rate});
    }

    void reportHealth(CaptureHealth health) {
        HealthHandler h;
        {
            std::lock_guard guard(mutex_);
            h = handlers_.health;
        }
        if (h) h(health);
    }

    // How many of the five handlers are installed now.
    int installedHandlers() const {
        std::lock_guard guard(mutex_);
        return (handlers_.level ? 1 : 0) + (handlers_.meter ? 1 : 0) + (handlers_.sample ? 1 : 0) +
               (handlers_.firstBuffer ? 1 : 0) + (handlers_.health ? 1 : 0);
    }

    // The calls so far, such as "start", "level+", "level-", "cancel".
    std::vector<std::string> calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    void clearCalls() {
        std::lock_guard guard(mutex_);
        calls_.clear();
    }

private:
    struct Handlers {
        LevelHandler level;
        MeterHandler meter;
        SampleHandler sample;
        FirstBufferHandler firstBuffer;
        HealthHandler health;
    };

    void note(std::string call) {
        std::lock_guard guard(mutex_);
        calls_.push_back(std::move(call));
    }

    template <class H, class Store>
    void set(const char* name, const H& handler, Store&& store) {
        std::lock_guard guard(mutex_);
        calls_.push_back(std::string(name) + (handler ? "+" : "-"));
        store();
    }

    mutable std::mutex mutex_;
    bool capturing_ = false;
    bool firstBufferFired_ = false;
    Handlers handlers_;
    std::vector<std::string> calls_;
};

}  // namespace quorlane::test
