/*
 * Rewrites a transcript by matching every trigger with one combined expression, then styles the
 * whole text. The constructor orders the rules, indexes them by folded trigger and compiles the
 * expression; apply then only reads that state. Matching runs over the original transcript, so
 * text that a rule inserts is never matched again. When a limit is passed or matching fails, the
 * transcript comes back without rules or style applied.
 */
#include "transcript/TranscriptTransformPipeline.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace quorlane {

namespace {

struct SpokenPunctuation {
    std::string_view trigger;
    std::string_view replacement;
};

// With spoken punctuation on, each row yields two rules in the constructor, a literal escape and
// the mark itself. The replacement column also serves isPunctuationReplacement, so a new row
// changes the spacing of user rules that insert the same text.
constexpr std::array<SpokenPunctuation, 8> spokenPunctuationTable{{
    {"new paragraph", "\n\n"},
    {"new line", "\n"},
    {"question mark", "?"},
    {"exclamation mark", "!"},
    {"comma", ","},
    {"period", "."},
    {"colon", ":"},
    {"semicolon", ";"},
}};

// A replacement that is exactly one of these pulls the preceding spaces in (with spoken
// punctuation on), wherever the rule comes from.
bool isPunctuationReplacement(std::string_view replacement) {
    // The whole string must be equal: "." and "\n" count, while "..." or ". " do not.
    return std::ranges::any_of(spokenPunctuationTable,
                               [&](const SpokenPunctuation& row) { return row.replacement == replacement; });
}

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

// A trigger may not touch a letter, a digit or an underscore on either side.
constexpr std::string_view wordGuardOpen = R"((?<![\p{L}\p{N}_])(?:)";
// The group between the guards holds all the alternatives together; without it the look-behind
// would bind only to the first trigger and the look-ahead only to the last. The guards keep
// "comma" from matching in "commas" and "colon" in "semicolon".
constexpr std::string_view wordGuardClose = R"()(?![\p{L}\p{N}_]))";

// Ranges (UTF-16) that no rule may change: text between straight double quotes, between
// backticks, or from a left curly quote to its closing mark; an unclosed quote runs to the end.
std::vector<Text::Utf16Range> quotedRanges(std::string_view transcript) {
    std::vector<Text::Utf16Range> ranges;
    std::optional<std::pair<std::string, std::size_t>> open;  // opener and its offset
    const auto characters = Text::graphemes(transcript);
    for (const auto& character : characters) {
        const std::string& c = character.text;
        if (!open) {
            // Other marks are plain text while a quote is open, so a backtick between double
            // quotes starts no range of its own.
            if (c == "\"" || c == "`" || c == "\u201C") open = std::pair{c, character.utf16.location};
            continue;
        }
        const bool closes = c == open->first || (open->first == "\u201C" && c == "\u201D");
        if (closes) {
            // The range takes in both marks: a quoted "ab" whose opener is at offset 3 gives
            // location 3 and length 4.
            ranges.push_back({open->second, character.utf16.end() - open->second});
            open.reset();
        }
    }
    if (open) {
        const std::size_t total = Text::utf16Length(transcript);
        ranges.push_back({open->second, total - open->second});
    }
    return ranges;
}

}  // namespace

TranscriptTransformPipeline::TranscriptTransformPipeline(const TranscriptTransformConfiguration& configuration)
    : configuration_(configuration.validated()) {
    std::vector<Rule> candidates;
    // The order of insertion is the precedence among triggers of equal length: replacements,
    // snippets, literal escapes, then punctuation. A user's rule for "comma" therefore beats the
    // built-in one.
    candidates.insert(candidates.end(), configuration_.replacements.begin(), configuration_.replacements.end());
    candidates.insert(candidates.end(), configuration_.snippets.begin(), configuration_.snippets.end());
    if (configuration_.spokenPunctuation) {
        // The match for "literal comma" starts at "literal" and takes in the trigger, so the word
        // "comma" is written out and not turned into a mark.
        for (const auto& row : spokenPunctuationTable)
            candidates.push_back(Rule{UUID::random(), "literal " + std::string(row.trigger), std::string(row.trigger)});
        for (const auto& row : spokenPunctuationTable)
            candidates.push_back(Rule{UUID::random(), std::string(row.trigger), std::string(row.replacement)});
    }

    std::vector<std::pair<std::size_t, Rule>> sized;
    sized.reserve(candidates.size());
    for (auto& rule : candidates) {
        const std::size_t length = Text::graphemeCount(rule.trigger);
        sized.emplace_back(length, std::move(rule));
    }
    // Alternation takes the first alternative that fits, so longer triggers must come first: with
    // "new line" ahead of "new line break", the longer one would never match. The sort must be
    // stable to keep the precedence above.
    std::ranges::stable_sort(sized, [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [length, rule] : sized) rules_.push_back(std::move(rule));

    // The map stores positions in rules_, so the order must be final by now. try_emplace keeps the
    // earlier rule when two triggers fold to the same key, such as "Comma" and "comma".
    for (std::size_t i = 0; i < rules_.size(); ++i) ruleByFoldedTrigger_.try_emplace(Text::caseFolded(rules_[i].trigger), i);

    // No rules would leave an empty group that matches empty text; with no matcher, apply goes
    // straight to the style.
    if (rules_.empty()) return;
    std::string pattern(wordGuardOpen);
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        if (i > 0) pattern += '|';
        pattern += TextRegex::escaped(rules_[i].trigger);
    }
    pattern += wordGuardClose;
    if (auto compiled = TextRegex::compile(pattern, {.caseInsensitive = true})) matcher_ = std::move(*compiled);
}

std::string TranscriptTransformPipeline::apply(std::string_view transcript) const {
    if (Text::utf16Length(transcript) > maximumUTF16Length) return std::string(transcript);
    std::string text(transcript);
    if (matcher_) {
        auto replaced = applyRules(transcript);
        if (!replaced) return std::string(transcript);
        text = std::move(*replaced);
    }
    return applyStyle(std::move(text));
}

std::optional<std::string> TranscriptTransformPipeline::applyRules(std::string_view transcript) const {
    // Quoted ranges and matches are compared in UTF-16 units, but the transcript is sliced by byte
    // offsets; the two differ as soon as the text is not plain ASCII.
    const auto quoted = quotedRanges(transcript);
    // Stored before iterating: the matches live in this vector.
    const auto matches = matcher_->allMatches(transcript, maximumMatches);
    if (!matches) return std::nullopt;  // too many matches, or the engine gave up

    const bool spoken = configuration_.spokenPunctuation;
    std::string output;
    output.reserve(transcript.size());
    // Kept in step with output, so that checking the limit does not mean measuring the whole
    // output after each match.
    std::size_t outputUnits = 0;
    std::size_t cursor = 0;  // byte offset into the transcript

    const auto append = [&](std::string_view piece) {
        output += piece;
        outputUnits += Text::utf16Length(piece);
    };

    for (const auto& match : *matches) {
        const auto range = match.utf16();
        // The cursor stays put on a skipped match, so its text is copied unchanged with the next
        // gap or the tail.
        if (std::ranges::any_of(quoted, [&](const Text::Utf16Range& q) { return q.intersects(range); })) continue;
        const auto bytes = match.bytes();
        if (bytes.offset < cursor) continue;  // inside white space already consumed after a line break
        const auto found = ruleByFoldedTrigger_.find(Text::caseFolded(match.text()));
        if (found == ruleByFoldedTrigger_.end()) continue;
        const Rule& rule = rules_[found->second];

        // The gap must be copied first, because the spaces removed below are at its end.
        append(transcript.substr(cursor, bytes.offset - cursor));
        if (spoken && isPunctuationReplacement(rule.replacement)) {
            // "hello comma world" first gives "hello ", loses the space and becomes "hello,"; the
            // tail " world" keeps its own. A space or tab is one byte and one UTF-16 unit, hence
            // the single decrement.
            while (!output.empty() && isSpaceOrTab(output.back())) {
                output.pop_back();
                --outputUnits;
            }
        }
        append(rule.replacement);
        cursor = bytes.end();
        // Any replacement containing a line break swallows the blanks after it, so "one new line
        // two" gives "one" and "two" on separate lines with no indent.
        if (spoken && rule.replacement.find('\n') != std::string::npos)
            while (cursor < transcript.size() && isSpaceOrTab(transcript[cursor])) ++cursor;
        if (outputUnits > maximumUTF16Length) return std::nullopt;
    }
    append(transcript.substr(cursor));
    if (outputUnits > maximumUTF16Length) return std::nullopt;
    return output;
}

std::string TranscriptTransformPipeline::applyStyle(std::string text) const {
    using Style = TranscriptTransformConfiguration::Style;
    switch (configuration_.style) {
        case Style::preserve: return text;
        case Style::sentence: {
            const auto characters = Text::graphemes(text);
            if (characters.empty()) return text;
            std::string out;
            out.reserve(text.size() + 2);
            bool raised = false;
            for (const auto& character : characters) {
                // The first letter need not be the first character: "3 apples" becomes "3 Apples".
                // The whole cluster is upper-cased, which keeps combining marks with their letter.
                if (!raised && Text::isLetter(Text::decodeCodePoint(character.text, 0).value)) {
                    out += Text::uppercased(character.text);
                    raised = true;
                } else {
                    out += character.text;
                }
            }
            // Only the very last character counts, so "ok" becomes "Ok." while a text ending in a
            // space or a question mark gets no full stop.
            const char32_t last = Text::decodeCodePoint(characters.back().text, 0).value;
            if (Text::isLetter(last) || Text::isNumeric(last)) out += '.';
            return out;
        }
        case Style::inline_: {
            std::string out;
            std::string piece;
            // Skipping empty pieces makes a run of breaks a single space and drops breaks at
            // either end: "a\n\nb" becomes "a b".
            const auto flush = [&] {
                if (piece.empty()) return;
                if (!out.empty()) out += ' ';
                out += piece;
                piece.clear();
            };
            for (std::size_t offset = 0; offset < text.size();) {
                const auto cp = Text::decodeCodePoint(text, offset);
                if (Text::isNewline(cp.value)) flush();
                else piece.append(text, offset, cp.length);
                offset += cp.length;
            }
            flush();
            return out;
        }
    }
    // Every Style returns above; a new enumerator without a case would arrive here, which is
    // undefined behaviour.
    std::unreachable();
}

}  // namespace quorlane
