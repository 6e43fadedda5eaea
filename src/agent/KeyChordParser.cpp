/*
 * Splits a chord at its plus signs and sorts each piece into modifier or key. parse passes each
 * piece through trimmedLower first, since the lookups compare exact lower-case words, then tries
 * chordModifier, namedKey and, for a single character, letterOrDigit. No state is kept between
 * calls, and a failure comes back as a malformedToolOutput error.
 */
#include "agent/KeyChordParser.hpp"

#include <array>
#include <optional>
#include <string>

namespace quorlane::KeyChordParser {

namespace {

// Names from several platforms fold into one modifier, so "win+s" and "cmd+s" parse alike.
std::optional<Modifier> chordModifier(std::string_view word) {
    if (word == "cmd" || word == "command" || word == "super" || word == "meta" || word == "win") return Modifier::command;
    if (word == "ctrl" || word == "control") return Modifier::control;
    if (word == "alt" || word == "option" || word == "opt") return Modifier::option;
    if (word == "shift") return Modifier::shift;
    return std::nullopt;
}

std::optional<std::uint16_t> namedKey(std::string_view word) {
    constexpr std::array<std::pair<std::string_view, std::uint16_t>, 12> table{{
        {"return", 36}, {"enter", 36}, {"tab", 48}, {"space", 49}, {"delete", 51}, {"backspace", 51},
        {"escape", 53}, {"esc", 53}, {"left", 123}, {"right", 124}, {"down", 125}, {"up", 126},
    }};
    for (const auto& [name, code] : table)
        if (name == word) return code;
    return std::nullopt;
}

// The virtual key codes of the ANSI layout that stored key codes use.
std::optional<std::uint16_t> letterOrDigit(char c) {
    // Indexed by distance from 'a', so the order of entries matters: 's' is entry 18, code 1.
    constexpr std::array<std::uint16_t, 26> letters{0,  11, 8,  2,  14, 3,  5,  4,  34, 38, 40, 37, 46,
                                                    45, 31, 35, 12, 15, 1,  17, 32, 9,  13, 7,  16, 6};
    // Indexed by the digit itself, and the codes do not simply count up: '5' is 23 but '6' is 22.
    constexpr std::array<std::uint16_t, 10> digits{29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
    if (c >= 'a' && c <= 'z') return letters[static_cast<std::size_t>(c - 'a')];
    if (c >= '0' && c <= '9') return digits[static_cast<std::size_t>(c - '0')];
    return std::nullopt;
}

std::string trimmedLower(std::string_view piece) {
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
    std::string out(piece);
    // Key words are ASCII; other bytes stay as they are and match nothing.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::expected<Chord, PlanningError> parse(std::string_view chord) {
    std::vector<std::string_view> pieces;
    // A chord without a plus is one piece even when empty, so "" fails below as an unsupported
    // key, while "+" fails as an empty chord.
    if (chord.find('+') == std::string_view::npos) {
        pieces.push_back(chord);
    } else {
        std::size_t start = 0;
        // After a trailing plus, start equals the size; the search then finds nothing and the loop
        // ends.
        while (start <= chord.size()) {
            const std::size_t plus = chord.find('+', start);
            const std::size_t end = plus == std::string_view::npos ? chord.size() : plus;
            // Empty pieces are skipped, so "cmd++s" reads as "cmd+s". A piece of blanks is kept,
            // trims to nothing and fails as an unknown word.
            if (end > start) pieces.push_back(chord.substr(start, end - start));
            if (plus == std::string_view::npos) break;
            start = plus + 1;
        }
        if (pieces.empty()) return std::unexpected(PlanningError::malformedToolOutput("empty key chord"));
    }
    std::vector<Modifier> modifiers;
    std::optional<std::uint16_t> code;
    // Kept apart from code because a later valid key overwrites code: after "fn+a" it holds the
    // code of a, and only this flag remembers fn.
    bool unknownWord = false;
    for (const auto piece : pieces) {
        const auto word = trimmedLower(piece);
        if (const auto modifier = chordModifier(word)) {
            modifiers.push_back(*modifier);
            continue;
        }
        // The last key wins; a word that is no key (fn, home) fails the chord rather than be
        // dropped, so "fn+a" never becomes a bare "a".
        auto key = namedKey(word);
        if (!key && word.size() == 1) key = letterOrDigit(word[0]);
        if (!key) unknownWord = true;
        code = key;
    }
    if (unknownWord) code.reset();
    // Also reached when the chord has modifiers only, as in "cmd+shift".
    if (!code)
        return std::unexpected(PlanningError::malformedToolOutput("unsupported key in chord: " + std::string(chord)));
    return Chord{std::move(modifiers), KeyCode{*code}};
}

}  // namespace quorlane::KeyChordParser
