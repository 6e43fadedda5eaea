/*
 * Serves one in-memory body over local HTTP, through a listing route and a download route that can
 * start part way in. The constructor derives the digest, registers both routes and only then
 * starts the server, so no request comes before its route exists. A download records its Range
 * header, settles a start offset and streams from there, pausing at holdAt. Test and server
 * threads share the atomics and, under mutex_, ranges_.
 */
#include "e2e/ResumingHub.hpp"

#include <chrono>
#include <memory>
#include <thread>

#include "models/Sha256.hpp"

namespace quorlane::e2e {

namespace {

std::string resumingHubDigest(const std::string& bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.finishHex();
}

}  // namespace

// etag_ is built from body_, since the parameter is already moved from; this relies on body_ being
// declared before etag_.
ResumingHub::ResumingHub(std::string body) : body_(std::move(body)), etag_("\"" + resumingHubDigest(body_) + "\"") {
    const std::string digest = resumingHubDigest(body_);
    const std::string listing = R"([{"type":"file","path":")" + std::string(fileName) + R"(","size":)" +
                                std::to_string(body_.size()) + R"(,"lfs":{"oid":")" + digest + R"(","size":)" +
                                std::to_string(body_.size()) + "}}]";
    server_.routes().Get(std::string("/api/models") + repository + "/tree/main",
                         [listing](const httplib::Request&, httplib::Response& response) {
                             response.set_content(listing, "application/json");
                         });
    server_.routes().Get(std::string(repository) + "/resolve/main/" + fileName,
                         [this](const httplib::Request& request, httplib::Response& response) {
                             const std::string range = request.get_header_value("Range");
                             {
                                 std::lock_guard lock(mutex_);
                                 ranges_.push_back(range);
                             }
                             std::size_t start = 0;
                             // A Range without the matching quoted ETag leaves start at 0, so the
                             // whole body goes out. For "bytes=400-", stoul stops at the dash and
                             // gives 400.
                             if (range.starts_with("bytes=") && request.get_header_value("If-Range") == etag_)
                                 start = std::stoul(range.substr(6));
                             response.set_header("ETag", etag_);
                             if (start > 0) {
                                 response.status = 206;
                                 // The last position is inclusive: a 1000-byte body resumed at 400
                                 // gives "bytes 400-999/1000".
                                 response.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                                          std::to_string(body_.size() - 1) + "/" +
                                                                          std::to_string(body_.size()));
                             }
                             // Shared because the provider runs after this handler has returned
                             // and needs the position to outlive it.
                             auto sent = std::make_shared<std::size_t>(start);
                             response.set_chunked_content_provider(
                                 "application/octet-stream", [this, sent](std::size_t, httplib::DataSink& sink) {
                                     // holdAt is a position in the body, not a count for this
                                     // response; closing_ also ends the wait.
                                     while (holdAt > 0 && *sent >= holdAt && !closing_)
                                         std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                     if (closing_) return false;
                                     if (*sent >= body_.size()) {
                                         sink.done();
                                         return true;
                                     }
                                     std::size_t piece = std::min<std::size_t>(32 * 1024, body_.size() - *sent);
                                     // Ends the piece exactly at the hold: at 98304 with holdAt
                                     // 100000, 1696 bytes go out. One read of holdAt keeps the
                                     // subtraction from wrapping if a test changes it meanwhile.
                                     if (const std::size_t held = holdAt; held > *sent) piece = std::min(piece, held - *sent);
                                     // Paced, so a person (and a test) sees the progress move.
                                     std::this_thread::sleep_for(std::chrono::milliseconds(4));
                                     if (!sink.write(body_.data() + *sent, piece)) return false;
                                     *sent += piece;
                                     served += piece;
                                     return true;
                                 });
                         });
    server_.start();
}

// Set before the members go: server_ is declared last and so destroyed first, while a provider may
// still be waiting.
ResumingHub::~ResumingHub() { closing_ = true; }

std::vector<std::string> ResumingHub::ranges() {
    std::lock_guard lock(mutex_);
    return ranges_;
}

}  // namespace quorlane::e2e
