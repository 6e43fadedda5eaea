/*
 * Runs the downloader end to end against an HTTP server on the local machine and checks what it
 * returns, what it reports and what it leaves on disk. A fixture holds the destination path, a
 * transport, a server and a gate; handlers can send a first piece and then wait on the gate, so a
 * test can inspect, cancel or overlap a transfer at a known point. Routes are registered before
 * the server starts, and its URLs are used after that. The Hub tests add a listing or an ETag
 * whose SHA-256 decides whether the file is kept. A few tests need no server and check the digest
 * and the parsing of listings and Link headers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "models/HuggingFaceFileListing.hpp"
#include "models/LiveModelFileDownloader.hpp"
#include "models/ModelDownloadFailure.hpp"
#include "models/Sha256.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/ManualClock.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace models_LiveModelFileDownloaderTests {

namespace fs = std::filesystem;
using test::Gate;
using Kind = LiveModelFileDownloadError::Kind;

// The reports one download made.
struct Reports {
    // Guards `all`: several tests run the download on another thread and read the reports from the
    // test's own thread.
    std::mutex mutex;
    std::vector<ModelDownloadProgress> all;
    // Opened on each report, so a wait on it returns once the first report has been stored.
    Gate first;

    // The returned callback holds a plain pointer to this object, so the Reports must outlive the
    // download it is given to.
    ModelDownloadProgressReporter reporter() {
        return {[this](const ModelDownloadProgress& progress) {
            {
                std::lock_guard lock(mutex);
                all.push_back(progress);
            }
            // Opened after the push and outside the lock, so a test woken here finds at least one
            // report and does not have to wait for the mutex.
            first.open();
        }};
    }
    // Returns a copy made under the lock, so the caller can walk through it while the download
    // goes on adding reports.
    std::vector<ModelDownloadProgress> taken() {
        std::lock_guard lock(mutex);
        return all;
    }
};

// Names of the temporary files in the folder, in whatever order the directory gives them. The
// folder must exist, because the iterator throws on a missing one; that is why a test whose
// download may not have created it checks first.
std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        if (name.ends_with(".incomplete") || name.ends_with(".partial")) names.push_back(name);
    }
    return names;
}

// A body sent in pieces without a length, the server pausing after the first piece until released.
void chunked(httplib::Response& response, std::vector<std::string> pieces, Gate* pauseAfterFirst = nullptr) {
    // The call counter lives on the heap because the provider is stored and called again for each
    // piece; copies of the lambda then share one count.
    auto step = std::make_shared<std::size_t>(0);
    response.set_chunked_content_provider(
        "application/octet-stream", [pieces = std::move(pieces), step, pauseAfterFirst](std::size_t, httplib::DataSink& sink) {
            // One call sends one piece, and the call after the last piece ends the body. With
            // three pieces, calls 0, 1 and 2 write and call 3 sends the closing chunk.
            const std::size_t index = (*step)++;
            // The pause comes on the second call, when the first piece has already been handed to
            // the sink. A wait that returns false gives up the response, and the client then sees
            // a broken transfer.
            if (index == 1 && pauseAfterFirst != nullptr && !pauseAfterFirst->wait()) return false;
            if (index < pieces.size()) sink.write(pieces[index].data(), pieces[index].size());
            else sink.done();
            return true;
        });
}

// Shared setup for the download tests. Members are destroyed in reverse order of declaration, so
// the server goes first, while the gate, the folder and the reports its handlers or downloads may
// use still exist.
class LiveModelFileDownloaderTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, and lets go any handler still waiting on the gate,
    // for instance after a cancelled download, so that its server thread can finish.
    void TearDown() override { release.open(); }

    // The host can be changed to name the same server differently, which makes another origin for
    // the redirect rules.
    HTTPRequest get(const std::string& path, std::string host = "127.0.0.1") const {
        HTTPRequest request;
        request.url = server.url(path, host);
        return request;
    }
    // Downloads to the fixture's destination with its transport and reports. An expected size of 0
    // means that none is known, and `verify` asks for exactly that many bytes.
    std::expected<HTTPResponse, LiveModelFileDownloadError> download(const HTTPRequest& request, std::int64_t expected = 0,
                                                                     bool verify = false, std::stop_token stop = {}) {
        return LiveModelFileDownloader::download(request, destination, expected, verify, transport, reports.reporter(), stop);
    }

    Gate release;
    test::TempDir folder;
    // Built from `folder`, which must therefore be declared before it. The "models" folder is not
    // made here, so tests that do not create it rely on the downloader to do so.
    fs::path destination = folder.path() / "models" / "model.gguf";
    Reports reports;
    CurlHTTPTransport transport;
    test::LocalHTTPServer server;
};

TEST_F(LiveModelFileDownloaderTest, AnnouncedLengthGivesTotalsAndTheFileReplacesTheDestination) {
    // Large enough to arrive in several reads, so that progress can be seen to grow.
    const std::string body(300'000, 'm');
    server.routes().Get("/file", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/octet-stream");
    });
    server.start();
    fs::create_directories(destination.parent_path());
    // An existing file at the destination shows that a finished download replaces it rather than
    // refusing or appending.
    folder.write("models/model.gguf", "old contents");

    const auto response = download(get("/file"));
    ASSERT_TRUE(response) << response.error().description();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(folder.read("models/model.gguf"), body);
    EXPECT_TRUE(leftovers(destination.parent_path()).empty());

    const auto all = reports.taken();
    ASSERT_FALSE(all.empty());
    // Starting from 0 with a strict comparison rules out an empty first report as well as repeated
    // or falling counts.
    std::int64_t last = 0;
    for (const auto& report : all) {
        EXPECT_EQ(report.phase, ModelDownloadProgress::Phase::downloading);
        EXPECT_EQ(report.totalBytes, 300'000);
        // An assertion and not an expectation, because the next lines dereference the optional.
        ASSERT_TRUE(report.completedBytes && report.fractionCompleted);
        EXPECT_GT(*report.completedBytes, last);
        last = *report.completedBytes;
    }
    EXPECT_EQ(all.back().completedBytes, 300'000);
    EXPECT_EQ(all.back().fractionCompleted, 1.0);
}

TEST_F(LiveModelFileDownloaderTest, AChunkedBodyWithoutLengthReportsOnlyGrowingBytes) {
    server.routes().Get("/chunked", [&](const httplib::Request&, httplib::Response& response) {
        // The three pieces add up to 6000 bytes, and the reply carries no Content-Length from
        // which a total could be taken.
        chunked(response, {std::string(1000, 'a'), std::string(2000, 'b'), std::string(3000, 'c')});
    });
    server.start();

    ASSERT_TRUE(download(get("/chunked")));
    EXPECT_EQ(fs::file_size(destination), 6000u);
    const auto all = reports.taken();
    // Only the last count is fixed. How many reports come before it depends on how the transport
    // groups the chunks.
    ASSERT_GE(all.size(), 1u);
    for (const auto& report : all) {
        EXPECT_FALSE(report.totalBytes);
        EXPECT_FALSE(report.fractionCompleted);
    }
    EXPECT_EQ(all.back().completedBytes, 6000);

    // The caller's expected size gives the reports a total and a fraction.
    Reports sized;
    // The caller's 12000 is only a guess here, since `verify` is false: the 6000 bytes that arrive
    // are accepted and reported as 6000 / 12000 = 0.5.
    ASSERT_TRUE(LiveModelFileDownloader::download(get("/chunked"), destination, 12000, false, transport, sized.reporter()));
    EXPECT_EQ(sized.taken().back().totalBytes, 12000);
    EXPECT_EQ(sized.taken().back().fractionCompleted, 0.5);
}

TEST_F(LiveModelFileDownloaderTest, TheBodyGoesToDiskPieceByPiece) {
    server.routes().Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
        chunked(response, {std::string(4096, 'a'), std::string(4096, 'b')}, &release);
    });
    server.start();

    // The download runs on its own thread so that this one can look at the disk while the server
    // is held at the gate.
    auto result = std::async(std::launch::async, [&] { return download(get("/slow")); });
    // The first report marks the moment when the first 4096 bytes should be on disk; looking
    // earlier would race with the transfer.
    ASSERT_TRUE(reports.first.wait());
    // The first piece is already in the temporary file while the server holds the rest back.
    const auto inProgress = leftovers(destination.parent_path());
    ASSERT_EQ(inProgress.size(), 1u);
    // The temporary file sits beside the destination and carries its name behind a dot. The later
    // test on leftovers depends on this prefix to tell one model's files from another's.
    EXPECT_TRUE(inProgress[0].starts_with(".model.gguf.")) << inProgress[0];
    // The exact size shows that bytes reach the file before they are reported, and do not wait in
    // a buffer of the process.
    EXPECT_EQ(fs::file_size(destination.parent_path() / inProgress[0]), 4096u);
    // The destination appears only when the body is complete, so a reader never finds half a model
    // there.
    EXPECT_FALSE(fs::exists(destination));
    release.open();
    ASSERT_TRUE(result.get());
    EXPECT_EQ(fs::file_size(destination), 8192u);
}

// Four kinds of failure run one after another against the same old file, which is checked once at
// the end: a single one that touched it or left a temporary file would show.
TEST_F(LiveModelFileDownloaderTest, FailuresLeaveNothingBehindAndTheDestinationUnchanged) {
    server.routes().Get("/missing", [](const httplib::Request&, httplib::Response& response) {
        // The error page has a body of its own, which must not end up as the model.
        response.status = 404;
        response.set_content("<html>not here</html>", "text/html");
    });
    server.routes().Get("/short", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(999, 's'), "application/octet-stream");
    });
    server.routes().Get("/cut", [](const httplib::Request&, httplib::Response& response) {
        // The counter lets the first call send seven bytes and the second one fail, so the body
        // breaks off after it has begun.
        auto step = std::make_shared<int>(0);
        response.set_chunked_content_provider("application/octet-stream", [step](std::size_t, httplib::DataSink& sink) {
            if ((*step)++ > 0) return false;  // drops the connection without the closing chunk
            sink.write("partial", 7);
            return true;
        });
    });
    server.start();
    fs::create_directories(destination.parent_path());
    folder.write("models/model.gguf", "old contents");

    const auto missing = download(get("/missing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Kind::invalidResponse);
    EXPECT_EQ(missing.error().description(), "Invalid model download response: HTTP 404");

    // The server sends 999 complete bytes and 1000 are required exactly, so the transfer itself
    // succeeds and only the size check can reject it.
    const auto mismatch = download(get("/short"), 1000, true);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().description(), "Downloaded model file has 999 bytes; expected 1000");

    const auto cut = download(get("/cut"));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, Kind::transport);

    // Nothing is expected to listen on port 1, so the connection is refused and no HTTP status
    // exists; that makes it a transport failure and not an invalid response.
    const auto unreachable = download([] {
        HTTPRequest request;
        request.url = "http://127.0.0.1:1/file";
        return request;
    }());
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().kind, Kind::transport);

    EXPECT_EQ(folder.read("models/model.gguf"), "old contents");
    EXPECT_TRUE(leftovers(destination.parent_path()).empty());

    // Without exact verification any length is accepted.
    ASSERT_TRUE(download(get("/short"), 1000, false));
    EXPECT_EQ(fs::file_size(destination), 999u);
}

TEST_F(LiveModelFileDownloaderTest, ADestinationThatIsAFolderIsNeverRemoved) {
    server.routes().Get("/file", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("data", "application/octet-stream");
    });
    server.start();
    // Puts a folder with a file in it where the model should go. The finished file cannot replace
    // it, and the downloader must not clear the way by deleting it.
    folder.write("models/model.gguf/inside", "kept");

    const auto failed = download(get("/file"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, Kind::fileSystem);
    EXPECT_EQ(folder.read("models/model.gguf/inside"), "kept");
    // The body had arrived in full when the last step failed, so the temporary file has to be
    // removed on this path too.
    EXPECT_TRUE(leftovers(destination.parent_path()).empty());

    // A folder that cannot be created fails before anything is written.
    folder.write("blocker", "a file");
    // "blocker" is a regular file, so no folder can be made beneath it, and the failure has to
    // come back as an error value and not as an exception.
    const auto noFolder = LiveModelFileDownloader::download(get("/file"), folder.path() / "blocker" / "sub" / "m.gguf", 0,
                                                            false, transport, reports.reporter());
    ASSERT_FALSE(noFolder);
    EXPECT_EQ(noFolder.error().kind, Kind::fileSystem);
}

TEST_F(LiveModelFileDownloaderTest, CancellationBeforeTheStartAndMidTransfer) {
    // Atomic because the handler counts on a server thread while the test reads it here.
    std::atomic<int> requests{0};
    server.routes().Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
        ++requests;
        chunked(response, {std::string(1024, 'a'), std::string(1024, 'b')}, &release);
    });
    server.start();

    std::stop_source early;
    // The stop is requested before the call, so the count of 0 below shows that the server is not
    // even asked.
    early.request_stop();
    const auto before = download(get("/slow"), 0, false, early.get_token());
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().kind, Kind::cancelled);
    EXPECT_EQ(requests.load(), 0);
    EXPECT_TRUE(leftovers(destination.parent_path()).empty());

    std::stop_source midway;
    auto result = std::async(std::launch::async, [&] { return download(get("/slow"), 0, false, midway.get_token()); });
    ASSERT_TRUE(reports.first.wait());
    // The gate is still closed, so the server sends nothing more. The download must end by the
    // stop request alone, not by the arrival of the next piece.
    midway.request_stop();
    const auto during = result.get();
    ASSERT_FALSE(during);
    EXPECT_EQ(during.error().kind, Kind::cancelled);
    EXPECT_TRUE(leftovers(destination.parent_path()).empty());
    // The 1024 bytes already received must not be kept as if they were a whole file.
    EXPECT_FALSE(fs::exists(destination));
}

TEST_F(LiveModelFileDownloaderTest, TwoDownloadsToOneDestinationUseTheirOwnTemporaryFiles) {
    server.routes().Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
        chunked(response, {std::string(100, 'a'), std::string(100, 'b')}, &release);
    });
    server.start();

    // Each download needs its own reports, since the test has to know that both have started and
    // not that one has reported twice.
    Reports first;
    Reports second;
    auto a = std::async(std::launch::async, [&] {
        return LiveModelFileDownloader::download(get("/slow"), destination, 0, false, transport, first.reporter());
    });
    auto b = std::async(std::launch::async, [&] {
        return LiveModelFileDownloader::download(get("/slow"), destination, 0, false, transport, second.reporter());
    });
    ASSERT_TRUE(first.first.wait());
    ASSERT_TRUE(second.first.wait());
    // Both transfers are held after 100 bytes, so both temporary files exist at once. A shared
    // name would give one file here and mix the two bodies.
    EXPECT_EQ(leftovers(destination.parent_path()).size(), 2u);
    release.open();
    EXPECT_TRUE(a.get());
    EXPECT_TRUE(b.get());
    // The second download to finish replaces the first one's file. The size is 200, one whole
    // body, and not 400 from both.
    EXPECT_EQ(fs::file_size(destination), 200u);
    EXPECT_TRUE(leftovers(destination.parent_path()).empty());
}

TEST_F(LiveModelFileDownloaderTest, CredentialsStayWithTheOriginOnRedirects) {
    // Guards `seen`, which the handler fills on a server thread.
    std::mutex mutex;
    std::vector<std::optional<std::string>> seen;
    server.routes().Get("/file", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        // A missing header is stored as nullopt, so that it cannot be confused with a header that
        // is present but empty.
        seen.push_back(request.has_header("Authorization") ? std::optional(request.get_header_value("Authorization"))
                                                           : std::nullopt);
        response.set_content("model", "application/octet-stream");
    });
    server.routes().Get("/same", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/file", 302); });
    server.routes().Get("/other", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(server.url("/file", "localhost"), 302);
    });
    server.start();

    for (const char* path : {"/same", "/other"}) {
        auto request = get(path);
        request.headers.set("Authorization", "Bearer hub-token");
        ASSERT_TRUE(download(request)) << path;
    }
    // Checked before indexing: each of the two requests must have followed its redirect to "/file"
    // exactly once, in the order of the loop.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "Bearer hub-token");
    EXPECT_EQ(seen[1], std::nullopt);
    EXPECT_EQ(folder.read("models/model.gguf"), "model");
}


// A body that never ends, as a broken or hostile server sends it; a guard ends it after 200 MB
// so that a broken test cannot fill the disk itself.
void endless(httplib::Response& response) {
    // Counts the bytes sent for this one response; it is shared because the provider is called
    // again for each piece.
    auto sent = std::make_shared<std::int64_t>(0);
    response.set_chunked_content_provider("application/octet-stream", [sent](std::size_t, httplib::DataSink& sink) {
        // One 64 KiB piece is built once and reused by later calls and responses.
        static const std::string piece(64 * 1024, 'e');
        // Ends when the guard is reached or when the client has closed the connection and the
        // write fails. The bounds tested here are far lower, the larger being 16,778,216 bytes, so
        // the client should leave first.
        if (*sent > 200 * 1024 * 1024 || !sink.write(piece.data(), piece.size())) return false;
        *sent += static_cast<std::int64_t>(piece.size());
        return true;
    });
}

TEST_F(LiveModelFileDownloaderTest, AnEndlessBodyStopsAtTheBoundAndLeavesNothing) {
    server.routes().Get("/endless", [](const httplib::Request&, httplib::Response& response) { endless(response); });
    server.start();

    // Exact checking: no more than the expected size is ever written.
    const auto exact = download(get("/endless"), 1000, true);
    ASSERT_FALSE(exact);
    EXPECT_EQ(exact.error().kind, Kind::sizeMismatch);
    EXPECT_EQ(exact.error().expectedBytes, 1000);
    // The error gives the bytes seen when the download stopped. It is only known to be more than
    // 1000, since it depends on how much came in one read.
    EXPECT_GT(exact.error().actualBytes, 1000);
    // Nothing past the bound may be reported either; a report without a count is taken as 0.
    for (const auto& report : reports.taken()) EXPECT_LE(report.completedBytes.value_or(0), 1000);

    // An approximate size allows half as much again, at least 16 MiB more.
    EXPECT_EQ(LiveModelFileDownloader::sizeLimit(1000, false), 1000 + 16 * 1024 * 1024);
    // Half of 6.3 GB is 3.15 GB, well above the 16 MiB minimum, so here the proportion decides:
    // 6.3 + 3.15 = 9.45 GB.
    EXPECT_EQ(LiveModelFileDownloader::sizeLimit(6'300'000'000, false), 9'450'000'000);
    // Zero means that no size is known and so no bound applies. Read as a bound of zero bytes, it
    // would fail the tests above that pass 0 and receive a full file.
    EXPECT_EQ(LiveModelFileDownloader::sizeLimit(0, false), 0);
    const auto approximate = download(get("/endless"), 1000, false);
    ASSERT_FALSE(approximate);
    EXPECT_EQ(approximate.error().kind, Kind::tooLarge);
    // The limit in the message is 1000 + 16 × 1,048,576 = 16,778,216.
    EXPECT_EQ(approximate.error().description(), "Downloaded model file exceeds the limit of 16778216 bytes");

    EXPECT_FALSE(fs::exists(destination));
    EXPECT_TRUE(leftovers(destination.parent_path()).empty());
}

// Lowercase hex digest of the whole input in one call. The tests below use it to make the digests
// that the Hub claims, and the known-vector test checks the class against a fixed value.
std::string sha256(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.finishHex();
}

// Time that moves only when told, counting how often the transport looked at it: a look after
// a move proves the transport has judged the moved time.
class WatchedClock final : public Clock {
public:
    MonotonicTime now() const override {
        // Counted before the time is read. A look numbered above a count taken after a move
        // therefore began after the move and saw the new time, which the wait loop below relies
        // on.
        ++looks;
        return clock.now();
    }
    // These two readings pass through without being counted, as only the monotonic clock matters
    // for the wait.
    WallTime wallNow() const override { return clock.wallNow(); }
    std::chrono::nanoseconds sinceBoot() const override { return clock.sinceBoot(); }

    // The clock the test moves; the transport sees it only through this wrapper.
    ManualClock clock;
    // Mutable because `now` is const, and atomic because the transport's thread counts while the
    // test's thread polls.
    mutable std::atomic<int> looks{0};
};

// A request that sets no least rate gets the model downloads' default; one that sets it to zero
// has none, as the transport promises. The body: ten bytes, then (once released) the rest; the
// first ten bytes take 31 s of the test's clock, so a 30 s window sees far too few.
TEST(LiveModelFileDownloaderLeastRate, UnsetGetsTheDefaultAndZeroIsOff) {
    using namespace std::chrono_literals;
    // An absent rate and a rate of zero are separate inputs: the first is to be filled with a
    // default, the second is to be left as it is.
    struct Case {
        const char* name;
        std::optional<HTTPRequest::LeastRate> leastRate;
        // Whether the transfer is expected to end as too slow instead of completing.
        bool stalls;
    } cases[] = {
        {"unset", std::nullopt, true},
        {"zero", HTTPRequest::LeastRate{}, false},
        {"zero bytes a second", HTTPRequest::LeastRate{0, 30s}, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new gate for each case, because the previous one has been opened for good. It is
        // declared before the server so that it outlives the handlers waiting on it.
        Gate release;
        test::LocalHTTPServer server;
        server.routes().Get("/trickle", [&](const httplib::Request&, httplib::Response& response) {
            chunked(response, {std::string(10, 'a'), std::string(10, 'b')}, &release);
        });
        server.start();
        test::TempDir folder;
        auto clock = std::make_shared<WatchedClock>();
        CurlHTTPTransport transport(clock);
        HTTPRequest request;
        request.url = server.url("/trickle");
        request.timeout = 3600s;  // the idle limit stays out of it
        request.leastRate = testCase.leastRate;
        // -1 stands for a clock that has not been moved yet, since a real count of looks is never
        // negative.
        std::atomic<int> looksAfterTheMove{-1};
        const ModelDownloadProgressReporter reporter{[&](const ModelDownloadProgress& progress) {
            // Only the report of the first piece moves the clock. The second piece brings the
            // count to 20, so time jumps once.
            if (progress.completedBytes != 10) return;
            // 31 s is just past the 30 s window, with ten bytes received in it.
            clock->clock.advance(31s);
            // Stored after the move, so that any higher count stands for a look at the moved time.
            looksAfterTheMove = clock->looks.load();
        }};
        auto pending = std::async(std::launch::async, [&] {
            return LiveModelFileDownloader::download(request, folder.path() / "model.bin", 0, false, transport, reporter);
        });
        // Released only once the transport has looked at the moved clock twice more, so a least
        // rate in force has ended the transfer by then.
        while (pending.wait_for(1ms) != std::future_status::ready) {
            // The gate opens only once the clock has moved and has then been read at least four
            // more times: if the count was 7 at the move, at 11. Opening earlier could let the
            // second piece finish the transfer before the rate is judged.
            const int moved = looksAfterTheMove.load();
            if (moved >= 0 && clock->looks.load() >= moved + 4) release.open();
        }
        // When the download has ended as too slow, the loop may never have opened the gate and the
        // handler would still be waiting at it.
        release.open();
        const auto downloaded = pending.get();
        if (testCase.stalls) {
            ASSERT_FALSE(downloaded);
            EXPECT_EQ(downloaded.error().kind, Kind::transport);
            // The kind alone covers other network failures as well; the code shows that it was the
            // least rate that ended the transfer.
            EXPECT_TRUE(downloaded.error().transportError.is(HTTPError::Code::tooSlow)) << downloaded.error().description();
        } else {
            ASSERT_TRUE(downloaded) << downloaded.error().description();
            EXPECT_EQ(fs::file_size(folder.path() / "model.bin"), 20u);
        }
    }
}

TEST(Sha256Digest, KnownVectorsFedInPieces) {
    EXPECT_EQ(sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // "a" and then "bc" must give the digest of "abc": how the input is cut up must not matter,
    // since a download feeds it as pieces arrive.
    Sha256 pieces;
    pieces.update("a");
    pieces.update("bc");
    EXPECT_EQ(pieces.finishHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(HuggingFaceFileListingRead, FindsTheFileWithItsLfsDigestAndSize) {
    // Uppercase here and lowercase in the expected entry, because the digest is normalised when
    // read. Without that, a plain comparison with a computed digest would fail on case alone.
    const std::string digest(64, 'A');
    const auto body = R"([{"type":"directory","path":"sub"},
        {"type":"file","path":"README.md","size":12,"oid":"0123"},
        {"type":"file","path":"ggml-base.bin","size":147951465,"oid":"9f",
         "lfs":{"oid":")" + digest + R"(","size":147951465,"pointerSize":134}}])";
    EXPECT_EQ(HuggingFaceFileListing::find(body, "ggml-base.bin"),
              (HuggingFaceFileListing::Entry{"ggml-base.bin", 147951465, std::string(64, 'a')}));
    // A file outside LFS has only a git object id, which is no SHA-256.
    EXPECT_EQ(HuggingFaceFileListing::find(body, "README.md"), (HuggingFaceFileListing::Entry{"README.md", 12, std::nullopt}));
    // The path is in the listing, but as a directory, which is not a file to download.
    EXPECT_EQ(HuggingFaceFileListing::find(body, "sub"), std::nullopt);
    // Valid JSON that is an object and not an array of entries, such as an error reply, gives no
    // entry instead of failing.
    EXPECT_EQ(HuggingFaceFileListing::find("{\"error\":\"nope\"}", "ggml-base.bin"), std::nullopt);
    // A size given as a string is not converted; the entry is treated as not found.
    EXPECT_EQ(HuggingFaceFileListing::find("[{\"type\":\"file\",\"path\":\"a\",\"size\":\"12\"}]", "a"), std::nullopt);
    // The address lists the folder that holds the file, not the file itself, so "sub/f.gguf" leads
    // to ".../tree/main/sub".
    EXPECT_EQ(HuggingFaceFileListing::url("http://h", "org/repo", "main", "sub/f.gguf"),
              "http://h/api/models/org/repo/tree/main/sub");
}

TEST(HuggingFaceFileListingRead, NextPageFromTheLinkHeaderOnTheSameOriginOnly) {
    const std::string page = "https://hub.example/api/models/org/repo/tree/main";
    // Each header is paired with the address to follow, or nullopt for stopping. The accepted ones
    // cover a comma inside the address, several links in one header, a relation name in capitals
    // or without quotes, and a relative path resolved against the page. The refused ones differ
    // from the page in host, scheme or port, have no next relation, or lack the closing bracket.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"(<https://hub.example/api/models/org/repo/tree/main?cursor=ZXlK,MQ>; rel="next")",
         "https://hub.example/api/models/org/repo/tree/main?cursor=ZXlK,MQ"},
        {R"(<https://hub.example/x?cursor=a>; rel="prev", <https://hub.example/x?cursor=b>; REL="next")",
         "https://hub.example/x?cursor=b"},
        {R"(</api/models/org/repo/tree/main?cursor=c>; rel=next)", "https://hub.example/api/models/org/repo/tree/main?cursor=c"},
        {R"(<https://hub.example/x?cursor=a>; rel="prev")", std::nullopt},
        {R"(<https://elsewhere.example/x?cursor=a>; rel="next")", std::nullopt},
        {R"(<http://hub.example/x?cursor=a>; rel="next")", std::nullopt},
        {R"(<https://hub.example:8443/x>; rel="next")", std::nullopt},
        {R"(<//elsewhere.example/x>; rel="next")", std::nullopt},
        {R"(<https://hub.example/x; rel="next")", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [header, expected] : cases) EXPECT_EQ(HuggingFaceFileListing::nextPage(header, page), expected) << header;
}

// A Hub with one repository "org/repo" holding "model.bin"; each case says what it reports.
struct HubCase {
    const char* name;
    std::optional<std::string> listing;  // none: the listing answers 404
    // Sent with the file's own reply; without a value the header is left out.
    std::optional<std::string> etag;
    // The error the download must end with, or none when the file is to be kept.
    std::optional<Kind> failure;
};

TEST_F(LiveModelFileDownloaderTest, HubFilesAreKeptOnlyWithTheDigestTheHubReports) {
    const std::string body(300'000, 'w');
    const auto right = sha256(body);
    // A well-formed digest of other bytes, so these cases fail by comparison and not by parsing.
    const auto wrong = sha256("another file");
    // Builds a one-file listing. Without an oid the "lfs" part is missing, and the entry then has
    // a size but only a git object id, which cannot verify the content.
    const auto entry = [](std::int64_t size, std::optional<std::string> oid) {
        std::string lfs = oid ? R"(,"lfs":{"oid":")" + *oid + R"(","size":)" + std::to_string(size) + "}" : "";
        return R"([{"type":"file","path":"model.bin","size":)" + std::to_string(size) + R"(,"oid":"1a")" + lfs + "}]";
    };
    // The listing comes first: in the second case the ETag is right, yet the listed digest still
    // decides. The ETag serves when the listing is missing or has no digest, with its quotes and
    // weak "W/" mark removed. The last ETag has 32 hex digits where a SHA-256 has 64, so it does
    // not count as a digest.
    const std::vector<HubCase> cases{
        {"listed digest", entry(300'000, right), std::nullopt, std::nullopt},
        {"listed digest differs", entry(300'000, wrong), "\"" + right + "\"", Kind::digestNotAsListed},
        {"listed size differs", entry(299'999, right), std::nullopt, Kind::sizeMismatch},
        {"digest from the ETag", std::nullopt, "\"" + right + "\"", std::nullopt},
        {"ETag differs", std::nullopt, "W/\"" + wrong + "\"", Kind::checksumMismatch},
        {"listed outside LFS, ETag", entry(300'000, std::nullopt), "\"" + right + "\"", std::nullopt},
        {"no digest anywhere", std::nullopt, "\"5d41402abc4b2a76b9719d911017c592\"", Kind::checksumUnavailable},
    };
    // The handlers read the running case through this pointer when a request comes, so it has to
    // be set before each download. The downloads run one at a time, so a case does not change
    // under a request.
    const HubCase* current = nullptr;
    server.routes().Get("/api/models/org/repo/tree/main", [&](const httplib::Request&, httplib::Response& response) {
        if (current->listing) response.set_content(*current->listing, "application/json");
        else response.status = 404;
    });
    server.routes().Get("/org/repo/resolve/main/model.bin", [&](const httplib::Request&, httplib::Response& response) {
        if (current->etag) response.set_header("ETag", *current->etag);
        response.set_content(body, "application/octet-stream");
    });
    server.start();
    // The name on the Hub and the local name are independent: "model.bin" is stored at a
    // destination called "model.gguf".
    const LiveModelFileDownloader::HubFile file{.baseURL = server.url(""), .repository = "org/repo", .fileName = "model.bin"};

    for (const auto& hubCase : cases) {
        SCOPED_TRACE(hubCase.name);
        current = &hubCase;
        // Clears the file kept by an earlier case, which would otherwise spoil the check that a
        // failed download leaves none. Removing a file that does not exist is no error.
        fs::remove(destination);
        Reports seen;
        // The catalogue's approximate size is only a fallback for the totals.
        const auto result = LiveModelFileDownloader::downloadVerified(file, destination, 150'000, transport, seen.reporter());
        EXPECT_TRUE(leftovers(destination.parent_path()).empty());
        if (hubCase.failure) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, *hubCase.failure);
            // The message must not carry the address of the request.
            EXPECT_FALSE(result.error().description().contains("http")) << result.error().description();
            EXPECT_FALSE(fs::exists(destination));
            continue;
        }
        ASSERT_TRUE(result) << result.error().description();
        EXPECT_EQ(folder.read("models/model.gguf"), body);
        const auto all = seen.taken();
        ASSERT_FALSE(all.empty());
        if (hubCase.listing) {
            // The listed 300,000 wins over the 150,000 passed by the caller; with the latter as
            // the total, the fraction could not end at 1.0.
            EXPECT_EQ(all.back().totalBytes, 300'000);
            EXPECT_EQ(all.back().fractionCompleted, 1.0);
        }
    }
}

// Without a listing, the Hub's resolve reply redirects to where the file is stored and vouches for
// it there ("X-Linked-Etag"); the store's own ETag is no digest. The digest is known before the
// body, so a file nobody vouches for is not fetched at all.
TEST_F(LiveModelFileDownloaderTest, ARedirectCarryingTheDigestVouchesForTheFile) {
    const std::string body(300'000, 'r');
    const struct {
        const char* name;
        std::optional<std::string> linked;  // the redirect's X-Linked-Etag
        std::optional<Kind> failure;
    } cases[] = {
        {"the redirect's digest", "\"" + sha256(body) + "\"", std::nullopt},
        {"the redirect's digest differs", "\"" + sha256("another file") + "\"", Kind::checksumMismatch},
        {"no digest on the way", std::nullopt, Kind::checksumUnavailable},
    };
    // Points to the running case's header value, and is set before each download as the redirect
    // handler dereferences it.
    const std::optional<std::string>* linked = nullptr;
    std::atomic<int> bodiesStarted{0};
    server.routes().Get("/api/models/org/repo/tree/main",
                        [&](const httplib::Request&, httplib::Response& response) { response.status = 404; });
    server.routes().Get("/org/repo/resolve/main/model.bin", [&](const httplib::Request&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", server.url("/store/model.bin"));
        // Neither this ETag nor the one from the store has the form of a SHA-256, so only
        // X-Linked-Etag can supply the digest.
        response.set_header("ETag", "\"redirect\"");
        if (*linked) response.set_header("X-Linked-Etag", **linked);
    });
    server.routes().Get("/store/model.bin", [&](const httplib::Request&, httplib::Response& response) {
        response.set_header("ETag", "\"store-etag-1\"");
        // The length is announced and the body sent in parts of at most 64 KiB: 300,000 bytes take
        // four full parts and one of 37,856.
        response.set_content_provider(body.size(), "application/octet-stream",
                                      [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          if (offset == 0) ++bodiesStarted;
                                          const std::size_t length = std::min<std::size_t>(64 * 1024, body.size() - offset);
                                          return sink.write(body.data() + offset, length);
                                      });
    });
    server.start();
    const LiveModelFileDownloader::HubFile file{.baseURL = server.url(""), .repository = "org/repo", .fileName = "model.bin"};
    for (const auto& hubCase : cases) {
        SCOPED_TRACE(hubCase.name);
        linked = &hubCase.linked;
        fs::remove(destination);
        Reports seen;
        const auto result = LiveModelFileDownloader::downloadVerified(file, destination, 300'000, transport, seen.reporter());
        EXPECT_TRUE(leftovers(destination.parent_path()).empty());
        const auto all = seen.taken();
        // Only the downloading phase counts as bytes received, because a report that the Hub is
        // being asked comes before any of them.
        const bool bytesCame = std::ranges::any_of(
            all, [](const ModelDownloadProgress& p) { return p.phase == ModelDownloadProgress::Phase::downloading; });
        if (!hubCase.failure) {
            ASSERT_TRUE(result) << result.error().description();
            EXPECT_EQ(result->sha256, sha256(body));
            EXPECT_EQ(folder.read("models/model.gguf"), body);
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, *hubCase.failure);
        EXPECT_FALSE(fs::exists(destination));
        // Checked for this failure alone. When the digest differs, the whole body has to be
        // fetched and hashed before that can be known.
        if (*hubCase.failure == Kind::checksumUnavailable) {
            EXPECT_FALSE(bytesCame) << "the body was fetched to be thrown away";
        }
    }
}

// A Hub that keeps the connection open and says nothing before the file's headers is named as
// such at the first-byte limit; a listing that says nothing as long is given up on its own limit
// (the file's own wait starts with its request), and a body that pauses after its first byte is
// no longer the watch's business.
TEST_F(LiveModelFileDownloaderTest, AHubSilentBeforeItsFirstByteIsNamed) {
    using namespace std::chrono_literals;
    // The point at which the Hub falls silent: before answering the listing, before the file's
    // headers, or after the body's first piece.
    enum class Silent { listing, headers, afterTheFirstByte };
    // The handlers own what they read: one the client gave up on is still waiting when the test's
    // body has returned, and goes on once the fixture opens `release`.
    struct Hub {
        const std::string body = std::string(100'000, 's');
        // Atomic because the test sets it between rounds while a handler from an earlier round may
        // still be running.
        std::atomic<Silent> silent = Silent::listing;
        // Separate from the fixture's gate, so that the third round can be resumed without letting
        // go the handlers held in the first two.
        Gate pause;
    };
    const auto hub = std::make_shared<Hub>();
    const std::string& body = hub->body;
    std::atomic<Silent>& silent = hub->silent;
    // The handlers copy this pointer. The gate belongs to the fixture, so it is still there after
    // the test's body and its locals are gone.
    Gate* release = &this->release;
    server.routes().Get("/api/models/org/repo/tree/main", [hub, release](const httplib::Request&, httplib::Response& response) {
        // The wait is capped at 5 s, ten times the 500 ms limit, so the client gives up first and
        // the handler still ends by itself.
        if (hub->silent == Silent::listing) release->wait(5s);
        response.status = 404;
    });
    server.routes().Get("/org/repo/resolve/main/model.bin", [hub, release](const httplib::Request&, httplib::Response& response) {
        // Read once, so a handler held through the headers round finishes as it began. Reading it
        // again after the wait could find the next round's value and send it to the other gate.
        const Silent now = hub->silent;
        if (now == Silent::headers) release->wait(5s);
        response.set_header("ETag", "\"" + sha256(hub->body) + "\"");
        chunked(response, {hub->body.substr(0, 1000), hub->body.substr(1000)},
                now == Silent::afterTheFirstByte ? &hub->pause : nullptr);
    });
    server.start();
    const LiveModelFileDownloader::HubFile file{.baseURL = server.url(""), .repository = "org/repo", .fileName = "model.bin"};
    for (const auto which : {Silent::listing, Silent::headers, Silent::afterTheFirstByte}) {
        silent = which;
        SCOPED_TRACE(static_cast<int>(which));
        fs::remove(destination);
        Reports seen;
        // Declared after `seen`, so it is destroyed first at the end of the round. Its destructor
        // joins the thread, which uses `seen` until then.
        std::jthread resume;
        if (which == Silent::afterTheFirstByte)
            resume = std::jthread([&] {
                // The wait ends with the first report of any phase, which is the one for asking
                // the Hub, so the pause is counted from there.
                seen.first.wait();
                std::this_thread::sleep_for(1500ms);  // past the watch's limit, on purpose
                hub->pause.open();
            });
        // The empty braces pass a stop token that is never triggered, and the last argument
        // shortens the first-byte limit to 500 ms to keep the test quick.
        const auto result = LiveModelFileDownloader::downloadVerified(
            file, destination, 100'000, transport, seen.reporter(), {}, LiveModelFileDownloader::defaultLeastRate, 500ms);
        // A Hub silent before its listing leaves not even the folder.
        if (fs::exists(destination.parent_path())) {
            EXPECT_TRUE(leftovers(destination.parent_path()).empty());
        }
        ASSERT_FALSE(seen.taken().empty());
        EXPECT_EQ(seen.taken().front().phase, ModelDownloadProgress::Phase::resolving) << "asking the Hub is said first";
        // A silent listing is given up on its own limit and costs the file none of its own: the
        // reply's ETag vouches for the file, which comes at once.
        if (which == Silent::afterTheFirstByte || which == Silent::listing) {
            ASSERT_TRUE(result) << result.error().description();
            EXPECT_EQ(folder.read("models/model.gguf"), body);
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, Kind::hubSilent);
        // The limit in the text comes from the argument, 500 ms being shown as 0.5 s.
        EXPECT_EQ(ModelDownloadFailure::of(result.error()).reason(),
                  "the Hub did not start sending the model file within 0.5 s — try again later");
        EXPECT_FALSE(fs::exists(destination));
    }
}

// A folder listed in pages: the file and its digest are on the second one, and the resolve reply
// vouches for nothing, so only a downloader that follows the pages can keep the file.
TEST_F(LiveModelFileDownloaderTest, AFileOnALaterListingPageGetsItsDigest) {
    const std::string body(200'000, 'p');
    // The second round lists a wrong digest. It shows that the digest from the later page is
    // really compared, and not merely that the file downloads.
    for (const bool rightDigest : {true, false}) {
        SCOPED_TRACE(rightDigest ? "listed digest" : "listed digest differs");
        const auto digest = rightDigest ? sha256(body) : sha256("another file");
        // A new server for each round lets the handlers refer to the round's own digest and page
        // count.
        test::LocalHTTPServer hub;
        int pagesServed = 0;
        hub.routes().Get("/api/models/org/repo/tree/main", [&](const httplib::Request& request, httplib::Response& response) {
            ++pagesServed;
            // A request without a cursor is the first page. It lists only another file and names
            // the second page in its Link header.
            if (!request.has_param("cursor")) {
                response.set_header("Link", "<" + hub.url("/api/models/org/repo/tree/main?cursor=Mg") + ">; rel=\"next\"");
                response.set_content(R"([{"type":"file","path":"README.md","size":12,"oid":"1a"}])", "application/json");
                return;
            }
            // The cursor has to come back exactly as the link gave it.
            EXPECT_EQ(request.get_param_value("cursor"), "Mg");
            response.set_content(R"([{"type":"file","path":"model.bin","size":200000,"oid":"1b","lfs":{"oid":")" + digest +
                                     R"(","size":200000}}])",
                                 "application/json");
        });
        hub.routes().Get("/org/repo/resolve/main/model.bin", [&](const httplib::Request&, httplib::Response& response) {
            // Sends no ETag, so the listing is the only source of a digest.
            response.set_content(body, "application/octet-stream");
        });
        hub.start();
        fs::remove(destination);
        Reports seen;
        const LiveModelFileDownloader::HubFile file{.baseURL = hub.url(""), .repository = "org/repo", .fileName = "model.bin"};
        const auto result = LiveModelFileDownloader::downloadVerified(file, destination, 150'000, transport, seen.reporter());
        // Two requests and no more: the second page has the file and carries no further link.
        EXPECT_EQ(pagesServed, 2);
        if (!rightDigest) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, Kind::digestNotAsListed);
            EXPECT_FALSE(fs::exists(destination));
            continue;
        }
        ASSERT_TRUE(result) << result.error().description();
        EXPECT_EQ(folder.read("models/model.gguf"), body);
        const auto all = seen.taken();
        ASSERT_FALSE(all.empty());
        // The size also comes from the second page, in place of the caller's 150,000.
        EXPECT_EQ(all.back().totalBytes, 200'000);
    }
}

// A Hub whose listing vouches for other bytes than its file has is fetched once: while the listing
// still says the same, the file is not fetched again, until the listing changes or the person asks.
// The listing alone answers what it says of the file.
TEST_F(LiveModelFileDownloaderTest, AFileThatDidNotMatchItsListingIsNotFetchedAgainUntilItChangesOrIsAsked) {
    const std::string body(120'000, 'n');
    // Counts requests for the file itself, as distinct from requests for the listing.
    std::atomic<int> fetched{0};
    std::mutex mutex;
    std::string listed = sha256("another file");
    server.routes().Get("/api/models/org/repo/tree/main", [&](const httplib::Request&, httplib::Response& response) {
        // The reply is built anew for each request, so a change to `listed` shows in the next one;
        // the lock covers the test changing it meanwhile.
        std::lock_guard lock(mutex);
        response.set_content(R"([{"type":"file","path":"model.bin","size":120000,"lfs":{"oid":")" + listed +
                                 R"(","size":120000}}])",
                             "application/json");
    });
    server.routes().Get("/org/repo/resolve/main/model.bin", [&](const httplib::Request&, httplib::Response& response) {
        ++fetched;
        response.set_content(body, "application/octet-stream");
    });
    server.start();
    const LiveModelFileDownloader::HubFile file{.baseURL = server.url(""), .repository = "org/repo", .fileName = "model.bin"};
    const auto entry = LiveModelFileDownloader::listedEntry(file, transport);
    ASSERT_TRUE(entry) << entry.error().description();
    EXPECT_EQ(entry->size, 120'000);
    EXPECT_EQ(entry->sha256, sha256("another file"));
    // Looking up the entry must ask the listing only and leave the file alone.
    EXPECT_EQ(fetched, 0);

    // Downloads the file the given number of times in a row and returns how each attempt ended, so
    // that a sequence can be compared in one line.
    const auto kinds = [&](int times) {
        std::vector<Kind> seen;
        for (int i = 0; i < times; ++i) {
            Reports reports;
            const auto result = LiveModelFileDownloader::downloadVerified(file, destination, 0, transport, reports.reporter());
            seen.push_back(result ? Kind::cancelled : result.error().kind);  // `cancelled` stands for success here
        }
        return seen;
    };
    // The first attempt fetches the file and finds that it differs. The next two are refused from
    // what was remembered, under a kind of their own, so the count of fetches stays at 1.
    EXPECT_EQ(kinds(3), (std::vector{Kind::digestNotAsListed, Kind::knownNotAsListed, Kind::knownNotAsListed}));
    EXPECT_EQ(fetched, 1);
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_EQ(ModelDownloadFailure::of({.kind = Kind::digestNotAsListed}).kind, ModelDownloadFailure::Kind::notAsListed);
    EXPECT_NE(ModelDownloadFailure::of({.kind = Kind::knownNotAsListed}).reason().find("Download"), std::string::npos);

    // The refusal is remembered by destination. Forgetting it permits one new fetch, which fails
    // in the same way and is remembered again.
    LiveModelFileDownloader::forgetNotAsListed(destination);  // the person's Download
    EXPECT_EQ(kinds(2), (std::vector{Kind::digestNotAsListed, Kind::knownNotAsListed}));
    EXPECT_EQ(fetched, 2);

    {
        std::lock_guard lock(mutex);
        listed = sha256(body);  // the Hub mends its listing
    }
    // No forgetting is needed this time: the remembered refusal holds only while the listing still
    // says the same, and the new digest differs from the remembered one.
    EXPECT_EQ(kinds(1), (std::vector{Kind::cancelled}));
    EXPECT_EQ(fetched, 3);
    EXPECT_EQ(folder.read("models/model.gguf"), body);
}

TEST_F(LiveModelFileDownloaderTest, AnAnnouncedLengthPastTheBoundIsRefusedBeforeWriting) {
    server.routes().Get("/huge", [](const httplib::Request&, httplib::Response& response) {
        // Announces 1 GB, then sends only a little of it.
        response.set_content_provider(1'000'000'000, "application/octet-stream",
                                      [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                          sink.write("xxxx", 4);
                                          return false;
                                      });
    });
    server.start();
    // Both bounds lie far below the announced length: 1000 bytes when exact and 16,778,216 when
    // approximate. Only the kind of the error differs.
    for (const bool exact : {false, true}) {
        const auto result = download(get("/huge"), 1000, exact);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, exact ? Kind::sizeMismatch : Kind::tooLarge);
        // The error names the announced length and not the four bytes sent, which shows that the
        // header alone decided it.
        EXPECT_EQ(result.error().actualBytes, 1'000'000'000);
    }
    // No report means that no byte of the body was counted as received.
    EXPECT_TRUE(reports.taken().empty());
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_TRUE(leftovers(destination.parent_path()).empty());
}

TEST_F(LiveModelFileDownloaderTest, LeftoversOfADeadDownloadGoWhileARunningOneKeepsItsFile) {
    server.routes().Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
        chunked(response, {std::string(100, 'a'), std::string(100, 'b')}, &release);
    });
    server.routes().Get("/file", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("fresh", "application/octet-stream");
    });
    server.start();

    Reports running;
    // Held at the gate after 100 bytes, so its temporary file is in use while the second download
    // clears up.
    auto slow = std::async(std::launch::async, [&] {
        return LiveModelFileDownloader::download(get("/slow"), destination, 0, false, transport, running.reporter());
    });
    ASSERT_TRUE(running.first.wait());
    // Has this model's prefix but belongs to no running download, so the next download to the same
    // destination should remove it.
    folder.write("models/.model.gguf.0A1B2C3D-DEAD-4000-8000-000000000000.incomplete", "left by a killed download");
    // The same kind of name under another model's prefix, which a download of this model has to
    // leave alone.
    folder.write("models/.other.gguf.0A1B2C3D-DEAD-4000-8000-000000000000.incomplete", "another model's");
    // The running download's file and the two planted ones.
    ASSERT_EQ(leftovers(destination.parent_path()).size(), 3u);

    ASSERT_TRUE(download(get("/file")));
    auto remaining = leftovers(destination.parent_path());
    // Directory order is not specified; sorting puts ".model" before ".other" so that the two can
    // be checked by position.
    std::sort(remaining.begin(), remaining.end());
    ASSERT_EQ(remaining.size(), 2u);
    // The file that remains is the running download's, as the planted name contains "DEAD".
    EXPECT_TRUE(remaining[0].starts_with(".model.gguf.") && !remaining[0].contains("DEAD")) << remaining[0];
    EXPECT_TRUE(remaining[1].starts_with(".other.gguf.")) << remaining[1];

    release.open();
    ASSERT_TRUE(slow.get());
    // The slow download finishes last and replaces the five bytes of "fresh" with its own 200,
    // which also shows that its temporary file was still usable.
    EXPECT_EQ(fs::file_size(destination), 200u);
    EXPECT_EQ(leftovers(destination.parent_path()).size(), 1u);  // only the other model's
}

}  // namespace
using namespace models_LiveModelFileDownloaderTests;
}  // namespace quorlane
