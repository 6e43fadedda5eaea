#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "appmodel/ModelsPaneText.hpp"
#include "models/LiveModelFileDownloader.hpp"
#include "models/ModelDownloadFailure.hpp"
#include "models/Sha256.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace appmodel_ModelDownloadFaultTests {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::size_t bodyBytes = 300'000;

std::string digestOf(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.finishHex();
}

// How the local Hub misbehaves for one download.
enum class Fault { missing, wrongDigest, wrongListedSize, connectionCut, serverError, trickle };

struct FaultCase {
    const char* name;
    Fault fault;
    const char* shown;  // the Models pane's line after the download ended
};

bool anyLeftover(const fs::path& folder) {
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(folder, error); !error && entry != fs::recursive_directory_iterator();
         entry.increment(error))
        if (entry->is_regular_file() && !entry->path().filename().string().ends_with(".not-as-listed")) return true;
    return false;
}

// What a person reads in the Models pane when a download from the Hub fails: the reason in one
// sentence, whatever the log says of it. Nothing of the file is kept.
TEST(ModelDownloadFaults, EachFaultOfTheHubReadsAsItsOwnReasonInThePane) {
    const std::string body(bodyBytes, 'm');
    const FaultCase cases[] = {
        {"not on the Hub", Fault::missing, "Download failed: the model file was not found on the Hub — perhaps it has moved; a newer Quorlane may know where."},
        // The whole file, of the listed size, with another digest than the listing's: the Hub's file
        // does not match its own listing (only a note of that stays, so no take fetches it again).
        {"wrong SHA-256", Fault::wrongDigest,
         "Download failed: the Hub's model file does not match its listing, so it was not kept — trying again will not "
         "help until the Hub corrects it; if a proxy or mirror stands between you and the Hub, try without it."},
        {"wrong listed size", Fault::wrongListedSize, "Download failed: the Hub sent more than the model file's listed size, so it was not kept — trying again will not help; if a proxy or mirror stands between you and the Hub, try without it."},
        {"connection cut", Fault::connectionCut, "Download failed: the connection was cut — try again."},
        {"server error", Fault::serverError, "Download failed: the Hub answered HTTP 503 — try again later."},
        {"trickle", Fault::trickle, "Download failed: the download stalled — try again later."},
    };
    std::atomic<const FaultCase*> current{nullptr};
    test::TempDir folder;
    test::LocalHTTPServer hub;
    hub.routes().Get("/api/models/org/repo/tree/main", [&](const httplib::Request&, httplib::Response& response) {
        const Fault fault = current.load()->fault;
        if (fault == Fault::missing) {
            response.status = 404;
            return;
        }
        const auto size = fault == Fault::wrongListedSize ? bodyBytes - 1 : bodyBytes;
        const auto digest = fault == Fault::wrongDigest ? digestOf("another file") : digestOf(body);
        response.set_content(R"([{"type":"file","path":"model.bin","size":)" + std::to_string(size) +
                                 R"(,"oid":"1a","lfs":{"oid":")" + digest + R"(","size":)" + std::to_string(size) + "}}]",
                             "application/json");
    });
    hub.routes().Get("/org/repo/resolve/main/model.bin", [&](const httplib::Request&, httplib::Response& response) {
        switch (current.load()->fault) {
            case Fault::missing: response.status = 404; return;
            case Fault::serverError: response.status = 503; return;
            case Fault::connectionCut:
                // A third of the announced body, then the connection closes.
                response.set_content_provider(bodyBytes, "application/octet-stream",
                                              [&body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                                  if (offset >= bodyBytes / 3) return false;
                                                  return sink.write(body.data(), bodyBytes / 3);
                                              });
                return;
            case Fault::trickle: {
                auto sent = std::make_shared<int>(0);
                response.set_chunked_content_provider("application/octet-stream", [sent](std::size_t, httplib::DataSink& sink) {
                    if (++*sent > 60) return false;
                    std::this_thread::sleep_for(50ms);
                    return sink.is_writable() && sink.write("m", 1);
                });
                return;
            }
            case Fault::wrongDigest:
            case Fault::wrongListedSize: response.set_content(body, "application/octet-stream"); return;
        }
    });
    hub.start();
    CurlHTTPTransport transport;
    const LiveModelFileDownloader::HubFile file{.baseURL = hub.url(""), .repository = "org/repo", .fileName = "model.bin"};

    for (const auto& faultCase : cases) {
        SCOPED_TRACE(faultCase.name);
        current = &faultCase;
        const auto downloaded = LiveModelFileDownloader::downloadVerified(
            file, folder.path() / "models" / "model.bin", bodyBytes, transport, {}, {}, {1024, 1s});
        ASSERT_FALSE(downloaded);
        const auto failure = ModelDownloadFailure::of(downloaded.error());
        EXPECT_EQ(ModelsPaneText::downloadOutcome(false, failure.reason()), faultCase.shown) << downloaded.error().description();
        EXPECT_FALSE(anyLeftover(folder.path())) << "a file was kept";
    }
}

// Nothing listens at the Hub's address while the network works: the connection is refused, and
// checking the person's connection would not help.
TEST(ModelDownloadFaults, AHubThatRefusesTheConnectionCouldNotBeReached) {
    std::string address;
    {
        test::LocalHTTPServer gone;
        gone.start();
        address = gone.url("");
    }
    test::TempDir folder;
    CurlHTTPTransport transport;
    const auto downloaded = LiveModelFileDownloader::downloadVerified(
        {.baseURL = address, .repository = "org/repo", .fileName = "model.bin"}, folder.path() / "model.bin", bodyBytes,
        transport, {});
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(ModelsPaneText::downloadOutcome(false, ModelDownloadFailure::of(downloaded.error()).reason()),
              "Download failed: the Hub could not be reached — try again later.")
        << downloaded.error().description();
    EXPECT_FALSE(anyLeftover(folder.path()));
}

// A full disk names what to free: the part of the file that did not fit and room for the records
// written beside it. Needs a small file system of its own,
// which only a privileged test run can mount.
TEST(ModelDownloadFaults, AFullDiskSaysHowMuchToFree) {
    test::TempDir folder;
    const auto small = folder.path() / "small";
    fs::create_directories(small);
    if (::geteuid() != 0 || ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=128k") != 0)
        GTEST_SKIP() << "no small file system can be mounted here";
    const std::string body(bodyBytes, 'm');
    {
        test::LocalHTTPServer hub;
        hub.routes().Get("/api/models/org/repo/tree/main", [&](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"([{"type":"file","path":"model.bin","size":300000,"oid":"1a","lfs":{"oid":")" +
                                     digestOf(body) + R"(","size":300000}}])",
                                 "application/json");
        });
        hub.routes().Get("/org/repo/resolve/main/model.bin", [&](const httplib::Request&, httplib::Response& response) {
            response.set_content(body, "application/octet-stream");
        });
        hub.start();
        CurlHTTPTransport transport;
        const auto downloaded = LiveModelFileDownloader::downloadVerified(
            {.baseURL = hub.url(""), .repository = "org/repo", .fileName = "model.bin"}, small / "model.bin", bodyBytes,
            transport, {});
        ASSERT_FALSE(downloaded);
        const auto failure = ModelDownloadFailure::of(downloaded.error());
        EXPECT_EQ(failure.kind, ModelDownloadFailure::Kind::diskFull) << downloaded.error().description();
        EXPECT_GT(failure.bytesToFree, 0);
        EXPECT_LE(failure.bytesToFree, static_cast<std::int64_t>(bodyBytes) + ModelDownloadFailure::recordFilesBytes);
        const auto shown = ModelsPaneText::downloadOutcome(false, failure.reason());
        EXPECT_TRUE(shown.starts_with("Download failed: the disk is full — free ")) << shown;
        EXPECT_TRUE(shown.ends_with(" and try again.")) << shown;
        // This Hub gives no ETag a resumed request could name: nothing is kept to resume from.
        EXPECT_FALSE(anyLeftover(small)) << "a file was kept";
    }
    ::umount(small.c_str());
}

TEST(ModelDownloadFaults, ACancelIsNoFailureToShow) {
    EXPECT_EQ(ModelDownloadFailure::of(LiveModelFileDownloadError::cancelledError()).reason(), "");
}

}  // namespace appmodel_ModelDownloadFaultTests
}  // namespace quorlane
