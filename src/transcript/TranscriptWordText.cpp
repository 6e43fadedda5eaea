/*
 * Breaks transcript text into characters, words and dash-free pieces, and classifies them. The
 * Unicode work itself is done by the Text module; the functions here combine its calls and keep no
 * state between them. Where each code point is a character of its own, characters and
 * lastCharacter build their result straight from code points instead of grapheme segments.
 * splitAtDashes and removingDashes test the whole text with containsDash first, then judge it
 * character by character with isDashOnly.
 */
#include "transcript/TranscriptWordText.hpp"

#include "base/Text.hpp"

namespace quorlane::TranscriptWordText {

namespace {

std::size_t codePointCount(std::string_view text) {
    std::size_t count = 0;
    for ([[maybe_unused]] const char32_t cp : Text::codePoints(text)) ++count;
    return count;
}

// True when every code point is a character of its own (no marks, joiners or CR LF pairs).
bool codePointsAreCharacters(std::string_view text) { return Text::graphemeCount(text) == codePointCount(text); }

}  // namespace

bool isDashCodePoint(char32_t cp) {
    return cp == 0x2D || (cp >= 0x2010 && cp <= 0x2015) || cp == 0x2212;
}

bool containsDash(std::string_view text) {
    for (const char32_t cp : Text::codePoints(text))
        if (isDashCodePoint(cp)) return true;
    return false;
}

bool isDashOnly(std::string_view text) {
    // Without this test an empty text would pass through the loop unchallenged and count as a
    // dash.
    if (text.empty()) return false;
    for (const char32_t cp : Text::codePoints(text))
        if (!isDashCodePoint(cp)) return false;
    return true;
}

std::string lowercased(std::string_view text) { return Text::lowercased(text); }

std::string trimmingPunctuation(std::string_view text) {
    return Text::nfc(Text::trimmed(text, [](char32_t cp) { return Text::isPunctuation(cp); }));
}

// Trimming comes second because it ends in NFC, so the key is normalised after the case mapping
// and not before it.
std::string wordKey(std::string_view word) { return trimmingPunctuation(lowercased(word)); }

std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> out;
    if (codePointsAreCharacters(text)) {
        for (auto it = Text::codePoints(text).begin(); it != Text::codePoints(text).end(); ++it)
            out.push_back(Text::fromCodePoint(*it));
        return out;
    }
    for (auto& segment : Text::graphemes(text)) out.push_back(std::move(segment.text));
    return out;
}

std::string firstCharacter(std::string_view text) { return Text::prefixGraphemes(text, 1); }

std::string lastCharacter(std::string_view text) {
    if (text.empty()) return {};
    if (codePointsAreCharacters(text)) {
        char32_t last = 0;
        for (const char32_t cp : Text::codePoints(text)) last = cp;
        return Text::fromCodePoint(last);
    }
    auto all = Text::graphemes(text);
    return all.empty() ? std::string() : std::move(all.back().text);
}

std::vector<std::string> splitAtDashes(std::string_view text) {
    std::vector<std::string> out;
    if (!containsDash(text)) {
        if (!text.empty()) out.push_back(Text::sanitizeUtf8(text));
        return out;
    }
    std::string piece;
    // "a-b--c" gives a, b and c: the second of the two adjacent dashes finds the piece empty and
    // adds nothing. A dash that carries a combining mark is not dash-only, so it stays in its
    // piece.
    for (auto& character : characters(text)) {
        if (isDashOnly(character)) {
            if (!piece.empty()) out.push_back(std::move(piece));
            // A moved-from string has an unspecified value, so it is emptied before the next piece
            // grows in it.
            piece.clear();
        } else {
            piece += character;
        }
    }
    if (!piece.empty()) out.push_back(std::move(piece));
    return out;
}

std::string removingDashes(std::string_view text) {
    if (!containsDash(text)) return Text::sanitizeUtf8(text);
    std::string out;
    for (auto& character : characters(text))
        if (!isDashOnly(character)) out += character;
    // Removing a dash can put code points side by side that compose into one, hence the
    // normalisation after joining.
    return Text::nfc(out);
}

bool isNumericCharacter(std::string_view character) {
    // An empty text decodes to length 0 and is not numeric; code points after the first are
    // ignored.
    const auto first = Text::decodeCodePoint(character, 0);
    return first.length > 0 && Text::isNumeric(first.value);
}

bool containsNumeric(std::string_view text) {
    for (const char32_t cp : Text::codePoints(text))
        if (Text::isNumeric(cp)) return true;
    return false;
}

std::vector<std::string> whitespacePieces(std::string_view text) {
    std::vector<std::string> out;
    for (auto& segment : Text::splitOnWhitespace(text)) out.push_back(std::move(segment.text));
    return out;
}

std::size_t whitespacePieceCount(std::string_view text) {
    std::size_t count = 0;
    bool inPiece = false;
    for (const char32_t cp : Text::codePoints(text)) {
        const bool space = Text::isWhitespaceOrNewline(cp);
        // Counts the step from space into a piece, so "a  b" gives 2 without any piece being
        // built.
        if (!space && !inPiece) ++count;
        inPiece = !space;
    }
    return count;
}

}  // namespace quorlane::TranscriptWordText
