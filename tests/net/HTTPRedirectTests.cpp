/*
 * Pins down how the next request of a redirect is built from the current request, the URL of the
 * first one, a status and a location. The cases cover whether Authorization survives, whether the
 * method and body change, and whether the target is followed at all. They call nextRequest
 * directly, without a transport.
 */
#include <gtest/gtest.h>

#include "net/HTTPRedirect.hpp"

namespace quorlane {
namespace net_HTTPRedirectTests {

// Content-Type belongs to the body, Authorization to the origin, and X-Other to neither, so the
// tests can tell which rule removed a header.
HTTPRequest post(std::string url) {
    HTTPRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer k"}, {"X-Other", "1"}};
    request.body = "{}";
    return request;
}

TEST(HTTPRedirect, CredentialsStayOnlyWithinTheOriginalOrigin) {
    // The last target begins with the original host name, so comparing by prefix would keep the
    // credentials. "//evil.example.net" inherits the scheme and changes only the host.
    const std::pair<const char*, bool> targets[] = {
        {"https://api.example.com/v2/chat", true},
        {"/relative/path", true},
        {"https://API.Example.COM/other", true},  // host case does not matter
        {"http://api.example.com/v1", false},     // scheme changed
        {"https://api.example.com:8443/v1", false},
        {"https://api.example.com:443/v1", false},  // an explicit port, even the default one
        {"https://evil.example.net/v1", false},
        {"//evil.example.net/v1", false},
        {"https://api.example.com.evil.net/", false},
    };
    const auto original = ParsedURL::parse("https://api.example.com/v1/chat");
    ASSERT_TRUE(original);
    for (const auto& [location, keeps] : targets) {
        auto next = HTTPRedirect::nextRequest(post(original->text), *original, 307, location);
        ASSERT_TRUE(next) << location;
        EXPECT_EQ(next->headers.contains("authorization"), keeps) << location;
        EXPECT_EQ(next->headers.value("X-Other"), "1") << location;
    }
}

TEST(HTTPRedirect, EveryHopIsComparedWithTheFirstRequest) {
    const auto original = ParsedURL::parse("http://127.0.0.1:8080/a");
    ASSERT_TRUE(original);
    auto away = HTTPRedirect::nextRequest(post(original->text), *original, 307, "http://localhost:8080/b");
    ASSERT_TRUE(away);
    EXPECT_FALSE(away->headers.contains("Authorization"));
    // This hop starts from `away`, which has already lost the header. The original is passed only
    // as a URL, so there is nothing to restore the key from, even back at the first origin.
    auto back = HTTPRedirect::nextRequest(*away, *original, 307, "http://127.0.0.1:8080/c");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->url, "http://127.0.0.1:8080/c");
    EXPECT_FALSE(back->headers.contains("Authorization"));  // once removed, it stays removed
}

TEST(HTTPRedirect, MethodChangesFollowTheStatus) {
    const auto original = ParsedURL::parse("https://h/a");
    ASSERT_TRUE(original);
    struct Case {
        int status;
        const char* method;
        const char* expectedMethod;
        bool keepsBody;
    };
    // A POST becomes a GET without body or Content-Type for 301, 302 and 303, and stays whole for
    // 307 and 308. HEAD survives a 303, and PUT survives a 302.
    const Case cases[] = {
        {301, "POST", "GET", false}, {302, "POST", "GET", false}, {303, "POST", "GET", false},
        {307, "POST", "POST", true}, {308, "POST", "POST", true}, {303, "HEAD", "HEAD", true},
        {302, "PUT", "PUT", true},
    };
    for (const auto& c : cases) {
        auto request = post(original->text);
        request.method = c.method;
        auto next = HTTPRedirect::nextRequest(request, *original, c.status, "/b");
        ASSERT_TRUE(next);
        EXPECT_EQ(next->method, c.expectedMethod) << c.status << " " << c.method;
        EXPECT_EQ(next->body.empty(), !c.keepsBody) << c.status << " " << c.method;
        EXPECT_EQ(next->headers.contains("Content-Type"), c.keepsBody) << c.status << " " << c.method;
    }
}

TEST(HTTPRedirect, OnlyHttpAndHttpsTargetsAreFollowed) {
    const auto original = ParsedURL::parse("https://h/a");
    ASSERT_TRUE(original);
    for (const char* location : {"ftp://h/file", "file:///etc/passwd", "gopher://h/", "http://", "javascript:alert(1)"}) {
        auto next = HTTPRedirect::nextRequest(post(original->text), *original, 302, location);
        ASSERT_FALSE(next) << location;
        EXPECT_TRUE(next.error().is(HTTPError::Code::redirectRefused)) << location;
    }
    // The scheme is matched without regard to case.
    EXPECT_TRUE(HTTPRedirect::nextRequest(post(original->text), *original, 302, "HTTP://other/"));
}

}  // namespace
using namespace net_HTTPRedirectTests;
}  // namespace quorlane
