/*
 * Cleans engine text in separate passes: tag removal with a test for real speech, collapsing of
 * repeats, and removal of fillers. The last two cut the text into lines and the lines into words,
 * decide by each word's key, and join the surviving words, as they were written, with single
 * spaces. The passes share constant tables that are built on first use, and none calls another, so
 * the order is the caller's choice.
 */
#include "transcript/TranscriptHygiene.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <iterator>
#include <utility>
#include <vector>

namespace quorlane::TranscriptHygiene {

namespace {

// The tag pattern, compiled once on the first call. If it does not compile the result is empty,
// and sanitized then leaves tags in place but still trims and tests the text. Every bracket style
// is its own alternative, so the closing sign must fit the opening one: "[music)" is no tag.
const std::optional<TextRegex>& artifactTags() {
    static const std::optional<TextRegex> regex = [] {
        const std::array<std::string_view, 5> tags{
            R"(\[[ \t]*(?:blank[_ ]audio|silence|typing|music|noise|pause|buzzer|inaudible)[ \t]*\])",
            R"(\([ \t]*(?:blank[_ ]audio|silence|typing|music|noise|pause|buzzer|inaudible)[ \t]*\))",
            R"(<[ \t]*(?:blank[_ ]audio|silence|typing|music|noise|pause|buzzer|inaudible)[ \t]*>)",
            "\u266A[ \\t]*(?:instrumental|music|silence|noise)[ \\t]*\u266A",
            "\u266B[ \\t]*(?:instrumental|music|silence|noise)[ \\t]*\u266B",
        };
        std::string pattern = "[ \\t]*(?:(?:";
        for (std::size_t i = 0; i < tags.size(); ++i) {
            if (i > 0) pattern += '|';
            pattern += tags[i];
        }
        // The repeat makes neighbouring tags one match together with the blanks around them, so
        // "[music] (noise)" inside a sentence leaves one space and not several.
        pattern += ")[ \\t]*)+";
        auto compiled = TextRegex::compile(pattern, {.caseInsensitive = true});
        return compiled ? std::optional<TextRegex>(std::move(*compiled)) : std::nullopt;
    }();
    return regex;
}

// Entries must be in the form that normalize returns, lower case without punctuation and with
// single spaces, or the lookup in sanitized cannot find them.
const std::unordered_set<std::string>& fillerPhrases() {
    static const std::unordered_set<std::string> phrases{
        "thank you",        "thank you very much",          "thanks for watching",
        "thank you for watching", "thanks for watching everyone", "please subscribe",
        "subscribe to my channel", "you",                    "bye",
    };
    return phrases;
}

// The line-break set of the tag rule: LF, CR, LINE SEPARATOR and PARAGRAPH SEPARATOR.
bool isTagLineBreak(char32_t cp) { return cp == U'\n' || cp == U'\r' || cp == 0x2028 || cp == 0x2029; }

// The code point that ends just before `offset`, given the start offsets of all code points.
char32_t codePointBefore(std::string_view text, const std::vector<std::size_t>& starts, std::size_t offset) {
    // The starts are in ascending order, so the entry before the first one at or after the offset
    // belongs to the code point that ends there. Zero stands for the start of the text.
    const auto it = std::lower_bound(starts.begin(), starts.end(), offset);
    if (it == starts.begin()) return 0;
    return Text::decodeCodePoint(text, *std::prev(it)).value;
}

bool hasAlphanumeric(std::string_view text) {
    for (const char32_t cp : Text::codePoints(text))
        if (Text::isAlphanumeric(cp)) return true;
    return false;
}

// Lines end at a line feed; a carriage return with its line feed is one character that does not.
std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    char32_t previous = 0;
    for (auto it = Text::codePoints(text).begin(); it != Text::codePoints(text).end(); ++it) {
        // After a carriage return the line feed stays inside the line, so "a\r\nb" comes back as a
        // single line with its break intact.
        if (*it == U'\n' && previous != U'\r') {
            out.push_back(Text::sanitizeUtf8(text.substr(start, it.offset() - start)));
            start = it.offset() + 1;
        }
        previous = *it;
    }
    // The rest is added even when empty: "a\n" gives "a" and "", from which joinedLines restores
    // the final line feed.
    out.push_back(Text::sanitizeUtf8(text.substr(start)));
    return out;
}

std::string joinedLines(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '\n';
        out += parts[i];
    }
    return out;
}

// The pieces between spaces (U+0020 only; a tab belongs to its word).
std::vector<std::string> spaceSeparatedWords(std::string_view line) {
    auto pieces = Text::split(line, " ");
    // Runs of spaces leave empty pieces. Dropping them means that rejoined words are one space
    // apart, with none at either end of the line.
    std::erase_if(pieces, [](const std::string& p) { return p.empty(); });
    return pieces;
}

std::string joinedWords(const std::vector<std::string>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += ' ';
        out += words[i];
    }
    return out;
}

// The word lower-cased with everything but letters, marks and digits removed ("Don't," -> "dont").
std::string wordKey(std::string_view word) {
    const std::string lower = Text::lowercased(word);
    std::string out;
    for (auto it = Text::codePoints(lower).begin(); it != Text::codePoints(lower).end(); ++it)
        if (Text::isAlphanumeric(*it)) Text::appendUtf8(out, *it);
    // Keys are compared byte by byte when looking for repeats, so they are brought to one composed
    // form first. A word of punctuation alone has an empty key.
    return Text::nfc(out);
}

// The last code point decides. A comma does not count, so "no, no" can still collapse, and an
// empty word ends nothing.
bool endsSentence(std::string_view word) {
    char32_t last = 0;
    for (const char32_t cp : Text::codePoints(word)) last = cp;
    return last == U'.' || last == U'!' || last == U'?' || last == U':' || last == U';';
}

// Whether the phrase of `length` words at the window's start is repeated right after it; a phrase
// that ends a sentence is never a repeat.
bool phraseRepeats(const std::vector<std::string>& words, const std::vector<std::string>& keys,
                         const std::deque<std::size_t>& window, std::size_t length) {
    // The window must hold twice `length` words, which the caller ensures. Only the first copy is
    // tested for a sentence end: "go. Go" stays as it is, while "go go." becomes "go".
    for (std::size_t k = 0; k < length; ++k)
        if (endsSentence(words[window[k]])) return false;
    for (std::size_t k = 0; k < length; ++k) {
        const auto& a = keys[window[k]];
        // Empty keys match nothing, so a row of lone dashes is not taken for a repeated word.
        if (a.empty() || a != keys[window[length + k]]) return false;
    }
    return true;
}

// Only the words from the current position onward can still change, and a match reads at most
// twice the longest phrase, so the current position's neighbourhood lives in a small window that
// refills from the input: each collapse costs the phrase length, not the line length.
std::string collapseAdjacentDuplicates(const std::string& line, std::size_t maxPhraseLength) {
    const auto input = spaceSeparatedWords(line);
    // A line with fewer than two words has nothing to collapse and keeps its spacing as well.
    if (input.size() < 2) return line;
    std::vector<std::string> inputKeys;
    inputKeys.reserve(input.size());
    for (const auto& w : input) inputKeys.push_back(wordKey(w));

    const std::size_t reach = 2 * maxPhraseLength;
    std::vector<std::string> kept;
    kept.reserve(input.size());
    std::deque<std::size_t> window;  // input positions of the words from the current one on
    std::size_t next = 0;
    for (;;) {
        while (window.size() < reach && next < input.size()) window.push_back(next++);
        if (window.empty()) break;
        const std::size_t remaining = window.size() + (input.size() - next);
        // A phrase and its copy must both fit into what is left. With one word left this is 0 and
        // the loop below is skipped.
        const std::size_t longest = std::min(remaining / 2, maxPhraseLength);
        bool collapsed = false;
        // Longest phrase first, as a short collapse could hide a longer repeat. With a limit of 3,
        // "a a b a a b" first becomes "a a b" and then "a b"; trying single words first would end
        // at "a b a b".
        for (std::size_t length = longest; length >= 1; --length) {
            if (!phraseRepeats(input, inputKeys, window, length)) continue;
            window.erase(window.begin() + static_cast<std::ptrdiff_t>(length),
                         window.begin() + static_cast<std::ptrdiff_t>(2 * length));
            collapsed = true;
            break;
        }
        if (!collapsed) {
            // No length matched at this word, so it is final and the window moves on by one.
            kept.push_back(input[window.front()]);
            window.pop_front();
        }
    }
    return joinedWords(kept);
}

// One stretch of a repeated letter, with a lower bound on its length but no upper one.
struct Run {
    char32_t letter;
    std::size_t minimum;
};

// The shapes of drawn-out fillers as sequences of runs. The last one asks for two letters, so a
// lone "m" is kept as a word.
const std::vector<std::vector<Run>>& elongatedFillerShapes() {
    static const std::vector<std::vector<Run>> shapes{
        {{U'u', 1}, {U'h', 1}}, {{U'u', 1}, {U'm', 1}}, {{U'u', 1}, {U'h', 1}, {U'm', 1}},
        {{U'e', 1}, {U'r', 1}}, {{U'e', 1}, {U'r', 1}, {U'm', 1}}, {{U'e', 1}, {U'h', 1}},
        {{U'e', 1}, {U'm', 1}}, {{U'a', 1}, {U'h', 1}}, {{U'h', 1}, {U'm', 1}},
        {{U'm', 2}},
    };
    return shapes;
}

// Each run takes as many of its letter as it can, so two neighbouring runs of a shape must not use
// the same letter: the first would leave nothing for the second. "uhhh" fits the runs u and h;
// "uhoh" stops at the "o" with characters left over and fails.
bool matchesRuns(const std::u32string& key, const std::vector<Run>& runs) {
    std::size_t position = 0;
    for (const auto& run : runs) {
        std::size_t count = 0;
        while (position < key.size() && key[position] == run.letter) {
            ++position;
            ++count;
        }
        if (count < run.minimum) return false;
    }
    return position == key.size();
}

// The set is asked first, so its entries may hold digits or other characters that the shapes
// refuse. An empty key is no filler, which keeps words made of punctuation alone.
bool isSpeakingFillerKey(const std::string& key, const FillerSet& fillers) {
    if (key.empty()) return false;
    if (fillers.contains(key)) return true;
    std::u32string codePoints;
    for (const char32_t cp : Text::codePoints(key)) {
        if (!Text::isLowercase(cp)) return false;
        codePoints.push_back(cp);
    }
    const auto& shapes = elongatedFillerShapes();
    return std::any_of(shapes.begin(), shapes.end(), [&](const auto& shape) { return matchesRuns(codePoints, shape); });
}

std::string removeSpeakingFillersInLine(const std::string& line, const FillerSet& fillers) {
    const auto words = spaceSeparatedWords(line);
    if (words.empty()) return line;
    std::vector<std::string> kept;
    // A filler goes together with its punctuation, so "Um, yes" becomes "yes". A line of nothing
    // but fillers becomes empty yet remains as a line, because the caller joins the same number of
    // lines again.
    for (const auto& word : words)
        if (!isSpeakingFillerKey(wordKey(word), fillers)) kept.push_back(word);
    return joinedWords(kept);
}

}  // namespace

std::optional<std::string> sanitized(std::string_view text, StockPhrases stockPhrases) {
    // Each tag run becomes nothing where it borders the text's start or end or a line break (as
    // the text was passed in), and one space elsewhere.
    std::string working;
    // End of the part of the input already dealt with. Without a pattern or a match it stays 0,
    // and the whole text is appended after the loop.
    std::size_t copied = 0;
    if (const auto& tags = artifactTags()) {
        const auto matches = tags->allMatches(text);
        if (matches && !matches->empty()) {
            std::vector<std::size_t> starts;
            for (auto it = Text::codePoints(text).begin(); it != Text::codePoints(text).end(); ++it)
                starts.push_back(it.offset());
            for (const auto& match : *matches) {
                const auto range = match.bytes();
                const bool atStart =
                    range.offset == 0 || isTagLineBreak(codePointBefore(text, starts, range.offset));
                const bool atEnd =
                    range.end() >= text.size() || isTagLineBreak(Text::decodeCodePoint(text, range.end()).value);
                working.append(text.substr(copied, range.offset - copied));
                // The match includes the blanks around the tag, so one space is put back between
                // words: "so [noise] yes" becomes "so yes".
                if (!atStart && !atEnd) working.push_back(' ');
                copied = range.end();
            }
        }
    }
    // The bound keeps the start within the text, since substr throws beyond its end.
    working.append(text.substr(std::min(copied, text.size())));
    std::string trimmed = Text::trimWhitespaceAndNewlines(working);
    if (!hasAlphanumeric(trimmed)) return std::nullopt;
    // Compared in normalized form, so "Thank you." is found as "thank you". A stock phrase within
    // a longer text does not match and stays.
    if (stockPhrases == StockPhrases::drop && fillerPhrases().contains(normalize(trimmed))) return std::nullopt;
    return trimmed;
}

bool isNonSpeechArtifact(std::string_view text, StockPhrases stockPhrases) {
    return !sanitized(text, stockPhrases).has_value();
}

std::string normalize(std::string_view text) {
    const std::string lower = Text::lowercased(text);
    std::string out;
    std::string piece;
    // Adds the separator only between pieces, so leading, trailing and repeated punctuation leaves
    // no stray spaces. An apostrophe separates too: "Don't" becomes "don t" here, unlike in
    // wordKey.
    auto flush = [&] {
        if (piece.empty()) return;
        if (!out.empty()) out += ' ';
        out += piece;
        piece.clear();
    };
    for (auto it = Text::codePoints(lower).begin(); it != Text::codePoints(lower).end(); ++it) {
        if (Text::isAlphanumeric(*it)) Text::appendUtf8(piece, *it);
        else flush();
    }
    flush();
    return out;
}

std::string collapseRepeatedWords(std::string_view text, int maxPhraseLength) {
    // Limits below 1 count as 1. With 0 the window would never fill and the words of the line
    // would be lost.
    const auto longest = static_cast<std::size_t>(std::max(maxPhraseLength, 1));
    auto parts = lines(text);
    for (auto& line : parts) line = collapseAdjacentDuplicates(line, longest);
    return joinedLines(parts);
}

std::string removeSpeakingFillers(std::string_view text, const FillerSet& fillers) {
    auto parts = lines(text);
    for (auto& line : parts) line = removeSpeakingFillersInLine(line, fillers);
    return joinedLines(parts);
}

// Each of these keys also fits one of the elongated shapes, so even an empty set passed to
// removeSpeakingFillers still removes them.
const FillerSet& defaultSpeakingFillers() {
    static const FillerSet fillers{"ah", "eh", "em", "er", "erm", "hm", "hmm", "mm", "uh", "uhh", "um", "umm"};
    return fillers;
}

}  // namespace quorlane::TranscriptHygiene
