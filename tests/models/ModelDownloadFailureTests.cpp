#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "models/LiveModelFileDownloader.hpp"
#include "models/ModelDownloadFailure.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace models_ModelDownloadFailureTests {

// What a person reads when the Hub will not give the file: "try again later" only where waiting
// can help; a refusal and a missing checksum say what happened, since retrying will not.
TEST(ModelDownloadFailureReason, TheHubsRefusalsAndAMissingChecksumSayWhatHappened) {
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"forbidden.bin", "the Hub refused access to the model file (HTTP 403)"},
        {"unauthorised.bin", "the Hub refused access to the model file (HTTP 401)"},
        {"busy.bin", "the Hub answered HTTP 503 — try again later"},
        {"throttled.bin", "the Hub answered HTTP 429 — try again later"},
        {"bad.bin", "the Hub answered HTTP 400"},
        {"unsigned.bin", "the Hub gave no checksum for the model file, so it was not kept — if a proxy or mirror stands between you and the Hub, try without it"},
    };
    test::LocalHTTPServer hub;
    // No listing: the resolve reply alone would have to vouch for the file.
    hub.routes().Get(R"(/org/repo/resolve/main/(.+))", [](const httplib::Request& request, httplib::Response& response) {
        const auto name = request.matches[1].str();
        if (name == "forbidden.bin") response.status = 403;
        else if (name == "unauthorised.bin") response.status = 401;
        else if (name == "busy.bin") response.status = 503;
        else if (name == "throttled.bin") response.status = 429;
        else if (name == "bad.bin") response.status = 400;
        else response.set_content(std::string(1000, 'm'), "application/octet-stream");
    });
    hub.start();
    CurlHTTPTransport transport;
    test::TempDir folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto downloaded = LiveModelFileDownloader::downloadVerified(
            {.baseURL = hub.url(""), .repository = "org/repo", .fileName = c.file}, folder.path() / c.file, 1000, transport,
            {});
        ASSERT_FALSE(downloaded);
        EXPECT_EQ(ModelDownloadFailure::of(downloaded.error()).reason(), c.reason) << downloaded.error().description();
        EXPECT_FALSE(std::filesystem::exists(folder.path() / c.file));
    }
}

// A models folder on a read-only disk: the download says so, not only that a temporary file could
// not be made. Run in a private mount namespace, so that nothing else sees the folder read-only.
// A suite of its own, so a process of its own: the child it forks must not inherit the shared
// scheduler's state from earlier tests, whose threads it does not have (posting a timer to it hung).
TEST(ModelDownloadReadOnlyFolder, AReadOnlyFolderKeepsItsCause) {
    test::LocalHTTPServer hub;
    hub.routes().Get(R"(/org/repo/resolve/main/(.+))", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("X-Linked-Etag", "\"" + std::string(64, 'a') + "\"");
        response.set_content(std::string(1000, 'm'), "application/octet-stream");
    });
    test::TempDir folder;
    const auto target = folder.path() / "models" / "model.bin";
    std::filesystem::create_directories(target.parent_path());
    // The hub's threads start after the fork: a child forked beside running threads may find an
    // allocator lock held for ever (the sanitizers' builds hang there). It is told the address.
    int address[2];
    ASSERT_EQ(::pipe(address), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(address[1]);
        std::string baseURL;
        char byte = 0;
        while (::read(address[0], &byte, 1) == 1) baseURL += byte;
        const auto place = target.parent_path();
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(place.c_str(), place.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, place.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            ::_exit(77);
        CurlHTTPTransport transport;
        const auto downloaded = LiveModelFileDownloader::downloadVerified(
            {.baseURL = baseURL, .repository = "org/repo", .fileName = "model.bin"}, target, 1000, transport, {});
        if (downloaded) ::_exit(2);
        const auto reason = ModelDownloadFailure::of(downloaded.error()).reason();
        ::_exit(reason == "cannot write in the folder " + place.string() + " (it is read-only)" ? 0 : 1);
    }
    ::close(address[0]);
    hub.start();
    const std::string baseURL = hub.url("");
    const bool told = ::write(address[1], baseURL.data(), baseURL.size()) == static_cast<ssize_t>(baseURL.size());
    ::close(address[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(told);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the reason lost its cause (1), or the download succeeded (2)";
}

// No route and no name stay what they were: the person's own connection is what to check.
TEST(ModelDownloadFailureReason, NoRouteOrNoNameIsNoNetwork) {
    const HTTPError cases[] = {
        {"curl", 6, 0},             // the name did not resolve
        {"curl", 7, ENETUNREACH},   // no route out
        {"curl", 7, EHOSTUNREACH},  // no route to the host
        {"curl", 7, 0},             // no account of why
    };
    for (const auto& transportError : cases) {
        SCOPED_TRACE(transportError.domainAndCode() + " errno " + std::to_string(transportError.systemError));
        LiveModelFileDownloadError error{.kind = LiveModelFileDownloadError::Kind::transport};
        error.transportError = transportError;
        EXPECT_EQ(ModelDownloadFailure::of(error).reason(), "no network — check the connection and try again");
    }
}

}  // namespace models_ModelDownloadFailureTests
}  // namespace quorlane
