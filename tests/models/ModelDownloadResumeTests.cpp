#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/mount.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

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
using Discard = LiveModelFileDownloader::PartialDiscard;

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
    std::atomic<std::size_t> served{0};  // body bytes sent, over every request
    std::atomic<std::size_t> holdAt{0};  // while set, sending pauses at this byte of the file
    std::atomic<bool> closing{false};
    // How a 206 is mangled: the range it names starts elsewhere, or it ends early.
    std::atomic<bool> wrongRangeStart{false};
    std::atomic<std::size_t> shortPart{0};

    ~RangeHub() { closing = true; }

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
                response.set_header("Content-Range", "bytes " + std::to_string(self->wrongRangeStart ? 0 : start) + "-" +
                                                         std::to_string(self->body.size() - 1) + "/" +
                                                         std::to_string(self->body.size()));
            auto rest = std::make_shared<std::string>(self->body.substr(start));
            if (start > 0 && self->shortPart > 0) rest->resize(std::min(rest->size(), self->shortPart.load()));
            const std::size_t cut = self->cutAfter > start ? self->cutAfter - start : 0;
            auto sent = std::make_shared<std::size_t>(0);
            response.set_chunked_content_provider("application/octet-stream", [self, start, rest, cut, sent](std::size_t, httplib::DataSink& sink) {
                if (cut > 0 && *sent >= cut) return false;  // the line drops
                while (self->holdAt > 0 && start + *sent >= self->holdAt && !self->closing)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (self->closing) return false;
                const std::size_t piece = std::min<std::size_t>(16 * 1024, rest->size() - *sent);
                const std::size_t allowed = cut > 0 ? std::min(piece, cut - *sent) : piece;
                if (allowed == 0) {
                    sink.done();
                    return true;
                }
                const std::size_t held = self->holdAt;
                const std::size_t upTo = held > start + *sent ? std::min(allowed, held - start - *sent) : allowed;
                if (!sink.write(rest->data() + *sent, upTo)) return false;
                *sent += upTo;
                self->served += upTo;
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

// A stop (the application quitting, a take ended) is a cut like any other: the partial stays
// and the next download resumes it. The person's Cancel (`discardPartial`) leaves nothing, but
// never takes the partial from a download that holds it.
TEST_F(ModelDownloadResumeTest, AStopKeepsThePartialAndOnlyCancelRemovesIt) {
    hub.body = patterned(800'000, 4);
    hub.holdAt = 300'000;  // the stop comes while the rest waits
    hub.serve(server);
    server.start();
    std::stop_source stop;
    const ModelDownloadProgressReporter stopping{[&](const ModelDownloadProgress& progress) {
        if (progress.completedBytes.value_or(0) >= 200'000) stop.request_stop();
    }};
    const auto stopped = LiveModelFileDownloader::downloadVerified(
        {.baseURL = server.url(""), .repository = "org/repo", .fileName = "model.bin"}, destination, 0, transport,
        stopping, stop.get_token());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, Kind::cancelled);
    ASSERT_TRUE(fs::exists(partial()));
    const auto kept = fs::file_size(partial());
    EXPECT_GE(kept, 200'000u);
    EXPECT_TRUE(fs::exists(validator()));

    // Held by a download (here, a lock as a writer takes it): Cancel leaves it.
    {
        const int fd = ::open(partial().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(LiveModelFileDownloader::discardPartial(destination), Discard::held);
        ::close(fd);
    }
    EXPECT_TRUE(fs::exists(partial()));

    hub.holdAt = 0;
    const auto resumed = fetch();
    ASSERT_TRUE(resumed) << resumed.error().description();
    ASSERT_EQ(hub.asked.size(), 2u);
    EXPECT_EQ(hub.asked[1].first, "bytes=" + std::to_string(kept) + "-") << "no byte kept is asked for again";

    // Cut again, then cancelled by the person: nothing of it stays.
    hub.cutAfter = 300'000;
    fs::remove(destination);
    ASSERT_FALSE(fetch());
    ASSERT_TRUE(fs::exists(partial()));
    EXPECT_EQ(LiveModelFileDownloader::discardPartial(destination), Discard::removed);
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_FALSE(fs::exists(validator()));
    EXPECT_EQ(LiveModelFileDownloader::discardPartial(destination), Discard::removed) << "nothing left is nothing held";
}

// Two downloads of one file at once (two instances of the program, or two askers that do not
// share a transfer): the later one waits for the one that holds the partial, shows its progress,
// and takes the file it put in place. One body comes from the Hub. A waiting download that stops
// leaves the other's partial alone.
TEST_F(ModelDownloadResumeTest, ASecondDownloadOfOneFileWaitsAndTakesTheFinishedFile) {
    hub.body = patterned(1'200'000, 6);
    hub.holdAt = 600'000;
    hub.serve(server);
    server.start();

    auto first = std::async(std::launch::async, [&] { return fetch(); });
    const auto halfway = [&] {
        std::error_code error;
        return fs::exists(partial(), error) && fs::file_size(partial(), error) >= 600'000u;
    };
    for (int i = 0; i < 2000 && !halfway(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(halfway());

    // A waiter that stops: the partial is the other's.
    {
        std::stop_source stop;
        std::vector<ModelDownloadProgress> seen;
        auto waiter = std::async(std::launch::async, [&] { return fetch(&seen, stop.get_token()); });
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        stop.request_stop();
        const auto stopped = waiter.get();
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().kind, Kind::cancelled);
        ASSERT_FALSE(seen.empty()) << "the waiter showed the running download's progress";
        EXPECT_GE(seen.back().completedBytes.value_or(0), 600'000);
        EXPECT_EQ(seen.back().totalBytes, 1'200'000);
        EXPECT_TRUE(halfway());
    }

    std::vector<ModelDownloadProgress> seen;
    auto second = std::async(std::launch::async, [&] { return fetch(&seen); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    hub.holdAt = 0;
    const auto one = first.get();
    const auto two = second.get();
    ASSERT_TRUE(one) << one.error().description();
    ASSERT_TRUE(two) << two.error().description();
    EXPECT_EQ(two->sha256, digestOf(hub.body));
    EXPECT_EQ(two->bytes, 1'200'000);
    EXPECT_EQ(folder.read("models/model.gguf"), hub.body);
    EXPECT_EQ(hub.served.load(), hub.body.size()) << "one body served";
    EXPECT_EQ(hub.asked.size(), 1u);
    EXPECT_FALSE(fs::exists(partial()));
}

// One instance cancels while another waits on its partial: the Cancel, however quick, hands the
// partial over, and the waiter goes on from it with a Range: the body comes once.
TEST_F(ModelDownloadResumeTest, ACancelWhileAnotherWaitsHandsThePartialOver) {
    hub.body = patterned(1'200'000, 8);
    hub.holdAt = 600'000;
    hub.serve(server);
    server.start();

    std::stop_source cancel;
    auto first = std::async(std::launch::async, [&] { return fetch(nullptr, cancel.get_token()); });
    const auto halfway = [&] {
        std::error_code error;
        return fs::exists(partial(), error) && fs::file_size(partial(), error) >= 600'000u;
    };
    for (int i = 0; i < 2000 && !halfway(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(halfway());

    std::atomic<bool> waiting{false};
    const ModelDownloadProgressReporter waiterReports{[&](const ModelDownloadProgress& progress) {
        if (progress.phase == ModelDownloadProgress::Phase::downloading) waiting = true;
    }};
    auto second = std::async(std::launch::async, [&] {
        return LiveModelFileDownloader::downloadVerified(
            {.baseURL = server.url(""), .repository = "org/repo", .fileName = "model.bin"}, destination, 0, transport,
            waiterReports, {});
    });
    for (int i = 0; i < 2000 && !waiting; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(waiting) << "the second download waits on the first one's partial";

    cancel.request_stop();
    const auto cancelled = first.get();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, Kind::cancelled);
    // The Cancel's discard, retried as fast as it goes, never beats the waiter to the partial.
    auto discarded = Discard::held;
    for (int i = 0; i < 20000 && discarded == Discard::held; ++i) discarded = LiveModelFileDownloader::discardPartial(destination);
    EXPECT_EQ(discarded, Discard::handedOver);
    hub.holdAt = 0;

    const auto taken = second.get();
    ASSERT_TRUE(taken) << taken.error().description();
    EXPECT_EQ(taken->sha256, digestOf(hub.body));
    EXPECT_EQ(folder.read("models/model.gguf"), hub.body);
    ASSERT_EQ(hub.asked.size(), 2u);
    EXPECT_TRUE(hub.asked[1].first.starts_with("bytes=")) << "the waiter resumed the handed-over partial";
    EXPECT_LT(hub.served.load(), hub.body.size() + 100'000) << "the body came about once";
}

// A 206 that is not the part asked for says so, and the partial stays for the next try; a part
// that ends before the file does is a cut, resumed next time.
TEST_F(ModelDownloadResumeTest, AWrongOrShortPartIsNamedAndKeepsThePartial) {
    hub.body = patterned(900'000, 7);
    hub.cutAfter = 300'000;
    hub.serve(server);
    server.start();
    ASSERT_FALSE(fetch());
    ASSERT_EQ(fs::file_size(partial()), 300'000u);
    hub.cutAfter = 0;

    hub.wrongRangeStart = true;
    const auto wrong = fetch();
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, Kind::wrongRange);
    EXPECT_EQ(wrong.error().description(),
              "The Hub answered a request for the model file from byte 300000 with the part from byte 0");
    EXPECT_EQ(ModelDownloadFailure::of(wrong.error()).reason(),
              "the Hub sent a different part of the model file than the one asked for — try again; if a proxy or "
              "mirror stands between you and the Hub, try without it");
    EXPECT_EQ(fs::file_size(partial()), 300'000u);
    hub.wrongRangeStart = false;

    hub.shortPart = 200'000;
    const auto cut = fetch();
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, Kind::cutShort) << cut.error().description();
    EXPECT_EQ(ModelDownloadFailure::of(cut.error()).reason(), "the connection was cut — try again");
    EXPECT_EQ(fs::file_size(partial()), 500'000u);
    hub.shortPart = 0;

    const auto whole = fetch();
    ASSERT_TRUE(whole) << whole.error().description();
    EXPECT_EQ(folder.read("models/model.gguf"), hub.body);
}

// A disk that fills mid-download is a cut: what arrived stays with its validator, the person is
// asked for the room the rest needs (with the records written beside it), and once that much is
// freed the download resumes and finishes. Needs a small file system of its own (root may mount
// one); skipped where mounting is not allowed.
TEST_F(ModelDownloadResumeTest, AFullDiskKeepsThePartialAndAsksForWhatTheRestNeeds) {
    test::TempDir mountPoint;
    if (::mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, "size=1200k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint.path()};
    hub.body = patterned(1'000'000, 8);
    hub.serve(server);
    server.start();
    const fs::path target = mountPoint.path() / "models" / "model.gguf";
    fs::create_directories(target.parent_path());
    // Most of the room taken by the person's other files.
    std::ofstream(mountPoint.path() / "ballast.bin") << std::string(600'000, 'b');

    const auto full = LiveModelFileDownloader::downloadVerified(
        {.baseURL = server.url(""), .repository = "org/repo", .fileName = "model.bin"}, target, 0, transport, {});
    ASSERT_FALSE(full);
    const auto failure = ModelDownloadFailure::of(full.error());
    ASSERT_EQ(failure.kind, ModelDownloadFailure::Kind::diskFull) << full.error().description();
    const fs::path kept = target.parent_path() / ".model.gguf.incomplete";
    ASSERT_TRUE(fs::exists(kept));
    EXPECT_TRUE(fs::exists(target.parent_path() / ".model.gguf.resume"));
    const auto have = static_cast<std::int64_t>(fs::file_size(kept));
    EXPECT_GT(have, 0);
    EXPECT_GE(failure.bytesToFree, 1'000'000 - have + ModelDownloadFailure::recordFilesBytes);
    EXPECT_NE(failure.reason().find("the disk is full — free "), std::string::npos) << failure.reason();

    // The person frees what was asked for, no more.
    const auto ballast = static_cast<std::int64_t>(fs::file_size(mountPoint.path() / "ballast.bin"));
    fs::resize_file(mountPoint.path() / "ballast.bin", static_cast<std::uintmax_t>(std::max<std::int64_t>(0, ballast - failure.bytesToFree)));
    const auto resumed = LiveModelFileDownloader::downloadVerified(
        {.baseURL = server.url(""), .repository = "org/repo", .fileName = "model.bin"}, target, 0, transport, {});
    ASSERT_TRUE(resumed) << resumed.error().description();
    EXPECT_EQ(hub.asked.back().first, "bytes=" + std::to_string(have) + "-") << "no byte kept is asked for again";
    EXPECT_EQ(mountPoint.read("models/model.gguf"), hub.body);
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
