#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "support/LocalHTTPServer.hpp"

namespace quorlane::e2e {

// A Hub without a repository listing that sends any file it is asked for (with a digest in its
// ETag, as the Hub gives) 16 kB every tenth of a second and never ends it, so a download runs for
// as long as a test looks at it; it notices when the reader goes away.
struct SlowHub {
    std::atomic<bool> asked{false};
    std::atomic<bool> readerLeft{false};
    std::atomic<bool> closing{false};
    test::LocalHTTPServer server;

    SlowHub();
    ~SlowHub();
    SlowHub(const SlowHub&) = delete;
    SlowHub& operator=(const SlowHub&) = delete;
};

// A file a test Hub sends piece by piece: when its first and last bytes went out, and whether the
// reader went away before the end.
class SentFile {
public:
    using Clock = std::chrono::steady_clock;

    explicit SentFile(std::string bytes) : bytes_(std::move(bytes)) {}
    SentFile(const SentFile&) = delete;
    SentFile& operator=(const SentFile&) = delete;

    const std::string& bytes() const { return bytes_; }
    // Writes the `length` bytes at `offset` to `sink`; false when the reader has gone.
    bool write(std::size_t offset, std::size_t length, httplib::DataSink& sink);
    std::optional<Clock::time_point> firstByteSent();
    std::optional<Clock::time_point> lastByteSent();

    std::atomic<bool> readerLeft{false};

private:
    const std::string bytes_;
    std::mutex mutex_;
    std::optional<Clock::time_point> began_;
    std::optional<Clock::time_point> sent_;
};

}  // namespace quorlane::e2e
