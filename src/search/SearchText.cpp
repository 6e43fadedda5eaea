/*
 * Folds text and cuts it into words and characters, with byte loops for ASCII and the Text helpers
 * for the rest. Both paths must agree on what a word character is, or the same word would be split
 * differently depending on the text around it. tokenViews does the splitting for tokens and for
 * the slow path of appendFoldedTokenStream; its views point into the caller's folded text, which
 * must outlive them.
 */
#include "search/SearchText.hpp"

#include <algorithm>

#include "base/Text.hpp"

namespace quorlane {

namespace {

// Most window text is ASCII. There every byte is one character (CR LF aside, which is no word
// character either way), folding is lower-casing and the word characters are [A-Za-z0-9], so
// the ICU path can be skipped with the same results.
bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// For each ASCII byte: 0 for a separator, else the byte's folded (lower-case) form.
struct AsciiFoldTable {
    // One lookup answers both whether a byte belongs to a word and what it folds to. That works
    // because no word byte folds to 0.
    char folded[128]{};
    constexpr AsciiFoldTable() {
        for (int c = '0'; c <= '9'; ++c) folded[c] = static_cast<char>(c);
        for (int c = 'a'; c <= 'z'; ++c) folded[c] = static_cast<char>(c);
        for (int c = 'A'; c <= 'Z'; ++c) folded[c] = static_cast<char>(c - 'A' + 'a');
    }
};
constexpr AsciiFoldTable asciiFold;

// The mask keeps the index inside the table but maps a byte from 0x80 up onto an ASCII one (0xC1
// reads the entry of "A"), so the answer holds only for ASCII bytes.
bool isAsciiWordByte(char c) {
    return asciiFold.folded[static_cast<unsigned char>(c) & 0x7f] != 0;
}

}  // namespace

std::string SearchText::fold(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return Text::matchFolded(text);
}

bool SearchText::isWordCharacter(std::string_view grapheme) {
    if (grapheme.empty()) return false;
    if (grapheme.size() == 1) return isAsciiWordByte(grapheme[0]);
    // The first code point decides for the whole grapheme, so a letter followed by combining marks
    // stays one word character.
    const char32_t first = Text::decodeCodePoint(grapheme, 0).value;
    return Text::isLetter(first) || Text::isNumber(first);
}

void SearchText::forEachCharacter(std::string_view text, const std::function<void(std::string_view)>& visit) {
    if (isAscii(text)) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            // CR LF is a single grapheme, so both bytes go out in one visit and the extra step
            // skips the LF: "a", CR, LF, "b" gives three visits. length counts the same way, 4
            // bytes less one pair.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                visit(text.substr(i, 2));
                ++i;
            } else {
                visit(text.substr(i, 1));
            }
        }
        return;
    }
    for (const auto& grapheme : Text::graphemes(text)) visit(text.substr(grapheme.bytes.offset, grapheme.bytes.length));
}

void SearchText::tokenViews(std::string_view folded, std::vector<std::string_view>& out) {
    out.clear();
    if (isAscii(folded)) {
        std::size_t start = 0;
        bool inWord = false;
        for (std::size_t i = 0; i < folded.size(); ++i) {
            const bool word = isAsciiWordByte(folded[i]);
            if (word && !inWord) start = i;
            if (!word && inWord) out.push_back(folded.substr(start, i - start));
            inWord = word;
        }
        // A word that runs to the end of the text meets no separator to close it, so it is added
        // here.
        if (inWord) out.push_back(folded.substr(start));
        return;
    }
    std::size_t start = 0;
    std::size_t end = 0;
    bool inWord = false;
    for (const auto& grapheme : Text::graphemes(folded)) {
        const auto character = folded.substr(grapheme.bytes.offset, grapheme.bytes.length);
        const bool word = isWordCharacter(character);
        if (word) {
            if (!inWord) start = grapheme.bytes.offset;
            // Moves on with each word character, so a token closes after its last grapheme,
            // however many bytes that one has.
            end = grapheme.bytes.end();
        } else if (inWord) {
            out.push_back(folded.substr(start, end - start));
        }
        inWord = word;
    }
    if (inWord) out.push_back(folded.substr(start, end - start));
}

void SearchText::appendFoldedTokenStream(std::string_view text, std::string& out) {
    // ASCII fast path, branch-free per byte: a word byte is written folded, the first separator
    // after a word becomes one space, other separators write nothing.
    const std::size_t start = out.size();
    const bool hadTokens = start > 0;
    // Room for the leading space and at most one byte for each input byte. The position moves by
    // at most one per byte, so the write in the loop stays inside even when it is later
    // overwritten.
    out.resize(start + text.size() + 1);
    char* buffer = out.data();
    std::size_t p = start;
    if (hadTokens) buffer[p++] = ' ';
    unsigned seen = 0;
    unsigned inWord = 0;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Gathers the bits of all bytes, so one test after the loop tells whether any byte was
        // outside ASCII.
        seen |= byte;
        const auto f = static_cast<unsigned char>(asciiFold.folded[byte & 0x7f]);
        const unsigned word = f != 0;
        // Arithmetic instead of branches: word boundaries are too frequent to predict.
        buffer[p] = static_cast<char>(f | (' ' * (word ^ 1u)));
        // Moves on for a word byte or for the first separator after a word. For "Hi, x" the comma
        // becomes a space and is kept, the real space is written but not kept, and "x" overwrites
        // it, giving "hi x".
        p += word | inWord;
        inWord = word;
    }
    // Drops the space after a last word that was followed by separators. When the text has no word
    // at all it drops the joining space instead, so appending "--" to "ab" leaves "ab".
    if (p > start && buffer[p - 1] == ' ') --p;
    if (seen < 0x80) {
        out.resize(p);
        return;
    }

    // A byte outside ASCII was seen, so what the loop wrote is discarded. It wrote nothing before
    // start, so the earlier tokens are intact and the text is done again by grapheme.
    out.resize(start);
    const std::string folded = fold(text);
    std::vector<std::string_view> views;
    tokenViews(folded, views);
    for (auto token : views) {
        if (!out.empty()) out += ' ';
        out += token;
    }
}

std::vector<std::string> SearchText::tokens(std::string_view folded) {
    std::vector<std::string_view> views;
    tokenViews(folded, views);
    // Copies the views, so the result may outlive the folded text.
    return std::vector<std::string>(views.begin(), views.end());
}

std::size_t SearchText::length(std::string_view text) {
    if (isAscii(text)) {
        std::size_t count = text.size();
        for (std::size_t i = 0; i + 1 < text.size(); ++i)
            if (text[i] == '\r' && text[i + 1] == '\n') --count;
        return count;
    }
    return Text::graphemeCount(text);
}

std::string SearchText::trim(std::string_view text) {
    return Text::trimWhitespaceAndNewlines(text);
}

std::vector<std::string> SearchText::words(std::string_view text) {
    std::vector<std::string> out;
    for (auto& segment : Text::splitOnWhitespace(text)) out.push_back(std::move(segment.text));
    return out;
}

std::vector<std::string> SearchText::split(std::string_view text, std::string_view separator) {
    return Text::split(text, separator);
}

}  // namespace quorlane
