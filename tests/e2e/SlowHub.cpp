/*
 * Serves downloads whose progress a test can watch. SlowHub answers a file request with a chunked
 * body that has no end, while SentFile times the pieces of a finite file. In both, a failed sink
 * write sets readerLeft.
 */
#include "e2e/SlowHub.hpp"

#include <string>
#include <thread>

namespace quorlane::e2e {

SlowHub::SlowHub() {
    // No repository listing: the download goes straight for the file.
    server.routes().Get("/api/.*", [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
    // httplib takes the first route that matches, so this catch-all has to come after the /api/
    // one.
    server.routes().Get(".*", [this](const httplib::Request&, httplib::Response& response) {
        asked = true;
        // The Hub vouches for every file it sends; this one never ends, so no body is ever checked.
        response.set_header("ETag", "\"" + std::string(64, '0') + "\"");
        response.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
            if (closing) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::string piece(16 * 1024, 'w');
            if (!sink.is_writable() || !sink.write(piece.data(), piece.size())) {
                readerLeft = true;
                return false;
            }
            return true;
        });
    });
    server.start();
}

// A provider ends its body at the next call after this. server is the last member, so it is
// destroyed first, while the flags its handlers read still exist.
SlowHub::~SlowHub() { closing = true; }

bool SentFile::write(std::size_t offset, std::size_t length, httplib::DataSink& sink) {
    if (!sink.write(bytes_.data() + offset, length)) {
        readerLeft = true;
        return false;
    }
    // Locked only after the write, so a slow reader does not hold up firstByteSent() or
    // lastByteSent().
    std::lock_guard lock(mutex_);
    if (!began_) began_ = Clock::now();
    if (offset + length == bytes_.size()) sent_ = Clock::now();
    return true;
}

std::optional<SentFile::Clock::time_point> SentFile::firstByteSent() {
    std::lock_guard lock(mutex_);
    return began_;
}

std::optional<SentFile::Clock::time_point> SentFile::lastByteSent() {
    std::lock_guard lock(mutex_);
    return sent_;
}

}  // namespace quorlane::e2e
