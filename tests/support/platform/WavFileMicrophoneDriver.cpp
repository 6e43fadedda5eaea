/*
 * Plays a decoded WAV clip through the microphone driver interface from a worker thread. open
 * decodes the file and hands its samples to the constructor, start launches the thread that cuts
 * them into blocks for the callback, and stop or the destructor ends and joins it. The worker
 * reads the samples and options without a lock, which works because those members are const.
 */
#include "support/platform/WavFileMicrophoneDriver.hpp"

#include <algorithm>
#include <chrono>

#include "base/ThreadName.hpp"
#include "dictation/WavAudioFile.hpp"

namespace quorlane {

std::expected<std::unique_ptr<MicrophoneCaptureDriver>, std::string> WavFileMicrophoneDriver::open(
    const std::filesystem::path& file, Options options) {
    auto clip = WavAudioFile::read(file);
    if (!clip) return std::unexpected(clip.error());
    return std::make_unique<WavFileMicrophoneDriver>(std::move(clip->samples), clip->sampleRate, options);
}

WavFileMicrophoneDriver::WavFileMicrophoneDriver(std::vector<float> samples, double sampleRate, Options options)
    : samples_(std::move(samples)), sampleRate_(sampleRate), options_(options) {}

WavFileMicrophoneDriver::~WavFileMicrophoneDriver() { stop(); }

CaptureAudioFormat WavFileMicrophoneDriver::format() const {
    return CaptureAudioFormat(sampleRate_, 1, 32, true, std::string("WAV file"));
}

std::expected<void, std::string> WavFileMicrophoneDriver::start(BufferCallback onBuffer) {
    // A worker that has run off the end of the clip is still joinable, so a restart needs stop
    // first.
    if (thread_.joinable()) return std::unexpected(std::string("already started"));
    thread_ = std::jthread([this, onBuffer = std::move(onBuffer)](std::stop_token stop) {
        setCurrentThreadName("q.wav-mic");
        // At 44100 Hz this gives 441 samples; at 22050 Hz the cast drops the half and gives 220.
        // The floor of one keeps the loop advancing at very low rates.
        const auto block = static_cast<std::size_t>(std::max(1.0, sampleRate_ / 100));
        std::vector<float> silence(block, 0.0f);
        const auto began = std::chrono::steady_clock::now();
        std::size_t delivered = 0;
        while (!stop.stop_requested()) {
            std::span<const float> samples;
            if (delivered < samples_.size()) {
                samples = std::span<const float>(samples_).subspan(delivered, std::min(block, samples_.size() - delivered));
            } else if (options_.silenceAfterEnd) {
                samples = silence;
            } else {
                break;
            }
            MicrophoneBuffer buffer;
            buffer.floatSamples = samples;
            buffer.frameLength = static_cast<std::uint32_t>(samples.size());
            buffer.channelCount = 1;
            buffer.sampleRate = sampleRate_;
            onBuffer(buffer);
            // Silence counts too, so pacing carries on unchanged past the end of the clip.
            delivered += samples.size();
            if (options_.speed > 0) {
                // Each deadline is measured from the start, so oversleeping on one block does not
                // add up. At 16000 Hz and speed 2, 1600 delivered samples are due after 50 ms.
                const auto due = began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(static_cast<double>(delivered) / sampleRate_ /
                                                                           options_.speed));
                std::this_thread::sleep_until(due);
            } else if (delivered >= samples_.size()) {
                // Idle silence as fast as possible would flood the take.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    });
    return {};
}

void WavFileMicrophoneDriver::stop() {
    if (!thread_.joinable()) return;
    // The worker's sleep does not watch the stop token, so the join may have to wait out the
    // current block.
    thread_.request_stop();
    thread_.join();
}

}  // namespace quorlane
