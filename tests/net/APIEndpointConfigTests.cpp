#include <gtest/gtest.h>

#include <cstdlib>
#include <unordered_set>

#include "base/Json.hpp"
#include "net/APIEndpointConfig.hpp"

namespace quorlane {
namespace net_APIEndpointConfigTests {

APIEndpointConfig endpoint(std::string baseURL, std::string model = "m", std::string key = "") {
    return APIEndpointConfig{std::move(baseURL), std::move(key), std::move(model)};
}

TEST(APIEndpointConfig, ConfiguredNeedsAParsedURLAndAModel) {
    EXPECT_FALSE(APIEndpointConfig::empty().isConfigured());
    EXPECT_FALSE(APIEndpointConfig::empty().schemeIsSafe());
    EXPECT_FALSE(APIEndpointConfig::empty().url());
    struct Case {
        const char* baseURL;
        const char* model;
        bool configured;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/v1", "whisper", true},  // no key needed
        {"https://api.example.com/v1", "", false},
        {"https://api.example.com/v1", " ", true},
        {"", "m", false},
        {"not a url", "m", false},
        {" https://api.example.com/v1", "m", false},  // stored text is not trimmed
        {"api.example.com/v1", "m", false},           // no scheme
        {"http://", "m", false},
    };
    for (const auto& c : cases) EXPECT_EQ(endpoint(c.baseURL, c.model).isConfigured(), c.configured) << c.baseURL;
}

TEST(APIEndpointConfig, KeysTravelOnlyOverHttpsOrToLoopback) {
    const std::pair<const char*, bool> cases[] = {
        {"https://api.example.com/v1", true},
        {"HTTPS://api.example.com", true},
        {"hTtPs://10.0.0.1", true},
        {"http://localhost:1234/v1", true},
        {"http://LOCALHOST/v1", true},
        {"http://127.0.0.1:11434", true},
        {"http://[::1]:8080/v1", true},
        {"HTTP://[0:0:0:0:0:0:0:1]/", true},  // the same address spelled out
        {"http://user:secret@localhost/", true},
        {"http://api.example.com/v1", false},
        {"http://192.168.1.20:8080", false},
        {"http://localhost./", false},
        {"http://127.0.0.2/", false},
        {"http://[::ffff:127.0.0.1]/", false},
        {"http://localhost.example.com/", false},
        {"ftp://localhost/", false},
        {"ws://localhost/", false},
        {"file:///tmp/socket", false},
        {"", false},
        {"localhost:8080", false},
    };
    for (const auto& [url, safe] : cases) {
        EXPECT_EQ(endpoint(url).schemeIsSafe(), safe) << url;
        EXPECT_EQ(APIEndpointConfig::schemeAllowsKey(std::string_view(url)), safe) << url;
    }
}

TEST(APIEndpointConfig, LoopbackHostIsAnExactName) {
    const std::pair<const char*, bool> cases[] = {
        {"ftp://LocalHost/", true},  // the host test ignores the scheme
        {"http://[::1]/", true},
        {"https://127.0.0.1/", true},
        {"http://127.0.0.10/", false},
        {"file:///tmp", false},  // no host
    };
    for (const auto& [url, loopback] : cases) {
        auto parsed = ParsedURL::parse(url);
        ASSERT_TRUE(parsed) << url;
        EXPECT_EQ(APIEndpointConfig::isLoopbackHost(*parsed), loopback) << url;
    }
}

TEST(APIEndpointConfig, ResolvedKeyFallsBackToANonEmptyVariable) {
    const char* var = "QUORLANE_TEST_ENDPOINT_KEY";
    ::unsetenv(var);
    EXPECT_EQ(endpoint("https://x", "m", " ").resolvedKey(var), " ");  // used unchanged
    EXPECT_EQ(endpoint("https://x", "m", "").resolvedKey(var), std::nullopt);
    ::setenv(var, "", 1);
    EXPECT_EQ(endpoint("https://x", "m", "").resolvedKey(var), std::nullopt);
    ::setenv(var, "from-env", 1);
    EXPECT_EQ(endpoint("https://x", "m", "").resolvedKey(var), "from-env");
    EXPECT_EQ(endpoint("https://x", "m", "stored").resolvedKey(var), "stored");
    ::unsetenv(var);
}

TEST(APIEndpointConfig, DebugDescriptionHidesSecrets) {
    auto text = endpoint("http://user:pw@localhost:8080/v1?token=abc", "gpt", "sk-secret").debugDescription();
    EXPECT_EQ(text, "APIEndpointConfig(baseURL: http://localhost:8080/v1, apiKey: <redacted>, model: gpt)");
    EXPECT_EQ(endpoint("bad url?key=sk-x").debugDescription().find("sk-x"), std::string::npos);
}

TEST(APIEndpointConfig, JsonRequiresAllThreeStrings) {
    const APIEndpointConfig config{"http://localhost:8080/v1", "k", "m"};
    EXPECT_EQ(dumpJson(config.toJson()), R"({"apiKey":"k","baseURL":"http://localhost:8080/v1","model":"m"})");
    EXPECT_EQ(decodeJson<APIEndpointConfig>(config.toJson()), config);
    EXPECT_EQ(decodeJson<APIEndpointConfig>(nlohmann::json::parse(R"({"baseURL": "", "apiKey": "", "model": ""})")),
              APIEndpointConfig::empty());
    for (const char* bad : {R"({"baseURL": "", "apiKey": ""})", R"({"baseURL": "", "apiKey": "", "model": null})",
                            R"({"baseURL": 1, "apiKey": "", "model": ""})", R"([])"}) {
        EXPECT_FALSE(decodeJson<APIEndpointConfig>(nlohmann::json::parse(bad))) << bad;
    }
}

TEST(APIEndpointConfig, EqualityAndHashCoverEveryField) {
    const APIEndpointConfig a{"u", "k", "m"};
    std::unordered_set<APIEndpointConfig> set{a, a, {"u", "k2", "m"}, {"u", "k", "m2"}, {"u2", "k", "m"}};
    EXPECT_EQ(set.size(), 4u);
}

}  // namespace
using namespace net_APIEndpointConfigTests;
}  // namespace quorlane
