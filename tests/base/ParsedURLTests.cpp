/*
 * Checks how ParsedURL::parse takes an absolute URL apart, which spelling of a host it ends up
 * with, and which texts it turns down. Good URLs are asserted to parse before their fields are
 * read.
 */
#include <gtest/gtest.h>

#include "base/ParsedURL.hpp"

namespace quorlane {
namespace base_ParsedURLTests {

TEST(ParsedURL, SplitsTheParts) {
    auto url = ParsedURL::parse("HTTPS://user:pw@Example.COM:8443/v1/../v1?x=1#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->user, "user");
    EXPECT_EQ(url->password, "pw");
    EXPECT_EQ(url->host, "Example.COM");
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->path, "/v1/../v1");  // kept as written
    EXPECT_EQ(url->query, "x=1");
    EXPECT_EQ(url->fragment, "top");
    EXPECT_EQ(url->redacted(), "https://Example.COM:8443/v1/../v1");
}

TEST(ParsedURL, HostsAreWhatCurlConnectsTo) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://[::1]:8080/v1", "::1"},
        {"http://[0:0::1]/", "::1"},
        {"http://127.1/", "127.0.0.1"},
        {"http://%6Cocalhost/", "localhost"},
        {"file:///tmp", ""},
    };
    for (const auto& [text, host] : cases) {
        auto url = ParsedURL::parse(text);
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(url->host, host) << text;
    }
    // %25 is the escaped percent sign between an IPv6 address and its zone; redacted() has to put
    // it and the brackets back.
    auto scoped = ParsedURL::parse("http://[fe80::1%25eth0]:80/");
    ASSERT_TRUE(scoped);
    EXPECT_EQ(scoped->host, "fe80::1");
    EXPECT_EQ(scoped->zoneId, "eth0");
    EXPECT_EQ(scoped->redacted(), "http://[fe80::1%25eth0]:80/");
}

TEST(ParsedURL, RefusesWhatIsNotAnAbsoluteURL) {
    for (std::string_view text : {"", "/v1", "localhost:8080/v1", "http://", " https://x", "https://x ",
                                  "http://local host/", "http://x:99999/", "http://[::1", "http://a\x01/"}) {
        EXPECT_FALSE(ParsedURL::parse(text)) << text;
    }
    // The length 27 carries the view past the embedded NUL; measured as a C string, it would end
    // at localhost and look like a good URL.
    EXPECT_FALSE(ParsedURL::parse(std::string_view("http://localhost\0.evil.com/", 27)));
}

}  // namespace
using namespace base_ParsedURLTests;
}  // namespace quorlane
