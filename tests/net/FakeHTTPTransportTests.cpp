/*
 * Checks two scripted transports: one answers data() with a fixed reply or with the result of a
 * responder, the other also hands out a list of lines. Both keep the last request, so that a test
 * can look at what was sent once the call has returned.
 */
#include <gtest/gtest.h>

#include "support/FakeHTTPTransport.hpp"
#include "support/FakeStreamingTransport.hpp"

namespace quorlane {
namespace net_FakeHTTPTransportTests {

TEST(FakeHTTPTransport, AnswersItsScriptAndKeepsTheLastRequest) {
    FakeHTTPTransport transport("{}", 201);
    EXPECT_FALSE(transport.lastRequest());
    HTTPRequest request;
    request.method = "POST";
    request.url = "https://h/x";
    request.body = "payload";
    auto response = transport.data(request);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, "{}");
    EXPECT_EQ(response->url, "https://h/x");
    EXPECT_EQ(transport.lastRequest()->url, "https://h/x");
    EXPECT_EQ(transport.lastBody(), "payload");
    // A request with an empty body reads back as nullopt, not as "", and replaces the earlier
    // "payload".
    request.body.clear();
    ASSERT_TRUE(transport.data(request));
    EXPECT_EQ(transport.lastBody(), std::nullopt);

    FakeHTTPTransport failing([](const HTTPRequest&) -> std::expected<FakeHTTPTransport::Reply, HTTPError> {
        return std::unexpected(HTTPError{"curl", 6});
    });
    EXPECT_EQ(failing.data(request), std::unexpected(HTTPError{"curl", 6}));
    EXPECT_TRUE(failing.lastRequest());  // recorded before the responder ran
}

TEST(FakeStreamingTransport, DeliversItsLinesWhateverTheStatus) {
    FakeStreamingTransport transport({"x", "y"}, {"", 404});
    HTTPRequest request;
    request.url = "https://h/s";
    auto lines = transport.lines(request);
    ASSERT_TRUE(lines);
    std::vector<std::string> seen;
    // An error ends the loop through its condition, while the end of the lines is a successful
    // result holding nullopt. Either way the comparison below shows a lost line.
    while (auto line = (*lines)->nextLine()) {
        if (!*line) break;
        seen.push_back(**line);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"x", "y"}));
    auto response = transport.data(request);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(response->body, "");
    EXPECT_EQ(transport.lastRequest()->url, "https://h/s");
}

}  // namespace
using namespace net_FakeHTTPTransportTests;
}  // namespace quorlane
