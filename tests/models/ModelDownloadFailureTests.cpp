#include <gtest/gtest.h>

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
