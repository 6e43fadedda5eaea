// The launcher's reading of its command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/AppLaunch.hpp"

namespace quorlane {
namespace app_unit_ShellLaunchTests {

using AppLaunch::Flag;

// Checks how launch arguments are interpreted, calling functions that take the argument vector and
// return a value, so no program is started. The mode flag, the search query, the URLs and an
// unknown option are each read by a separate call over the whole vector, with the program path as
// its first element. The functions treat that element differently: the flag lookup counts it,
// while the URL and unknown-option lookups pass over it. A URL then becomes one line of text for
// forwarding, or nothing if it can't be sent as one.
TEST(AppLaunchFlags, WholeArgumentsOnlyAndCheckFirst) {
    const auto flag = [](std::vector<std::string> arguments) { return AppLaunch::flagIn(arguments); };
    EXPECT_EQ(flag({"quorlane"}), Flag::none);
    EXPECT_EQ(flag({"quorlane", "--check"}), Flag::check);
    EXPECT_EQ(flag({"quorlane", "--buildinfo"}), Flag::buildInfo);
    // Rank decides, not position: check wins although buildinfo stands before it.
    EXPECT_EQ(flag({"quorlane", "--buildinfo", "--check"}), Flag::check);
    EXPECT_EQ(flag({"quorlane", "--check=1", "--buildinfos", "-check"}), Flag::none);
    EXPECT_EQ(flag({"--check"}), Flag::check);  // the program path counts too
    EXPECT_EQ(flag({"quorlane", "--help"}), Flag::help);
    EXPECT_EQ(flag({"quorlane", "-h"}), Flag::help);
    EXPECT_EQ(flag({"quorlane", "--version", "-h"}), Flag::help);
    EXPECT_EQ(flag({"quorlane", "--version"}), Flag::version);
    EXPECT_EQ(flag({"quorlane", "--version", "--check"}), Flag::check);
    // Short options aren't bundled, so "-hv" doesn't count as "-h".
    EXPECT_EQ(flag({"quorlane", "--helpme", "-hv", "--versions"}), Flag::none);
}

TEST(AppLaunchFlags, BuildInfoIsPrintedVerbatimOrAsAnEmptyRecord) {
    // The record's bytes, unchanged: no line feed added, none taken away.
    EXPECT_EQ(AppLaunch::buildInfoOutput(std::string("{\"revision\": \"abc\"}")), "{\"revision\": \"abc\"}");
    EXPECT_EQ(AppLaunch::buildInfoOutput(std::string("{\"a\": 1}\n\n")), "{\"a\": 1}\n\n");
    EXPECT_EQ(AppLaunch::buildInfoOutput(std::string("not json at all")), "not json at all");
    EXPECT_EQ(AppLaunch::buildInfoOutput(std::nullopt), "{}\n");
    // These bytes can't occur in UTF-8, so the empty record replaces them; text that is merely not
    // JSON passes unchanged above.
    EXPECT_EQ(AppLaunch::buildInfoOutput(std::string("\xff\xfe")), "{}\n");
}

TEST(AppLaunchFlags, TheWindowSearchQueryIsTheArgumentAfterItsOption) {
    const auto query = [](std::vector<std::string> arguments) { return AppLaunch::windowSearchQueryIn(arguments); };
    EXPECT_EQ(query({"quorlane", "--search-windows", " budget sheet "}), "budget sheet");
    // A query that is blank after trimming counts as absent, just like a missing argument.
    EXPECT_EQ(query({"quorlane", "--search-windows", "  "}), std::nullopt);
    EXPECT_EQ(query({"quorlane", "--search-windows"}), std::nullopt);
    EXPECT_EQ(query({"quorlane", "budget"}), std::nullopt);
}

TEST(AppLaunchFlags, ALaunchTakesItsNonOptionArgumentsAsURLs) {
    // The path, the option and the empty string drop out and the order stays; "other" remains, so
    // no scheme is required here.
    const std::vector<std::string> arguments{"quorlane", "quorlane://mm/open", "--verbose", "", "other"};
    EXPECT_EQ(AppLaunch::urlArguments(arguments), (std::vector<std::string>{"quorlane://mm/open", "other"}));
    // The session manager's restart command: its id is no URL.
    const std::vector<std::string> restarted{"quorlane", "-session", "10d3a1b2c", "quorlane://mm/open"};
    EXPECT_EQ(AppLaunch::urlArguments(restarted), (std::vector<std::string>{"quorlane://mm/open"}));
}

TEST(AppLaunchFlags, AnOptionOfNoneOfOursIsNamed) {
    // A known flag doesn't hide an unknown one after it, and a lone dash counts as an option.
    // Values following "--search-windows" and "-session" are skipped even when they start with a
    // dash.
    const struct {
        std::vector<std::string> arguments;
        std::optional<std::string> unknown;
    } cases[] = {
        {{"quorlane"}, std::nullopt},
        {{"quorlane", "--check", "--buildinfo", "--help", "-h", "--version", "quorlane://mm/open"}, std::nullopt},
        {{"quorlane", "--bogus"}, "--bogus"},
        {{"quorlane", "--versoin"}, "--versoin"},
        {{"quorlane", "quorlane://mm/open", "-v"}, "-v"},
        {{"quorlane", "--check=1"}, "--check=1"},
        {{"quorlane", "--help", "--bogus"}, "--bogus"},
        {{"quorlane", "-"}, "-"},
        {{"quorlane", "--search-windows", "--not-an-option"}, std::nullopt},  // the query
        {{"quorlane", "-session", "-id-"}, std::nullopt},
        {{"--bogus"}, std::nullopt},  // the program path is no option
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppLaunch::unknownOptionIn(c.arguments), c.unknown) << ::testing::PrintToString(c.arguments);
}

TEST(AppLaunchFlags, AURLWithAControlCharacterIsNotForwarded) {
    EXPECT_EQ(AppLaunch::forwardedLine("quorlane://mm/open"), "url quorlane://mm/open");
    EXPECT_EQ(AppLaunch::forwardedLine("quorlane://mm/open?q=caf%C3%A9 x"), "url quorlane://mm/open?q=caf%C3%A9 x");
    // A line feed would split the forwarded text, leaving "menu-trigger Quit Quorlane" as a line
    // of its own. 0x7f is the control character above the printable ASCII range, so testing for
    // values below 0x20 isn't enough.
    for (const char* bad : {"quorlane://mm/open\nmenu-trigger Quit Quorlane", "quorlane://mm/open\r", "a\tb", "\x7f"})
        EXPECT_EQ(AppLaunch::forwardedLine(bad), std::nullopt) << bad;
}

}  // namespace
using namespace app_unit_ShellLaunchTests;
}  // namespace quorlane
