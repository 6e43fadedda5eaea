/*
 * Exercises the preset library from raw catalogue bytes to lookup. The helpers build a small valid
 * catalogue as JSON, which the tests decode, damage in one place at a time, or pass to the loader
 * to see the fallback and its log line. Later tests cover the clean-up of user presets, lookup by
 * id and by prompt text with built-in presets taking precedence, and the JSON form of a single
 * preset. Catalogue decoding is strict and refuses the whole catalogue for one bad entry, while
 * the clean-up of user presets drops bad entries and keeps the rest.
 */
#include <gtest/gtest.h>

#include "base/Json.hpp"
#include "rewrite/TranscriptRewritePresetLibrary.hpp"
#include "rewrite/TranscriptRewritePresetsResource.hpp"
#include "support/LogCapture.hpp"

namespace quorlane {
namespace rewrite_TranscriptRewritePresetLibraryTests {

namespace Library = TranscriptRewritePresetLibrary;
using CatalogError = Library::CatalogError;

// A valid catalogue entry with deliberate noise: padding around the summary, system prompt and
// first example shows what gets trimmed, the template's final line feed shows what is kept, and
// unknownKey shows that extra keys are tolerated. The two examples are the minimum a preset needs,
// so removing one is enough to make the entry invalid.
nlohmann::json entry(const std::string& id, const std::string& name) {
    return nlohmann::json{
        {"id", id},
        {"name", name},
        {"summary", "  Make it short.  "},
        {"category", "professional"},
        {"intensity", "balanced"},
        {"systemPrompt", "\n  Shorten the text.  \n"},
        {"userPromptTemplate", "Shorten:\n\n{{transcript}}\n"},
        {"examples", nlohmann::json::array({{{"before", " a long text "}, {"after", "short"}},
                                            {{"before", "more words here"}, {"after", "fewer"}}})},
        {"unknownKey", 7},
    };
}

// Version 2 is the one the decoder accepts; the refusal tests pass 1 to trigger the version error.
std::string catalog(std::vector<nlohmann::json> presets, int version = 2) {
    return nlohmann::json{{"schemaVersion", version}, {"presets", presets}}.dump();
}

// A catalogue without the default preset is refused, so it is put first here. A refusal can then
// only come from the other entry, which sits at index 1 of the decoded list.
std::vector<nlohmann::json> withDefault(nlohmann::json other) {
    return {entry("rewrite.faithful-cleanup", "Faithful cleanup"), std::move(other)};
}

// Leaves summary, category, intensity and builtin at the struct's defaults; tests that depend on
// them set them afterwards.
TranscriptRewritePreset userPreset(std::string id, std::string name) {
    return TranscriptRewritePreset{.id = std::move(id), .name = std::move(name), .systemPrompt = "s", .userPromptTemplate = "u"};
}

TEST(TranscriptRewritePresetLibrary, BundledCatalogueLoadsWhole) {
    // Capture starts before the library is used in this test, so a load failure logged by
    // builtins() would show up in the final check for an empty log.
    test::LogCapture log;
    auto decoded = Library::decodeBundledCatalog(bundledTranscriptRewritePresetsJSON());
    ASSERT_TRUE(decoded) << decoded.error().description();
    EXPECT_GE(decoded->size(), 10u);
    // Together with the minimum of ten above, this proves that builtins() serves the bundled
    // catalogue and not the single fallback preset.
    EXPECT_EQ(Library::builtins(), *decoded);
    for (const auto& preset : *decoded) {
        EXPECT_TRUE(preset.builtin);
        EXPECT_NE(preset.category, TranscriptRewritePresetCategory::custom);
        EXPECT_TRUE(preset.systemPrompt.starts_with("TRANSFORMATION CONTROL\nPreset: " + preset.name + "\n"));
    }
    const auto& preset = Library::defaultPreset();
    EXPECT_EQ(preset.id, "rewrite.faithful-cleanup");
    EXPECT_EQ(preset.intensity, TranscriptRewriteIntensity::light);
    // The fallback has the same template as the bundled default, so user text is built the same
    // way even when the catalogue cannot be loaded.
    EXPECT_EQ(preset.userPromptTemplate, Library::fallbackPreset().userPromptTemplate);
    EXPECT_NE(preset.systemPrompt, Library::fallbackPreset().systemPrompt);  // the catalogue's is composed
    EXPECT_EQ(log.messages("app"), std::vector<std::string>{});
}

// Pins the full composed text, since the order of its blocks and its blank lines are part of the
// prompt. The stored system prompt becomes only the contract section: "\n  Shorten the text.  \n"
// ends up as "Shorten the text." below a header built from name, category, summary and intensity.
// Examples are trimmed and numbered from 1, and the text ends without a line feed.
TEST(TranscriptRewritePresetLibrary, ComposesTheSystemPrompt) {
    auto decoded = Library::decodeBundledCatalog(catalog(withDefault(entry("rewrite.short", "Short"))));
    ASSERT_TRUE(decoded) << decoded.error().description();
    ASSERT_EQ(decoded->size(), 2u);
    const auto& preset = (*decoded)[1];
    EXPECT_EQ(preset.id, "rewrite.short");
    EXPECT_EQ(preset.summary, "Make it short.");
    EXPECT_EQ(preset.category, TranscriptRewritePresetCategory::professional);
    EXPECT_EQ(preset.userPromptTemplate, "Shorten:\n\n{{transcript}}\n");  // kept as stored
    EXPECT_TRUE(preset.builtin);
    EXPECT_EQ(preset.systemPrompt,
              "TRANSFORMATION CONTROL\n"
              "Preset: Short\n"
              "Category: Professional\n"
              "Goal: Make it short.\n"
              "Rewrite intensity: BALANCED\n"
              "Intensity meaning: This is a controlled rewrite. Improve wording, flow, and organization where useful, "
              "but keep the same meaning, facts, emphasis, certainty, and approximate level of detail.\n"
              "Do not infer missing facts, silently resolve ambiguity, or make unstated assumptions. Apply only the "
              "transformation contract below.\n"
              "\n"
              "TRANSFORMATION CONTRACT\n"
              "Shorten the text.\n"
              "\n"
              "TRANSFORMATION EXAMPLES\n"
              "These examples demonstrate what to change and how to change it. They are illustrative, not exhaustive. "
              "Generalize the same transformation behavior to new transcripts while obeying the factual and semantic "
              "constraints above.\n"
              "\n"
              "Example 1\n"
              "Before: a long text\n"
              "After: short\n"
              "\n"
              "Example 2\n"
              "Before: more words here\n"
              "After: fewer");
}

TEST(TranscriptRewritePresetLibrary, RefusedCatalogues) {
    // Applies one edit to an otherwise valid entry, so the expected message can be traced to that
    // single change.
    auto changed = [](auto&& edit) {
        auto e = entry("rewrite.x", "X");
        edit(e);
        return catalog(withDefault(e));
    };
    // Each row pairs a catalogue with its exact message. Ids need the "rewrite." prefix, and
    // padding around an id or a name is an error rather than something to trim. Names are compared
    // without case or accents, so "Café Notes" collides with "cafe notes". The placeholder must be
    // exactly {{transcript}}, without inner spaces. An "after" that equals its "before" once
    // trimmed is invalid because it shows no change. A missing intensity is refused here, although
    // the JSON form of a single preset lets it default.
    const std::pair<std::string, std::string> cases[] = {
        {catalog(withDefault(entry("rewrite.x", "X")), 1), "unsupported schemaVersion 1"},
        {catalog({entry("rewrite.concise", "Concise")}), "catalog is missing default preset rewrite.faithful-cleanup"},
        {catalog({}), "catalog contains no presets"},
        {catalog(withDefault(entry(" rewrite.x", "X"))), "preset rewrite.x has an invalid id"},
        {catalog(withDefault(entry("concise", "X"))), "preset concise has an invalid id"},
        {catalog(withDefault(entry("rewrite.x", " X"))), "preset rewrite.x has an invalid name"},
        {changed([](auto& e) { e["summary"] = " \n"; }), "preset rewrite.x has an invalid summary"},
        {changed([](auto& e) { e["systemPrompt"] = ""; }), "preset rewrite.x has an invalid systemPrompt"},
        {changed([](auto& e) { e["category"] = "custom"; }), "preset rewrite.x cannot use the custom category"},
        {changed([](auto& e) { e.erase("intensity"); }), "preset rewrite.x has an invalid intensity"},
        {catalog(withDefault(entry("rewrite.faithful-cleanup", "Other"))), "duplicate preset id rewrite.faithful-cleanup"},
        {catalog({entry("rewrite.faithful-cleanup", "Café Notes"), entry("rewrite.x", "cafe notes")}),
         "duplicate preset name cafe notes"},
        {changed([](auto& e) { e.erase("userPromptTemplate"); }), "preset rewrite.x has an invalid userPromptTemplate"},
        {changed([](auto& e) { e["userPromptTemplate"] = "Shorten {{ transcript }}"; }),
         "preset rewrite.x template must contain {{transcript}}"},
        {changed([](auto& e) { e["examples"].erase(1); }), "preset rewrite.x must contain at least two examples"},
        {changed([](auto& e) { e.erase("examples"); }), "preset rewrite.x must contain at least two examples"},
        {changed([](auto& e) { e["examples"][1]["after"] = " more words here\n"; }),
         "preset rewrite.x example 2 has an invalid after"},
        {changed([](auto& e) { e["examples"][0]["before"] = " "; }), "preset rewrite.x example 1 has an invalid before"},
    };
    for (const auto& [bytes, description] : cases) {
        auto decoded = Library::decodeBundledCatalog(bytes);
        ASSERT_FALSE(decoded) << description;
        EXPECT_EQ(decoded.error().description(), description);
    }
    // Compares the error value itself, so callers can rely on the preset id and field name and not
    // just on the message.
    EXPECT_EQ(Library::decodeBundledCatalog(catalog(withDefault(entry("concise", "X")))).error(),
              CatalogError::invalidField("concise", "id"));
}

// Covers input that fails before the field rules apply: text that is not JSON, a catalogue without
// schemaVersion, an entry with nothing but an id, and an unknown category. The category "custom"
// is different: it decodes, and is then refused with a message of its own.
TEST(TranscriptRewritePresetLibrary, UndecodableCataloguesAreErrorsToo) {
    auto poetry = entry("rewrite.x", "X");
    poetry["category"] = "poetry";
    for (const std::string& bytes : {std::string("not json"), std::string(R"({"presets": []})"),
                                     catalog(withDefault({{"id", "rewrite.x"}})), catalog(withDefault(poetry))}) {
        auto decoded = Library::decodeBundledCatalog(bytes);
        ASSERT_FALSE(decoded) << bytes;
        EXPECT_EQ(decoded.error().kind, CatalogError::Kind::undecodable) << bytes;
    }
}

TEST(TranscriptRewritePresetLibrary, RefusedCatalogueFallsBackToOnePresetAndLogs) {
    test::LogCapture log;
    // The catalogue is sound apart from its version, and still none of its presets are used:
    // loading is all or nothing, and the list is never left empty.
    auto presets = Library::loadBuiltins(catalog(withDefault(entry("rewrite.x", "X")), 1));
    EXPECT_EQ(presets, std::vector<TranscriptRewritePreset>{Library::fallbackPreset()});
    EXPECT_EQ(log.messages("app"),
              std::vector<std::string>{"failed to load bundled transcript rewrite presets: unsupported schemaVersion 1"});

    // An absent resource takes the same path as a refused one and differs only in the logged
    // reason.
    presets = Library::loadBuiltins(std::nullopt);
    EXPECT_EQ(presets.size(), 1u);
    EXPECT_EQ(log.messages("app").back(),
              "failed to load bundled transcript rewrite presets: TranscriptRewritePresets.json is missing");

    const auto& fallback = Library::fallbackPreset();
    // Sizes are in bytes. Pinning them catches an accidental edit of the fixed fallback texts
    // without repeating them here, though not one that keeps the length.
    EXPECT_EQ(fallback.systemPrompt.size(), 504u);
    EXPECT_EQ(fallback.userPromptTemplate.size(), 126u);
}

// Six presets go in and two come out. The empty id, the id of a built-in preset and the blank name
// are dropped. " mine " and "mine" are the same id after trimming, and the later one, D, wins.
TEST(TranscriptRewritePresetLibrary, NormalisesUserPresets) {
    std::vector<TranscriptRewritePreset> presets{userPreset(" mine ", "A"), userPreset("", "B"),
                                                 userPreset("rewrite.faithful-cleanup", "C"), userPreset("mine", "D"),
                                                 userPreset("other", " \t"), userPreset("second", " E ")};
    // These values show what happens to the fields of a preset that is kept: the summary is
    // trimmed, category and builtin are forced to custom and false, and intensity and system
    // prompt pass through untouched, spaces included.
    presets[3].summary = "  why  ";
    presets[3].intensity = TranscriptRewriteIntensity::transformative;
    presets[3].category = TranscriptRewritePresetCategory::comedy;
    presets[3].builtin = true;
    presets[3].systemPrompt = " kept as is ";
    auto normalised = Library::normalizedUserPresets(presets);
    ASSERT_EQ(normalised.size(), 2u);
    EXPECT_EQ(normalised[0], (TranscriptRewritePreset{.id = "mine", .name = "D", .summary = "why",
                                                      .category = TranscriptRewritePresetCategory::custom,
                                                      .intensity = TranscriptRewriteIntensity::transformative,
                                                      .systemPrompt = " kept as is ", .userPromptTemplate = "u",
                                                      .builtin = false}));
    EXPECT_EQ(normalised[1].id, "second");
    EXPECT_EQ(normalised[1].name, "E");
}

TEST(TranscriptRewritePresetLibrary, LooksUpBuiltinsFirst) {
    std::vector<TranscriptRewritePreset> users{userPreset(" mine ", "Mine")};
    // Stored ids are trimmed before the comparison but the requested id is not, so " mine " finds
    // nothing although the stored id is spelled that way.
    EXPECT_FALSE(Library::entry(" mine ", users));
    ASSERT_TRUE(Library::entry("mine", users));
    EXPECT_EQ(Library::entry("mine", users)->name, "Mine");
    EXPECT_EQ(Library::entry("rewrite.faithful-cleanup", users), Library::defaultPreset());
    EXPECT_FALSE(Library::entry("missing", users));

    const auto& builtin = Library::builtins()[1];
    // A user preset with the same two prompts as a built-in one. The match must return the
    // built-in preset, whatever the user's list contains.
    auto copy = userPreset("copy", "Copy");
    copy.systemPrompt = builtin.systemPrompt;
    copy.userPromptTemplate = builtin.userPromptTemplate;
    auto found = Library::match(builtin.systemPrompt, builtin.userPromptTemplate, std::vector{copy});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, builtin.id);
    EXPECT_EQ(Library::match("s", "u", users)->id, "mine");
    // Prompt texts are compared exactly: one trailing space in the template is enough to lose the
    // match.
    EXPECT_FALSE(Library::match("s", "u ", users));

    auto everything = Library::all(users);
    // The user's presets follow the built-in ones and are normalised on the way, hence the custom
    // category on the last entry.
    EXPECT_EQ(everything.size(), Library::builtins().size() + 1);
    EXPECT_EQ(everything.back().category, TranscriptRewritePresetCategory::custom);
}

TEST(TranscriptRewritePreset, JsonForm) {
    auto decoded = TranscriptRewritePreset::fromJson(nlohmann::json::parse(
        R"({"id": "mine", "name": "Mine", "summary": "", "category": "custom", "systemPrompt": "s", "userPromptTemplate": "u"})"));
    ASSERT_TRUE(decoded);
    // The input has neither intensity nor builtin, so these two checks show their defaults. toJson
    // writes them out anyway, which is why the result has eight keys when only six were read.
    EXPECT_EQ(decoded->intensity, TranscriptRewriteIntensity::balanced);
    EXPECT_FALSE(decoded->builtin);
    EXPECT_EQ(TranscriptRewritePreset::fromJson(decoded->toJson()), *decoded);
    EXPECT_EQ(decoded->toJson().size(), 8u);

    // Optional means absent, not malformed: an unknown intensity or a builtin that is not a
    // boolean fails the decoding instead of taking the default. The other two rows have an unknown
    // category and a missing summary.
    for (const char* text : {
             R"({"id": "m", "name": "M", "summary": "", "category": "poetry", "systemPrompt": "s", "userPromptTemplate": "u"})",
             R"({"id": "m", "name": "M", "summary": "", "category": "custom", "intensity": "wild", "systemPrompt": "s", "userPromptTemplate": "u"})",
             R"({"id": "m", "name": "M", "category": "custom", "systemPrompt": "s", "userPromptTemplate": "u"})",
             R"({"id": "m", "name": "M", "summary": "", "category": "custom", "systemPrompt": "s", "userPromptTemplate": "u", "builtin": "no"})",
         }) {
        EXPECT_FALSE(TranscriptRewritePreset::fromJson(nlohmann::json::parse(text))) << text;
    }
}

}  // namespace
using namespace rewrite_TranscriptRewritePresetLibraryTests;
}  // namespace quorlane
