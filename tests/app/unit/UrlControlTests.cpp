// Control URLs: what counts as one, how its action and parameters are read, and which actions
// pass the gate.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "app/url/ControlURL.hpp"
#include "support/ScopedEnv.hpp"

namespace quorlane {
namespace app_unit_UrlControlTests {

// One row of the table. The parameters default to none, so rows that expect an empty map can leave
// them out.
struct ParseCase {
    std::string text;
    std::optional<std::string> action;  // none: not a control URL
    std::map<std::string, std::string> parameters{};
};

// googletest finds this by its name and the argument's type. Cutting at 60 bytes keeps the row
// that exceeds the maximum length from flooding the output.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << (c.text.size() > 60 ? c.text.substr(0, 60) + "…" : c.text); }

class ControlURLParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ControlURLParse, ReadsActionAndParameters) {
    const ParseCase& c = GetParam();
    const auto url = ControlURL::parse(c.text);
    // A row without an action ends here, because there is no parsed URL to look into.
    if (!c.action) {
        EXPECT_FALSE(url.has_value()) << c.text;
        return;
    }
    ASSERT_TRUE(url.has_value()) << c.text;
    EXPECT_EQ(url->action, *c.action);
    EXPECT_EQ(url->parameters, c.parameters);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ControlURLParse,
    ::testing::Values(
        ParseCase{"quorlane://mm/open", "open"},
        ParseCase{"quorlane://mm//refresh//", "refresh"},
        ParseCase{"quorlane://mm/a/b/", "a/b"},
        ParseCase{"quorlane://mm", ""},
        ParseCase{"quorlane://mm/use?id=a&id=b", "use", {{"id", "b"}}},
        ParseCase{"quorlane://mm/category?modality=vision&category=remoteAPI", "category",
                  {{"modality", "vision"}, {"category", "remoteAPI"}}},
        ParseCase{"quorlane://mm/use?id=org%2Fmodel%20x&flag", "use", {{"id", "org/model x"}, {"flag", ""}}},
        ParseCase{"quorlane://mm/use?id=%zz", "use", {}},  // an undecodable query gives no parameters
        ParseCase{"quorlane://mm/op%65n#frag", "open"},
        ParseCase{"quorlane://user@mm:9/open", "open"},
        ParseCase{"Quorlane://mm/open", std::nullopt},
        ParseCase{"quorlane://MM/open", std::nullopt},
        ParseCase{"quorlane:mm/open", std::nullopt},
        ParseCase{"quorlane://m/open", std::nullopt},
        ParseCase{"https://mm/open", std::nullopt},
        ParseCase{"quorlane://mm/open now", std::nullopt},
        ParseCase{"quorlane://mm/%zz", std::nullopt},
        ParseCase{"quorlane://mm/%ff", std::nullopt},  // not UTF-8 once decoded
        ParseCase{"", std::nullopt},
        ParseCase{"open", std::nullopt},
        ParseCase{"quorlane://mm/" + std::string(ControlURL::maximumLength, 'a'), std::nullopt}));

struct GateCase {
    std::string action;
    bool controlEnabled;
    bool allowed;
};

void PrintTo(const GateCase& c, std::ostream* out) {
    *out << '"' << c.action << '"' << (c.controlEnabled ? " with" : " without") << " URL control";
}

class ControlURLGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(ControlURLGate, OnlyPublicActionsPassWithoutURLControl) {
    EXPECT_EQ(ControlURL::isAllowed(GetParam().action, GetParam().controlEnabled), GetParam().allowed);
}

// Without URL control only the exact names "open" and "refresh" pass, so "Open" is refused. With
// it, even "anything" passes: the gate does not judge whether an action exists, which is left to
// whyNotRun.
INSTANTIATE_TEST_SUITE_P(Table, ControlURLGate,
                         ::testing::Values(GateCase{"open", false, true}, GateCase{"refresh", false, true},
                                           GateCase{"use", false, false}, GateCase{"category", false, false},
                                           GateCase{"Open", false, false}, GateCase{"", false, false},
                                           GateCase{"use", true, true}, GateCase{"anything", true, true}));

// The answer changes from true to false within one process, so it cannot be cached at first use.
TEST(ControlURLGate, URLControlIsReadFromTheEnvironmentEachTime) {
    {
        test::ScopedEnv on("QUORLANE_ENABLE_URL_CONTROL", "1");
        EXPECT_TRUE(ControlURL::urlControlEnabled());
    }
    // Only the exact text "1" switches it on; a leading space is enough to miss.
    for (const char* value : {"true", "0", "", " 1"}) {
        test::ScopedEnv other("QUORLANE_ENABLE_URL_CONTROL", value);
        EXPECT_FALSE(ControlURL::urlControlEnabled()) << value;
    }
    // A null value stands for a variable that is not set, which differs from the empty string
    // tried above.
    test::ScopedEnv unset("QUORLANE_ENABLE_URL_CONTROL", nullptr);
    EXPECT_FALSE(ControlURL::urlControlEnabled());
}

TEST(ControlURLLog, ActionsAreWrittenWithoutControlCharacters) {
    // %0A and %1B decode to a newline and an escape character. The parsed action keeps them; only
    // the text for the log has each replaced by a question mark.
    const auto url = ControlURL::parse("quorlane://mm/x%0Ay%1B");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->action, "x\ny\x1b");
    EXPECT_EQ(ControlURL::loggable(url->action), "x?y?");
    // Long actions are cut as well: of 300 characters the first 200 stay, followed by an ellipsis.
    EXPECT_EQ(ControlURL::loggable(std::string(300, 'a')), std::string(200, 'a') + "…");
}

// What a launching command says about a URL it does not hand over, or that was not carried out.
TEST(ControlURLVerdict, EveryURLNotCarriedOutIsSaidWithTheReason) {
    const std::vector<std::pair<std::string, std::string>> refused{
        {"quorlane://mm/open?q=" + std::string(ControlURL::maximumLength, 'a'), "refused a URL of 8213 bytes"},
        {"Quorlane://mm/open", "not a Quorlane control URL: \"Quorlane://mm/open\""},
        {"quorlane:mm/open", "not a Quorlane control URL"},
        {"quorlane://MM/open", "not a Quorlane control URL"},
        {"quorlane://mm/op\xe9n", "not a Quorlane control URL"},
        {"quorlane://mm/open?q=%ff", "percent-escape that is not UTF-8"},
        {"quorlane://mm/open?%ff=1", "percent-escape that is not UTF-8"},
    };
    for (const auto& [url, says] : refused) {
        const auto verdict = ControlURL::whyNotAControlURL(url);
        ASSERT_TRUE(verdict) << url.substr(0, 60);
        EXPECT_NE(verdict->find(says), std::string::npos) << *verdict;
    }
    // No value means there is nothing against the URL. %C3%A9 is valid UTF-8, unlike the lone %ff
    // above, and a parameter without a value is accepted.
    for (const char* url : {"quorlane://mm/open", "quorlane://mm/open?q=caf%C3%A9&x", "quorlane://mm/use?id=a#frag"})
        EXPECT_EQ(ControlURL::whyNotAControlURL(url), std::nullopt) << url;

    EXPECT_EQ(ControlURL::whyNotRun("open", false), std::nullopt);
    EXPECT_EQ(ControlURL::whyNotRun("use", true), std::nullopt);
    // The running instance decides by its own environment, so the message has to say that setting
    // the variable for the launching command has no effect.
    const auto gated = ControlURL::whyNotRun("use", false);
    ASSERT_TRUE(gated);
    EXPECT_NE(gated->find("the running Quorlane was started with QUORLANE_ENABLE_URL_CONTROL=1"), std::string::npos);
    EXPECT_NE(gated->find("setting it for this command does nothing"), std::string::npos);
    // An unknown action is said to be unknown, whether or not URL control is on.
    for (const bool enabled : {true, false})
        EXPECT_EQ(ControlURL::whyNotRun("frobnicate", enabled),
                  "mm/frobnicate is not an action Quorlane knows (category, open, refresh, use)");
}

}  // namespace
using namespace app_unit_UrlControlTests;
}  // namespace quorlane
