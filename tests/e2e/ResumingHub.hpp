#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "support/LocalHTTPServer.hpp"

namespace quorlane::e2e {

// The Hub of the Nemotron repository as a real store behaves: a listing with the file's size and
// digest, "Range" honoured while "If-Range" names the file's ETag. Sending pauses at `holdAt`
// (while it is not 0), so a test can act at a given point of a download; it counts every body byte
// it sends, and what each request for the file asked for.
class ResumingHub {
public:
    static constexpr const char* repository = "/nvidia/nemotron-speech-streaming-en-0.6b";
    static constexpr const char* fileName = "nemotron-speech-streaming-en-0.6b.q8_0.gguf";

    explicit ResumingHub(std::string body);
    ~ResumingHub();
    ResumingHub(const ResumingHub&) = delete;
    ResumingHub& operator=(const ResumingHub&) = delete;

    std::string url() const { return server_.url(""); }
    const std::string& body() const { return body_; }
    // The "Range" of each request for the file, "" for the whole.
    std::vector<std::string> ranges();

    std::atomic<std::size_t> holdAt{0};
    std::atomic<std::size_t> served{0};

private:
    const std::string body_;
    const std::string etag_;
    std::mutex mutex_;
    std::vector<std::string> ranges_;
    std::atomic<bool> closing_{false};
    test::LocalHTTPServer server_;
};

}  // namespace quorlane::e2e
