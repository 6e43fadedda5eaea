#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>

#include "models/LiveModelFileDownloader.hpp"
#include "models/ModelDownloadFailure.hpp"
#include "models/Sha256.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace models_ModelDownloadResumeTests {

namespace fs = std::filesystem;
using Kind = LiveModelFileDownloadError::Kind;

std::string digestOf(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.finishHex();
}

std::string patterned(std::size_t size, int seed) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed)) % 251);
    return out;
}

// A stand-in Hub for one file "org/repo/model.bin" that honours "Range" with "If-Range" as a
// real store does: the rest of the file while the ETag matches, the whole file otherwise. It can
// cut the connection after a share of the body, and it remembers what each request asked for.
struct RangeHub {
    std::mutex mutex;
    std::string body;
    bool listed = true;
    std::size_t cutAfter = 0;  // 0: the whole body
    std::vector<std::pair<std::string, std::string>> asked;  // Range, If-Range of each file request

    std::string etag() const { return "\"" + digestOf(body) + "\""; }

    void serve(test::LocalHTTPServer& server) {
        auto* self = this;
        server.routes().Get("/api/models/org/repo/tree/main", [self](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(self->mutex);
            if (!self->listed) {
                response.status = 404;
                return;
            }
            response.set_content(R"([{"type":"file","path":"model.bin","size":)" + std::to_string(self->body.size()) +
                                     R"(,"lfs":{"oid":")" + digestOf(self->body) + R"(","size":)" +
                                     std::to_string(self->body.size()) + "}}]",
                                 "application/json");
        });
        server.routes().Get("/org/repo/resolve/main/model.bin", [self](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(self->mutex);
            const std::string range = request.get_header_value("Range");
            const std::string ifRange = request.get_header_value("If-Range");
            self->asked.emplace_back(range, ifRange);
            std::size_t start = 0;
            if (range.starts_with("bytes=") && ifRange == self->etag()) start = std::stoul(range.substr(6));
            response.status = start > 0 ? 206 : 200;
            response.set_header("ETag", self->etag());
            if (start > 0)
                response.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                         std::to_string(self->body.size() - 1) + "/" +
                                                         std::to_string(self->body.size()));
            auto rest = std::make_shared<std::string>(self->body.substr(start));
            const std::size_t cut = self->cutAfter > start ? self->cutAfter - start : 0;
            auto sent = std::make_shared<std::size_t>(0);
            response.set_chunked_content_provider("application/octet-stream", [rest, cut, sent](std::size_t, httplib::DataSink& sink) {
                if (cut > 0 && *sent >= cut) return false;  // the line drops
                const std::size_t piece = std::min<std::size_t>(64 * 1024, rest->size() - *sent);
                const std::size_t allowed = cut > 0 ? std::min(piece, cut - *sent) : piece;
                if (allowed == 0) {
                    sink.done();
                    return true;
                }
                sink.write(rest->data() + *sent, allowed);
                *sent += allowed;
                return true;
            });
        });
    }
};

class ModelDownloadResumeTest : public ::testing::Test {
protected:
    std::expected<LiveModelFileDownloader::VerifiedFile, LiveModelFileDownloadError> fetch(
        std::vector<ModelDownloadProgress>* seen = nullptr, std::stop_token stop = {}) {
        const ModelDownloadProgressReporter reporter{[seen](const ModelDownloadProgress& progress) {
            if (seen != nullptr && progress.phase == ModelDownloadProgress::Phase::downloading) seen->push_back(progress);
        }};
        return LiveModelFileDownloader::downloadVerified(
            {.baseURL = server.url(""), .repository = "org/repo", .fileName = "model.bin"}, destination, 0, transport,
            reporter, stop);
    }
    fs::path partial() const { return destination.parent_path() / ".model.gguf.incomplete"; }
    fs::path validator() const { return destination.parent_path() / ".model.gguf.resume"; }

    test::TempDir folder;
    fs::path destination = folder.path() / "models" / "model.gguf";
    CurlHTTPTransport transport;
    RangeHub hub;
    test::LocalHTTPServer server;
};

// The line drops at 60 %: the partial stays with its validator, the next download asks only for
// the rest ("Range" with "If-Range"), counts on from 60 % and keeps the file only when the whole
// of it has the Hub's digest.
TEST_F(ModelDownloadResumeTest, ACutAtSixtyPercentResumesWithRangeAndIsVerifiedWhole) {
    hub.body = patterned(1'000'000, 1);
    hub.cutAfter = 600'000;
    hub.serve(server);
    server.start();

    const auto cut = fetch();
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, Kind::transport) << cut.error().description();
    EXPECT_EQ(ModelDownloadFailure::of(cut.error()).kind, ModelDownloadFailure::Kind::connectionCut);
    ASSERT_TRUE(fs::exists(partial()));
    EXPECT_EQ(fs::file_size(partial()), 600'000u);
    EXPECT_TRUE(fs::exists(validator()));
    EXPECT_FALSE(fs::exists(destination));

    hub.cutAfter = 0;
    std::vector<ModelDownloadProgress> seen;
    const auto resumed = fetch(&seen);
    ASSERT_TRUE(resumed) << resumed.error().description();
    EXPECT_EQ(folder.read("models/model.gguf"), hub.body);
    EXPECT_EQ(resumed->bytes, 1'000'000);
    EXPECT_EQ(resumed->sha256, digestOf(hub.body));
    ASSERT_EQ(hub.asked.size(), 2u);
    EXPECT_EQ(hub.asked[0], (std::pair<std::string, std::string>{"", ""}));
    EXPECT_EQ(hub.asked[1], (std::pair<std::string, std::string>{"bytes=600000-", hub.etag()}));
    ASSERT_FALSE(seen.empty());
    EXPECT_GT(seen.front().completedBytes.value_or(0), 600'000) << "counted on from where it stood";
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_FALSE(fs::exists(validator()));
}

// The Hub's file changed between the cut and the next download: with a listing its new digest
// shows it before asking (no "Range" at all); without one the store answers the whole file to
// the old "If-Range". Either way the download starts over and keeps the new file.
TEST_F(ModelDownloadResumeTest, AFileChangedOnTheHubStartsOver) {
    hub.serve(server);
    server.start();
    for (const bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "listed" : "unlisted");
        {
            std::lock_guard lock(hub.mutex);
            hub.listed = listed;
            hub.body = patterned(500'000, 2);
            hub.cutAfter = 300'000;
            hub.asked.clear();
        }
        fs::remove(destination);
        ASSERT_FALSE(fetch());
        ASSERT_EQ(fs::file_size(partial()), 300'000u);
        {
            std::lock_guard lock(hub.mutex);
            hub.body = patterned(500'000, 3);
            hub.cutAfter = 0;
        }
        const auto again = fetch();
        ASSERT_TRUE(again) << again.error().description();
        EXPECT_EQ(folder.read("models/model.gguf"), hub.body);
        ASSERT_EQ(hub.asked.size(), 2u);
        EXPECT_EQ(hub.asked[1].first, listed ? "" : "bytes=300000-");
        EXPECT_FALSE(fs::exists(partial()));
    }
}

// The person's Cancel leaves nothing, not even the partial an earlier cut kept.
TEST_F(ModelDownloadResumeTest, CancelRemovesThePartial) {
    hub.body = patterned(800'000, 4);
    hub.cutAfter = 200'000;
    hub.serve(server);
    server.start();
    ASSERT_FALSE(fetch());
    ASSERT_TRUE(fs::exists(partial()));

    hub.cutAfter = 0;
    std::stop_source cancel;
    std::vector<ModelDownloadProgress> seen;
    const ModelDownloadProgressReporter stopping{[&](const ModelDownloadProgress& progress) {
        if (progress.phase == ModelDownloadProgress::Phase::downloading) cancel.request_stop();
    }};
    const auto cancelled = LiveModelFileDownloader::downloadVerified(
        {.baseURL = server.url(""), .repository = "org/repo", .fileName = "model.bin"}, destination, 0, transport,
        stopping, cancel.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, Kind::cancelled);
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_FALSE(fs::exists(validator()));
    EXPECT_FALSE(fs::exists(destination));
}

// A listing that announces more bytes than the Hub sends: the reply ends whole and short, so
// trying again gives the same; the person reads that the Hub's file does not match its listing.
TEST_F(ModelDownloadResumeTest, AListingLargerThanTheFileSaysSo) {
    const std::string body = patterned(300'000, 5);
    // Both files are listed one byte longer than they are; one reply announces its length, the
    // other ends its chunks early.
    server.routes().Get("/api/models/org/repo/tree/main", [size = body.size() + 1, digest = digestOf(body)](
                                                              const httplib::Request&, httplib::Response& response) {
        std::string entries;
        for (const char* name : {"announced.bin", "chunked.bin"})
            entries += std::string(entries.empty() ? "" : ",") + R"({"type":"file","path":")" + name + R"(","size":)" +
                       std::to_string(size) + R"(,"lfs":{"oid":")" + digest + R"(","size":)" + std::to_string(size) + "}}";
        response.set_content("[" + entries + "]", "application/json");
    });
    server.routes().Get("/org/repo/resolve/main/announced.bin", [body](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/octet-stream");
    });
    server.routes().Get("/org/repo/resolve/main/chunked.bin", [body](const httplib::Request&, httplib::Response& response) {
        auto copy = std::make_shared<std::string>(body);
        response.set_chunked_content_provider("application/octet-stream", [copy](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= copy->size()) sink.done();
            else sink.write(copy->data(), copy->size());
            return true;
        });
    });
    server.start();
    for (const char* name : {"announced.bin", "chunked.bin"}) {
        SCOPED_TRACE(name);
        const auto result = LiveModelFileDownloader::downloadVerified(
            {.baseURL = server.url(""), .repository = "org/repo", .fileName = name}, destination, 0, transport, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, Kind::shorterThanListed) << result.error().description();
        EXPECT_EQ(ModelDownloadFailure::of(result.error()).reason(),
                  "the Hub's model file does not match its listing, so it was not kept — trying again will not help until "
                  "the Hub corrects it; if a proxy or mirror stands between you and the Hub, try without it");
        EXPECT_FALSE(fs::exists(partial()));
        EXPECT_FALSE(fs::exists(destination));
    }
}

}  // namespace models_ModelDownloadResumeTests
}  // namespace quorlane
