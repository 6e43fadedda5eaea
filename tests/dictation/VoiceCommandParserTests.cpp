/*
 * Runs spoken transcripts through the command parser and compares each result with the exact
 * command expected, or with no command. The tests go from the default configuration to altered
 * ones: an optional prefix, the parser disabled, and phrase lists emptied or replaced. The local
 * helper for parsing carries that configuration, so a test states just what it changes. Preview
 * texts, the hashing of commands and the reading of snap zone tokens are checked on their own,
 * without the parser.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "dictation/VoiceCommandParser.hpp"

namespace quorlane {
namespace dictation_VoiceCommandParserTests {

using Config = VoiceCommandConfiguration;
using Command = std::optional<VoiceCommand>;

// Without a second argument the transcript is read under the default configuration; tests that
// alter settings pass their own object.
Command parse(std::string_view text, const Config& config = Config::defaultValue()) {
    return VoiceCommandParser::parse(text, config);
}

VoiceCommand item(std::int64_t number, ScreenInventoryActionKind action) {
    return VoiceCommand::screenInventory(ScreenInventoryCommand{number, action});
}

// An empty `expected` means the transcript must yield no command at all, which is a result to
// check like the others.
struct Case {
    std::string transcript;
    Command expected;
};

TEST(VoiceCommandParser, DefaultPhrases) {
    using enum ScreenInventoryActionKind;
    // The rows fix how much of the spoken text survives. "search for the budget report." loses the
    // article and the full stop and gives "budget report", while "Café" keeps its capital and
    // accent and the comma inside "release notes, please" stays. A phrase with nothing left after
    // it, such as "search for the", gives no command. "open" needs an item: "open item three" is a
    // double click on 3, "open safari" is nothing.
    const std::vector<Case> cases{
        {"Command: search for the budget report.", VoiceCommand::searchWindows("budget report")},
        {"command search windows for Q3 plan", VoiceCommand::searchWindows("Q3 plan")},
        {"COMMAND Search For Café", VoiceCommand::searchWindows("Café")},
        {"command search for \"roadmap\"", VoiceCommand::searchWindows("roadmap\"")},
        {"command find the release notes, please!", VoiceCommand::searchWindows("release notes, please")},
        {"Hey quor lane, snap window to the top left quarter", VoiceCommand::snapWindow(SnapZone::topLeft)},
        {"command snap left", VoiceCommand::snapWindow(SnapZone::leftHalf)},
        {"command snap left-half", VoiceCommand::snapWindow(SnapZone::leftHalf)},
        {"command snap top-left", VoiceCommand::snapWindow(SnapZone::topLeft)},
        {"command snap fill", VoiceCommand::snapWindow(SnapZone::maximize)},
        {"command snap full screen", VoiceCommand::snapWindow(SnapZone::maximize)},
        {"command put window lower right", VoiceCommand::snapWindow(SnapZone::bottomRight)},
        {"command snap window to the moon", std::nullopt},
        {"command maximize the window please", VoiceCommand::maximizeWindow()},
        {"command full screen window", VoiceCommand::maximizeWindow()},
        {"kwor lane minimize", VoiceCommand::minimizeWindow()},
        {"quorlane show screen inventory", VoiceCommand::showScreenInventory()},
        {"command click item 3", item(3, click)},
        {"command double click on item 3", item(3, doubleClick)},
        {"command open item three", item(3, doubleClick)},
        {"command click the third item", item(3, click)},
        {"command right click box 12", item(12, rightClick)},
        {"command hover over 7", item(7, move)},
        {"command open safari", std::nullopt},
        {"command focus mail", VoiceCommand::raiseWindow("mail")},
        {"command ask agent to book a flight", VoiceCommand::agentRequest("book a flight")},
        {"command search", std::nullopt},
        {"command search for the", std::nullopt},
        {"command", std::nullopt},
        {"search for mail", std::nullopt},
        {"", std::nullopt},
        {"?! ... ,", std::nullopt},
    };
    // A failed row does not end the loop, and the printed transcript tells which row it was.
    for (const auto& c : cases) EXPECT_EQ(parse(c.transcript), c.expected) << c.transcript;
}

TEST(VoiceCommandParser, PrefixOptional) {
    Config config;
    config.requirePrefix = false;
    EXPECT_EQ(parse("search for mail", config), VoiceCommand::searchWindows("mail"));
    // Here "do" is taken as the phrase that introduces an agent request, so only "you like it" is
    // left as its text.
    EXPECT_EQ(parse("do you like it", config), VoiceCommand::agentRequest("you like it"));
    // An optional prefix is still removed when it is spoken; otherwise "command" would stand in
    // front of the search phrase.
    EXPECT_EQ(parse("command search for mail", config), VoiceCommand::searchWindows("mail"));
    // Lifting the prefix does not turn free speech into a request: text that starts with no known
    // phrase stays without a command.
    EXPECT_EQ(parse("hello there", config), std::nullopt);
}

TEST(VoiceCommandParser, ConfigurationSwitchesCommandsOff) {
    Config disabled;
    disabled.enabled = false;
    EXPECT_EQ(parse("command search for mail", disabled), std::nullopt);

    Config noPrefixes;
    // The prefix requirement is left as constructed, so an empty list means that no transcript can
    // meet it, not that the requirement falls away.
    noPrefixes.prefixes = {};
    EXPECT_EQ(parse("command search for mail", noPrefixes), std::nullopt);

    // An emptied list lets the transcript fall through to the next command.
    Config noSearch;
    noSearch.searchPhrases = {};
    // The phrase is one that normally starts a search, so the result shows which list matched:
    // "mail" now comes back as a window to raise.
    noSearch.raiseWindowPhrases = {"search for"};
    EXPECT_EQ(parse("command search for mail", noSearch), VoiceCommand::raiseWindow("mail"));

    // Stored spelling does not matter: phrases are cleaned and folded like the transcript.
    Config custom;
    // Spaces, comma, capitals and the diaeresis all have to go before this prefix equals the
    // spoken "oko".
    custom.prefixes = {"  ÖKO, "};
    EXPECT_EQ(parse("oko maximize", custom), VoiceCommand::maximizeWindow());
}

TEST(VoiceCommandParser, PreviewDescriptions) {
    EXPECT_EQ(VoiceCommand::snapWindow(SnapZone::topLeft).previewDescription(), "snap frontmost window: top-left quarter");
    EXPECT_EQ(VoiceCommand::maximizeWindow().previewDescription(), "maximize frontmost window");
    EXPECT_EQ(VoiceCommand::minimizeWindow().previewDescription(), "minimize frontmost window");
    EXPECT_EQ(VoiceCommand::showScreenInventory().previewDescription(), "show screen inventory");
    EXPECT_EQ(VoiceCommand::searchWindows("mail").previewDescription(), "search windows: mail");
    EXPECT_EQ(VoiceCommand::raiseWindow("mail").previewDescription(), "raise window: mail");
    EXPECT_EQ(VoiceCommand::agentRequest("go").previewDescription(), "agent request: go");
    EXPECT_EQ(item(3, ScreenInventoryActionKind::click).previewDescription(), "screen item: click item 3");

    // Equal commands must hash alike and collapse into one entry, while a search and a raise with
    // the same text "a" must stay apart. Three insertions therefore leave two elements.
    std::unordered_set<VoiceCommand> set{VoiceCommand::searchWindows("a"), VoiceCommand::searchWindows("a"),
                                         VoiceCommand::raiseWindow("a")};
    EXPECT_EQ(set.size(), 2u);
}

TEST(SnapZoneToken, ReadsWordsAndCaseNames) {
    // Tokens are accepted as spaced or hyphenated words and as case names run together, whatever
    // their capitals or surrounding whitespace. A bare side means the half, so "right" gives the
    // right half. "middle" is not a synonym of "center" and gives nothing, as does an empty token.
    const std::vector<std::pair<std::string, std::optional<SnapZone>>> cases{
        {" Top-Left\n", SnapZone::topLeft},    {"bottom right", SnapZone::bottomRight},
        {"lefthalf", SnapZone::leftHalf},      {"CENTER", SnapZone::center},
        {"right", SnapZone::rightHalf},        {"max", SnapZone::maximize},
        {"fullscreen", SnapZone::maximize},    {"middle", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [token, zone] : cases) EXPECT_EQ(snapZoneFromToken(token), zone) << token;
}

}  // namespace
using namespace dictation_VoiceCommandParserTests;
}  // namespace quorlane
