/*
 * Runs texts through the pipeline that expands triggers, fixes the spacing around punctuation and
 * applies a style. The rules come from the configuration, are cleaned and sorted when the pipeline
 * is built, and are then used for each call to apply. Matching goes over the input from left to
 * right, skips quoted text and does not look again at what it inserted. When a text exceeds a
 * limit, the input comes back unchanged, without the style either.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "transcript/TranscriptTransformPipeline.hpp"

namespace quorlane {
namespace transcript_TranscriptTransformPipelineTests {

using Config = TranscriptTransformConfiguration;
using Style = Config::Style;
using Rule = Config::Rule;

Rule rule(std::string trigger, std::string replacement) { return Rule{UUID::random(), std::move(trigger), std::move(replacement)}; }

// Builds a new pipeline for one text; tests with many texts for the same settings build one and
// reuse it.
std::string transformed(const Config& config, std::string_view text) { return TranscriptTransformPipeline(config).apply(text); }

Config spoken(Style style = Style::preserve) { return Config{.spokenPunctuation = true, .style = style}; }

struct Case {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(TranscriptTransformPipeline, SpokenPunctuationAndSpacing) {
    // Punctuation takes away the spaces before it, and a line or paragraph break those on both
    // sides: "end period new paragraph next" becomes "end." plus two breaks plus "next". A leading
    // "literal" is removed and leaves the trigger as plain words. A hyphen ends a word, so
    // "comma-separated" does match.
    const std::vector<Case> cases{
        {"comma", "hello comma world", "hello, world"},
        {"question", "is it done question mark", "is it done?"},
        {"new line", "first line new line second line", "first line\nsecond line"},
        {"paragraph eats spaces on both sides", "end period new paragraph next", "end.\n\nnext"},
        {"matching ignores case", "Hello COMMA world", "Hello, world"},
        {"no match inside words", "commas and comma2", "commas and comma2"},
        {"hyphen is no word character", "comma-separated", ",-separated"},
        {"literal escape keeps the word and the space", "say literal comma now", "say comma now"},
        {"literal escape of two words", "literal new line", "new line"},
        {"white space inside a trigger must match exactly", "new  line and new\nline", "new  line and new\nline"},
        {"all eight", "a colon b semicolon c exclamation mark", "a: b; c!"},
        {"spaces and tabs before punctuation go", "a \t comma b", "a, b"},
        {"empty", "", ""},
    };
    // One pipeline serves all cases, so a text must not influence the next one.
    const TranscriptTransformPipeline pipeline(spoken());
    for (const auto& c : cases) EXPECT_EQ(pipeline.apply(c.input), c.expected) << c.name;
}

TEST(TranscriptTransformPipeline, QuotedTextStaysLiteral) {
    // Triggers inside quotes stay as words, yet the text after the closing mark is handled as
    // usual, including the space before a comma. An opening mark without a partner protects
    // everything up to the end.
    const std::vector<Case> cases{
        {"straight quotes", "say \"comma\" period", "say \"comma\"."},
        {"backticks", "run `a comma b` comma done", "run `a comma b`, done"},
        {"curly quotes", "\u201Ccomma\u201D comma", "\u201Ccomma\u201D,"},
        {"unclosed quote protects the rest", "a comma \"b comma c", "a, \"b comma c"},
        {"a right curly quote opens nothing", "\u201D comma", "\u201D,"},
    };
    const TranscriptTransformPipeline pipeline(spoken());
    for (const auto& c : cases) EXPECT_EQ(pipeline.apply(c.input), c.expected) << c.name;
}

TEST(TranscriptTransformPipeline, RulePrecedence) {
    // A user rule beats the built-in one with the same trigger and, being no punctuation, keeps spaces.
    Config config = spoken();
    config.replacements = {rule("new line", "(nl)")};
    EXPECT_EQ(transformed(config, "a new line b"), "a (nl) b");

    // Of equally long triggers a replacement beats a snippet.
    config = Config{.replacements = {rule("ai", "AI")}, .snippets = {rule("ai", "artificial intelligence")}};
    EXPECT_EQ(transformed(config, "ai is here"), "AI is here");

    // Expanded text is never expanded again.
    config = Config{.replacements = {rule("btw", "by the way"), rule("by the way", "BTW")}};
    EXPECT_EQ(transformed(config, "btw"), "by the way");

    // The longest trigger at the leftmost position wins.
    config = spoken();
    config.replacements = {rule("new", "NEW")};
    // At the start both "new" and the built-in "new paragraph" match, and the longer one is taken.
    // The last word has only "new" to match, and the break before it swallows the space.
    EXPECT_EQ(transformed(config, "new paragraph new"), "\n\nNEW");

    // Metacharacters in triggers match literally.
    config = Config{.replacements = {rule("c++ (lang)", "C++"), rule("a.b", "X")}};
    EXPECT_EQ(transformed(config, "c++ (lang) and a.b but not axb"), "C++ and X but not axb");
}

TEST(TranscriptTransformPipeline, PunctuationSpacingNeedsSpokenPunctuation) {
    // With the flag off a comma is ordinary replacement text and the space before it stays. With
    // it on, the inserted text decides, so a user's own rule gets punctuation spacing too.
    EXPECT_EQ(transformed(Config{.replacements = {rule("foo", ",")}}, "a foo b"), "a , b");
    Config on = spoken();
    on.replacements = {rule("foo", ",")};
    EXPECT_EQ(transformed(on, "a foo b"), "a, b");
}

TEST(TranscriptTransformPipeline, Styles) {
    // The sentence style raises the first letter, skipping digits before it, and adds a period
    // unless the text already ends a sentence. Raising can lengthen the text: "ß" becomes "SS".
    // The inline style turns a run of breaks into one space but keeps the spaces around it, so "a
    // \n b" ends up with three.
    const std::vector<std::tuple<Style, std::string, std::string>> cases{
        {Style::sentence, "hello world", "Hello world."},
        {Style::sentence, "3 apples", "3 Apples."},
        {Style::sentence, "what?", "What?"},
        {Style::sentence, "straße ist 5", "Straße ist 5."},
        {Style::sentence, "ßig", "SSig."},
        {Style::sentence, "", ""},
        {Style::preserve, "hello world", "hello world"},
        {Style::inline_, "one\n\ntwo\nthree", "one two three"},
        {Style::inline_, "a \n b", "a   b"},
        {Style::inline_, "x\r\ny\u2028z", "x y z"},
    };
    for (const auto& [style, input, expected] : cases) EXPECT_EQ(transformed(Config{.style = style}, input), expected) << input;
}

TEST(TranscriptTransformPipeline, LimitsPassTextThroughUnchanged) {
    // The sentence style alters any of the texts used with this pipeline, so an unchanged result
    // shows that a limit was hit.
    const TranscriptTransformPipeline pipeline(spoken(Style::sentence));

    // Input length in UTF-16 units: "é" is one unit, "😀" two.
    std::string atLimit(TranscriptTransformPipeline::maximumUTF16Length, 'a');
    // Comparing inside EXPECT_TRUE keeps these very long strings out of the failure message.
    EXPECT_TRUE(pipeline.apply(atLimit) == "A" + atLimit.substr(1) + ".");
    // One letter fewer plus an emoji of two units is one unit over the limit. Counted in code
    // points it would just fit.
    std::string overLimit = std::string(TranscriptTransformPipeline::maximumUTF16Length - 1, 'a') + "\U0001F600";
    EXPECT_TRUE(pipeline.apply(overLimit) == overLimit);

    // Match count.
    std::string matches;
    for (std::size_t i = 0; i < TranscriptTransformPipeline::maximumMatches; ++i) matches += "x comma ";
    EXPECT_TRUE(pipeline.apply(matches) != matches);
    // One match too many leaves the whole text as it was; the matches before it are not applied
    // either.
    const std::string tooMany = matches + "comma";
    EXPECT_TRUE(pipeline.apply(tooMany) == tooMany);

    // Output length: 3,200 "x " pairs grow to 67,200 units.
    Config growing{.replacements = {rule("x", std::string(20, 'y'))}};
    std::string small;
    for (int i = 0; i < 3200; ++i) small += "x ";
    EXPECT_TRUE(transformed(growing, small) == small);
    // Drops 100 pairs. The remaining 3,100 grow to 3,100 * 21 = 65,100 units, which is accepted.
    small.resize(small.size() - 2 * 100);
    EXPECT_TRUE(transformed(growing, small) != small);
}

TEST(TranscriptTransformPipeline, BuildsBoundedRulesLongestFirst) {
    // Sorting uses the trimmed trigger, so "  ab  " counts as two characters and comes last.
    // Snippets are sorted in among the replacements, and the rule with the empty trigger is gone.
    Config config{.replacements = {rule("  ab  ", "1"), rule("", "dropped"), rule("abcd", "2")}, .snippets = {rule("abc", "3")}};
    const TranscriptTransformPipeline pipeline(config);
    ASSERT_EQ(pipeline.rules().size(), 3u);
    EXPECT_EQ(pipeline.rules()[0].trigger, "abcd");
    EXPECT_EQ(pipeline.rules()[1].trigger, "abc");
    EXPECT_EQ(pipeline.rules()[2].trigger, "ab");
    EXPECT_FALSE(TranscriptTransformPipeline(Config{}).hasMatcher());
    EXPECT_EQ(TranscriptTransformPipeline(spoken()).rules().size(), 16u);
}

}  // namespace
using namespace transcript_TranscriptTransformPipelineTests;
}  // namespace quorlane
