/*
 * Covers the profile type itself: how its match is compared with a target, how the first
 * applicable profile is picked from a list, and how profiles are written to and read from JSON.
 * Decoding is lenient, replacing a bad value by its default or leaving it absent, while a bad list
 * element is dropped and its index recorded. The last tests cover the filtering of blank names,
 * equality and hashing.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "base/Json.hpp"
#include "dictation/DictationAppProfile.hpp"
#include "dictation/DictationAppProfileResolver.hpp"
#include "support/LogCapture.hpp"

namespace quorlane {
namespace dictation_DictationAppProfileTests {

using Profile = DictationAppProfile;
using Match = DictationAppProfile::Match;
using std::nullopt;

// Each call draws a new random id, so comparisons below copy a profile or compare with the
// original object.
Profile profile(std::string name, Match match, bool enabled = true) {
    Profile p;
    p.id = UUID::random();
    p.name = std::move(name);
    p.enabled = enabled;
    p.match = std::move(match);
    return p;
}

// Absent and blank stay distinct: the second value holds only a tab, a no-break space and a space,
// and becomes an empty string, not nullopt.
TEST(DictationTargetContext, TrimsPresentValuesButKeepsThemPresent) {
    const DictationTargetContext target{" org.gnome.TextEditor\n", "\t\u00A0 "};
    EXPECT_EQ(target.bundleIdentifier, "org.gnome.TextEditor");
    EXPECT_EQ(target.applicationName, "");
    EXPECT_EQ((DictationTargetContext{nullopt, "Terminal"}).bundleIdentifier, nullopt);
}

// A match with a non-blank identity is decided by that identity alone. Only when it is absent or
// blank does the name count, and a blank value on either side never matches, even blank against
// blank.
TEST(DictationAppProfile, MatchingIgnoresCaseAndSurroundingWhiteSpaceAndPrefersIdentity) {
    struct Case {
        Match match;
        DictationTargetContext target;
        bool matches;
    };
    const Case cases[] = {
        {{" ORG.Mozilla.Firefox \n", nullopt}, {"org.mozilla.firefox", "Firefox"}, true},
        {{nullopt, "  firefox\t"}, {"org.mozilla.firefox", "FIREFOX"}, true},
        {{nullopt, "Firefox"}, {nullopt, "Firefox"}, true},
        // An identity in the match decides alone, also when the target has none.
        {{"org.mozilla.firefox", "Firefox"}, {nullopt, "Firefox"}, false},
        {{"org.mozilla.firefox", "Firefox"}, {"org.chromium.Chromium", "Firefox"}, false},
        // A blank identity does not count; the name decides.
        {{"  ", "Firefox"}, {"org.chromium.Chromium", "firefox"}, true},
        {{nullopt, "Firefox"}, {"org.mozilla.firefox", nullopt}, false},
        {{nullopt, "Firefox"}, {"org.mozilla.firefox", " "}, false},
        {{nullopt, nullopt}, {"org.mozilla.firefox", "Firefox"}, false},
        {{"", " \n"}, {"", ""}, false},
        // Lower-casing is Unicode-aware.
        {{nullopt, "ÉDITEUR"}, {nullopt, "éditeur"}, true},
    };
    // The cases carry no names, so the index is what identifies a failing row.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].match.matches(cases[i].target), cases[i].matches) << "case " << i;
    }
    // Blank fields count as no application at all, the same as absent ones.
    EXPECT_FALSE((Match{"", " \n"}).namesAnApplication());
    EXPECT_TRUE((Match{nullopt, "x"}).namesAnApplication());
}

// List order decides, not how precise a match is: "by name" stands before "by identity", so it
// wins although both fit the editor.
TEST(DictationAppProfileResolver, FirstEnabledMatchingProfileApplies) {
    const DictationTargetContext editor{"org.gnome.TextEditor", "Text Editor"};
    const std::vector<Profile> profiles{
        profile("never", Match{}),
        profile("disabled", Match{"org.gnome.TextEditor", nullopt}, false),
        profile("by name", Match{nullopt, "text editor"}),
        profile("by identity", Match{"org.gnome.texteditor", nullopt}),
        profile("other", Match{"org.kde.kate", nullopt}),
    };
    const auto* chosen = DictationAppProfileResolver::firstMatch(profiles, editor);
    // Null means that no profile applies, so the test has to stop here before the name is read
    // through the pointer.
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->name, "by name");
    EXPECT_EQ(DictationAppProfileResolver::firstMatch(profiles, std::nullopt), nullptr);
    // This target has no name, so "by name" cannot match it and the search runs on to the last
    // profile.
    EXPECT_EQ(DictationAppProfileResolver::firstMatch(profiles, DictationTargetContext{"org.kde.kate", nullopt})->name,
              "other");
    EXPECT_EQ(DictationAppProfileResolver::firstMatch(profiles, DictationTargetContext{"org.kde.konsole", "Konsole"}),
              nullptr);
    EXPECT_EQ(DictationAppProfileResolver::firstMatch({}, editor), nullptr);
}

// Nullopt here is the resulting language, not a missing override: a profile that holds a blank
// string asks for no language.
TEST(DictationAppProfileResolver, LanguageOverrideIsTrimmedAndBlankClearsIt) {
    EXPECT_EQ(DictationAppProfileResolver::overriddenLanguage("  de-DE\n"), "de-DE");
    EXPECT_EQ(DictationAppProfileResolver::overriddenLanguage(" \t"), nullopt);
    EXPECT_EQ(DictationAppProfileResolver::overriddenLanguage(""), nullopt);
}

// The values are chosen to be lost easily: a name and a model ID with outer spaces, a disabled
// flag where the default is enabled, and an empty language that must not turn into an absent one.
TEST(DictationAppProfile, FullProfileRoundTrips) {
    Profile p = profile("  Mail ", Match{"org.gnome.Evolution", "Evolution"}, false);
    TranscriptTransformConfiguration transforms;
    transforms.style = TranscriptTransformConfiguration::Style::sentence;
    transforms.snippets.push_back({UUID::random(), "sig", "Best regards"});
    p.overrides = {.backend = SpeechToTextBackend::whisper,
                   .hyperMode = false,
                   .language = "",
                   .injectStrategy = InjectStrategy::accessibility,
                   .livePartialTranscription = true,
                   .rewriteEnabled = true,
                   .rewritePresetID = "rewrite.faithful-cleanup",
                   .rewriteBackend = TranscriptProcessingConfiguration::Backend::localAPI,
                   .rewriteModelID = " model ",
                   .transforms = transforms};
    auto json = p.toJson();
    EXPECT_EQ(json["id"], p.id.uuidString());
    EXPECT_EQ(json["overrides"]["transforms"], transforms.toJson());
    // The snippet in the transforms has a random id, so that part is compared as JSON above and
    // removed before the rest is checked against fixed text. Only this local copy changes; the
    // round trip below encodes the profile again.
    json["overrides"].erase("transforms");
    EXPECT_EQ(dumpJson(json["overrides"]),
              R"({"backend":"whisper","hyperMode":false,"injectStrategy":"accessibility","language":"",)"
              R"("livePartialTranscription":true,"rewriteBackend":"localAPI","rewriteEnabled":true,)"
              R"("rewriteModelID":" model ","rewritePresetID":"rewrite.faithful-cleanup"})");
    EXPECT_EQ(decodeJson<Profile>(p.toJson()), p);

    Profile bare = profile("Bare", Match{"org.gnome.Nautilus", nullopt});
    // Unset fields are left out rather than written as null, so a match with only an identity has
    // one key and empty overrides give an empty object.
    EXPECT_EQ(dumpJson(bare.toJson()["match"]), R"({"bundleIdentifier":"org.gnome.Nautilus"})");
    EXPECT_EQ(dumpJson(bare.toJson()["overrides"]), "{}");
    EXPECT_TRUE(bare.overrides.isEmpty());
    EXPECT_EQ(decodeJson<Profile>(bare.toJson()), bare);
}

// A wrong type or a missing key affects that key alone. Only a top-level value that is not an
// object makes the whole decode fail.
TEST(DictationAppProfile, EveryKeyFallsBackOnItsOwn) {
    auto decoded = Profile::fromJson(nlohmann::json::parse(R"({"id": "not-a-uuid", "enabled": "yes"})"));
    ASSERT_TRUE(decoded);
    // In the text form of a UUID, eight digits, a hyphen, four digits and another hyphen fill
    // indexes 0 to 13, so index 14 is the version digit, and 4 marks a random UUID.
    EXPECT_EQ(decoded->id.uuidString()[14], '4');  // a fresh random id
    EXPECT_EQ(decoded->name, "App profile");
    EXPECT_TRUE(decoded->enabled);
    EXPECT_EQ(decoded->match, Match{});
    EXPECT_TRUE(decoded->overrides.isEmpty());
    // The decoded profile is enabled, but its match is empty, so it applies to no application.
    EXPECT_EQ(DictationAppProfileResolver::firstMatch(std::span(&*decoded, 1), DictationTargetContext{"a", "b"}),
              nullptr);

    // A missing id is replaced just like a malformed one, and by a different value each time. The
    // valid false is kept next to the rejected name.
    auto again = Profile::fromJson(nlohmann::json::parse(R"({"name": 3, "enabled": false})"));
    EXPECT_NE(again->id, decoded->id);
    EXPECT_EQ(again->name, "App profile");
    EXPECT_FALSE(again->enabled);

    auto partial = Profile::fromJson(nlohmann::json::parse(
        R"({"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "match": {"bundleIdentifier": 7, "applicationName": "Kate"},
            "overrides": {"backend": "Whisper", "hyperMode": false, "language": true, "rewriteEnabled": null,
                          "injectStrategy": "typeIt", "rewriteBackend": 2, "rewriteModelID": "m",
                          "transforms": {"style": "inline"}}})"));
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->id.uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(partial->match, (Match{nullopt, "Kate"}));
    TranscriptTransformConfiguration inlineStyle;
    inlineStyle.style = TranscriptTransformConfiguration::Style::inline_;
    // Three overrides survive. "Whisper" fails because the backend names are case-sensitive,
    // "typeIt" is not a known strategy, and the remaining rejected values have the wrong type or
    // are null.
    EXPECT_EQ(partial->overrides,
              (Profile::Overrides{.hyperMode = false, .rewriteModelID = "m", .transforms = inlineStyle}));
    auto brokenTransforms = Profile::Overrides::fromJson(
        nlohmann::json::parse(R"({"transforms": {"replacements": 3}, "rewriteBackend": "remoteAPI"})"));
    // One bad key inside the transforms discards the whole transforms override, while the rewrite
    // backend beside it is kept.
    EXPECT_EQ(brokenTransforms,
              (Profile::Overrides{.rewriteBackend = TranscriptProcessingConfiguration::Backend::remoteAPI}));
    // An override set to false is still set and must be written, otherwise it would read back as
    // no override.
    EXPECT_EQ(dumpJson(Profile::Overrides{.hyperMode = false}.toJson()), R"({"hyperMode":false})");

    auto nested = Profile::fromJson(nlohmann::json::parse(R"({"match": "Kate", "overrides": []})"));
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->match, Match{});
    EXPECT_TRUE(nested->overrides.isEmpty());

    EXPECT_FALSE(Profile::fromJson(nlohmann::json::parse(R"("profile")")));
    EXPECT_FALSE(Profile::fromJson(nlohmann::json::parse(R"(null)")));
}

TEST(DictationAppProfile, AListDropsOnlyTheElementsThatDoNotDecodeAndRecordsTheirIndex) {
    // The scope has to exist before the decode, since it collects the fallbacks recorded while it
    // is open.
    JsonFallbacks::Scope fallbacks;
    auto list = Profile::listFromJson(
        nlohmann::json::parse(R"([{"name": "First"}, "secret-profile-text", {"name": "Third"}, 12, null])"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].name, "First");
    EXPECT_EQ((*list)[1].name, "Third");
    // The indexes are zero-based positions in the input, not in the shortened result: "Third" was
    // element 2 and ends up at 1. The paths hold no text from the dropped elements.
    EXPECT_EQ(fallbacks.paths(), (std::vector<std::string>{"[1]", "[3]", "[4]"}));

    // A lone object is not read as a list of one; it gives no list, whereas an empty array gives
    // an empty list.
    EXPECT_FALSE(Profile::listFromJson(nlohmann::json::parse(R"({"name": "First"})")));
    EXPECT_EQ(Profile::listFromJson(nlohmann::json::array())->size(), 0u);

    const std::vector<Profile> profiles{profile("A", Match{nullopt, "a"}), profile("B", Match{})};
    EXPECT_EQ(Profile::listFromJson(Profile::listToJson(profiles)), profiles);
}

// Only the name decides: profiles with an empty match are kept. The ideographic space U+3000
// counts as blank too, so of five profiles the first and the last remain, in order.
TEST(DictationAppProfile, ValidatedListDropsBlankNamesAndKeepsTheRestUnchanged) {
    const std::vector<Profile> profiles{profile(" Word ", Match{}), profile("  \n", Match{}), profile("", Match{}),
                                        profile("\u3000", Match{}), profile("Last", Match{})};
    const auto kept = Profile::validatedList(profiles);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], profiles[0]);
    EXPECT_EQ(kept[0].name, " Word ");
    EXPECT_EQ(kept[1], profiles[4]);
}

TEST(DictationAppProfile, EqualityAndHashingCoverEveryField) {
    const Profile base = profile("A", Match{"x", nullopt});
    Profile renamed = base;
    renamed.name = "B";
    Profile overridden = base;
    overridden.overrides.hyperMode = true;
    Profile otherMatch = base;
    // The same text as the identity, placed in the other field, must still make a different match.
    otherMatch.match.applicationName = "x";
    Profile inject = base;
    inject.overrides.injectStrategy = InjectStrategy::clipboardOnly;
    Profile rewriteBackend = base;
    rewriteBackend.overrides.rewriteBackend = TranscriptProcessingConfiguration::Backend::mlx;
    Profile transforms = base;
    // Transforms that are present with default values differ from absent ones, because a present
    // value is an override.
    transforms.overrides.transforms = TranscriptTransformConfiguration{};
    std::unordered_set<Profile> set{base, base, renamed, overridden, otherMatch, inject, rewriteBackend, transforms};
    // Eight entries go in and base is there twice, which leaves seven. A field missing from
    // equality would merge a variant with base, and unequal hashes for equal profiles could leave
    // both copies.
    EXPECT_EQ(set.size(), 7u);
    EXPECT_NE(base, overridden);
}

}  // namespace
using namespace dictation_DictationAppProfileTests;
}  // namespace quorlane
