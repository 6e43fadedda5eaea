/*
 * Pins how os-release text is parsed into a map and how a system description is formed from a name
 * and a version.
 */
#include <gtest/gtest.h>

#include "appmodel/MachineFacts.hpp"

namespace quorlane {
namespace appmodel_MachineFactsTests {

// Quotes are removed and backslash escapes resolved, so the escaped $HOME stays literal text.
// Comments, blank lines, bad or empty keys and unclosed quotes are skipped without spoilingthe
// rest, and the last line needs no newline.
TEST(MachineFactsTest, ReadsOSReleaseAssignmentsAsTheFormatDefinesThem) {
    const auto fields = MachineFacts::parseOSRelease(
        "# comment\n"
        "NAME=\"Debian GNU/Linux\"\n"
        "VERSION_ID='12'\n"
        "PRETTY_NAME=\"Say \\\"hi\\\" \\$HOME\"\n"
        "ID=debian\n"
        "\n"
        "not an assignment\n"
        "BAD KEY=x\n"
        "UNTERMINATED=\"open\n"
        "=novalue\n"
        "LAST=tail");
    const std::map<std::string, std::string, std::less<>> expected{
        {"NAME", "Debian GNU/Linux"},
        {"VERSION_ID", "12"},
        {"PRETTY_NAME", "Say \"hi\" $HOME"},
        {"ID", "debian"},
        {"LAST", "tail"},
    };
    EXPECT_EQ(fields, expected);
    EXPECT_TRUE(MachineFacts::parseOSRelease("").empty());
}

TEST(MachineFactsTest, SystemDescriptionIsNameAndVersion) {
    MachineFacts facts;
    EXPECT_EQ(facts.systemDescription(), "Linux");
    facts.osName = "Fedora Linux";
    facts.osVersion = "39";
    EXPECT_EQ(facts.systemDescription(), "Fedora Linux 39");
}

}  // namespace
using namespace appmodel_MachineFactsTests;
}  // namespace quorlane
