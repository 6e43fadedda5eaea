#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace quorlane {

// A running stream of the system's mixed output, reporting the RMS of every block.
class AudioActivityStream {
public:
    virtual ~AudioActivityStream() = default;
    // Stops delivering samples and releases the capture; no callback runs once it returns.
    [[nodiscard]] virtual std::expected<void, std::string> stop() = 0;
};

// Starts a stream (blocking, off the caller's thread): `onSample` gets each block's RMS, `onStop`
// the reason when the stream ends by itself. Both may run on any thread.
using AudioActivityStreamFactory = std::function<std::expected<std::unique_ptr<AudioActivityStream>, std::string>(
    std::function<void(double rms)> onSample, std::function<void(std::string message)> onStop)>;

}  // namespace quorlane
