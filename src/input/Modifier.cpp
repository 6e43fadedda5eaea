/*
 * Turns modifier sets into text and back, and stores them as a raw number. Free text is cut into
 * pieces, a side word is joined to the piece after it, and the resulting tokens go through
 * parseToken, which looks them up in the alias table; their bits are then combined with OR. The
 * first unknown token ends the parse with its error, so a partial set is never returned. Printing
 * walks the kinds in a fixed order and puts a held side before the name.
 */
#include "input/Modifier.hpp"

#include "base/Json.hpp"
#include "base/Text.hpp"

namespace quorlane {

namespace {

// Keys are lower case; glyph keys are matched as they are.
struct Alias {
    std::string_view token;
    Modifier value;
};

// A sided alias carries its kind bit as well as its side bit, because printing and satisfies look
// at the kind: "lcmd" is 0x100000 | 0x8 = 0x100008. With the side bit alone, tokens() would skip
// it.
constexpr Alias aliases[] = {
    {"control", Modifier::control},
    {"ctrl", Modifier::control},
    {"ctl", Modifier::control},
    {"⌃", Modifier::control},
    {"option", Modifier::option},
    {"opt", Modifier::option},
    {"alt", Modifier::option},
    {"⌥", Modifier::option},
    {"shift", Modifier::shift},
    {"⇧", Modifier::shift},
    {"command", Modifier::command},
    {"cmd", Modifier::command},
    {"⌘", Modifier::command},
    {"fn", Modifier::fn},
    {"function", Modifier::fn},
    {"globe", Modifier::fn},
    {"🌐", Modifier::fn},
    {"lcontrol", Modifier::control | Modifier::leftControl},
    {"lctrl", Modifier::control | Modifier::leftControl},
    {"rcontrol", Modifier::control | Modifier::rightControl},
    {"rctrl", Modifier::control | Modifier::rightControl},
    {"loption", Modifier::option | Modifier::leftOption},
    {"lopt", Modifier::option | Modifier::leftOption},
    {"lalt", Modifier::option | Modifier::leftOption},
    {"roption", Modifier::option | Modifier::rightOption},
    {"ropt", Modifier::option | Modifier::rightOption},
    {"ralt", Modifier::option | Modifier::rightOption},
    {"lshift", Modifier::shift | Modifier::leftShift},
    {"rshift", Modifier::shift | Modifier::rightShift},
    {"lcommand", Modifier::command | Modifier::leftCommand},
    {"lcmd", Modifier::command | Modifier::leftCommand},
    {"rcommand", Modifier::command | Modifier::rightCommand},
    {"rcmd", Modifier::command | Modifier::rightCommand},
};

struct Glyph {
    Modifier kind;
    std::string_view glyph;
};

// Holds only kinds that have side bits, since description() dereferences sideBit without a check.
// fn is therefore appended there separately.
constexpr Glyph sidedGlyphs[] = {
    {Modifier::control, "⌃"},
    {Modifier::option, "⌥"},
    {Modifier::shift, "⇧"},
    {Modifier::command, "⌘"},
};

// Exact comparison, so the caller must trim and lower-case the key first.
std::optional<Modifier> lookUpAlias(std::string_view key) {
    for (const auto& alias : aliases)
        if (alias.token == key) return alias.value;
    return std::nullopt;
}

// Code points of UTF-8 text with their byte ranges; invalid bytes come out as U+FFFD.
template <class Visit>
void forEachCodePoint(std::string_view text, Visit visit) {
    for (auto it = Text::codePoints(text).begin(), end = Text::codePoints(text).end(); it != end;) {
        // The offset is read before and after the step, so the range from..to covers just the
        // bytes of this code point, three for "⌘".
        const std::size_t from = it.offset();
        const char32_t c = *it;
        ++it;
        visit(c, from, it.offset());
    }
}

// The same five glyphs as in the alias table. A glyph added only to the table would parse alone
// but not inside a run such as "⌃⌥".
bool isModifierGlyph(char32_t c) { return c == 0x2303 || c == 0x2325 || c == 0x21E7 || c == 0x2318 || c == 0x1F310; }

template <class Tokens>
[[nodiscard]] std::expected<Modifier, Modifier::UnknownTokenError> parseEach(const Tokens& tokens) {
    Modifier result;
    for (const auto& token : tokens) {
        if (Text::isBlank(token)) continue;
        auto parsed = Modifier::parseToken(token);
        if (!parsed) return std::unexpected(parsed.error());
        result |= *parsed;
    }
    return result;
}

}  // namespace

std::string Modifier::UnknownTokenError::description() const {
    return "Unknown modifier \"" + token +
           "\". Valid modifiers: control, option, shift, command, fn "
           "(aliases: ctrl, opt/alt, cmd, globe, and the ⌃⌥⇧⌘ glyphs).";
}

std::vector<std::string> Modifier::tokens() const {
    std::vector<std::string> out;
    for (const auto& [kind, name] : canonicalOrder) {
        if (!contains(kind)) continue;
        // fn must leave the loop here: sideBit returns nullopt for it, and the dereferences below
        // need a value.
        if (kind == fn) {
            out.emplace_back(name);
            continue;
        }
        std::string token;
        // Left is tested first, so a kind with both sides held prints as left: 0x100018 gives
        // "left command".
        if (contains(*sideBit(kind, Side::left))) token = "left ";
        else if (contains(*sideBit(kind, Side::right))) token = "right ";
        out.push_back(token.append(name));
    }
    return out;
}

std::string Modifier::description() const {
    if (!intersects(recognized)) return "none";
    std::string out;
    for (const auto& [kind, glyph] : sidedGlyphs) {
        if (!contains(kind)) continue;
        if (contains(*sideBit(kind, Side::left))) out += "L";
        else if (contains(*sideBit(kind, Side::right))) out += "R";
        out += glyph;
    }
    if (contains(fn)) out += "fn";
    return out;
}

std::expected<Modifier, Modifier::UnknownTokenError> Modifier::parseToken(std::string_view token) {
    // Owns the normalised text that `rest` points into, so it has to live as long as that view.
    const std::string key = Text::lowercased(Text::trimWhitespaceAndNewlines(token));
    if (key.empty()) return Modifier{};
    std::string_view rest = key;
    std::optional<Side> side;
    // The space is part of the prefix. A bare "left" or a joined "leftcmd" keeps its text, misses
    // the alias table and is refused.
    if (rest.starts_with("left ")) {
        side = Side::left;
        rest.remove_prefix(5);
    } else if (rest.starts_with("right ")) {
        side = Side::right;
        rest.remove_prefix(6);
    }
    // Trimming again allows several spaces after the side word: "Left  CMD" becomes "left  cmd",
    // then " cmd", then "cmd".
    const std::string word = Text::trimWhitespaceAndNewlines(rest);
    rest = word;
    auto unknown = [&] { return std::unexpected(UnknownTokenError{std::string(token)}); };
    auto value = lookUpAlias(rest);
    if (!value) return unknown();
    if (!side) return *value;
    // Only a plain sided kind takes a side word: "left fn" and "left lcmd" are refused.
    auto sided = sideBit(*value, *side);
    if (!sided) return unknown();
    // For "left cmd" this is 0x100000 | 0x8, the same set that "lcmd" gives.
    return *value | *sided;
}

std::expected<Modifier, Modifier::UnknownTokenError> Modifier::fromTokens(std::span<const std::string> tokens) {
    return parseEach(tokens);
}

std::expected<Modifier, Modifier::UnknownTokenError> Modifier::fromTokens(std::initializer_list<std::string_view> tokens) {
    return parseEach(tokens);
}

// Works in three steps: split at separators, split a lone run of glyphs, then join side words.
// Text without any piece gives the empty set. The pieces are views into `text`; copies are made
// only for the final tokens.
std::expected<Modifier, Modifier::UnknownTokenError> Modifier::parsing(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t pieceStart = 0;
    forEachCodePoint(text, [&](char32_t c, std::size_t from, std::size_t to) {
        if (c == '+' || c == '-' || c == ',' || Text::isWhitespaceOrNewline(c)) {
            // Neighbouring separators leave nothing between them, and such empty pieces are
            // dropped: "cmd + shift" gives "cmd" and "shift".
            if (from > pieceStart) pieces.push_back(text.substr(pieceStart, from - pieceStart));
            pieceStart = to;
        }
    });
    // The last piece has no separator after it, so the loop has not stored it.
    if (text.size() > pieceStart) pieces.push_back(text.substr(pieceStart));

    // "⌃⌥⌘" typed as one word is read glyph by glyph.
    if (pieces.size() == 1) {
        bool allGlyphs = true;
        std::vector<std::string_view> glyphs;
        const std::string_view only = pieces.front();
        forEachCodePoint(only, [&](char32_t c, std::size_t from, std::size_t to) {
            allGlyphs = allGlyphs && isModifierGlyph(c);
            glyphs.push_back(only.substr(from, to - from));
        });
        // All or nothing: one other character in the run, as in "⌘x", keeps it as a single piece,
        // which parseToken then refuses. The glyph views point into `text`, so replacing the
        // vector does not invalidate them.
        if (allGlyphs) pieces = std::move(glyphs);
    }

    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string word = Text::lowercased(pieces[i]);
        // The hyphen in "Right-Option" has already split it, so the two pieces are rejoined as
        // "right Option". A side word at the end has no partner and stays alone, which parseToken
        // reports as unknown.
        if ((word == "left" || word == "right") && i + 1 < pieces.size()) {
            tokens.push_back(word + " " + std::string(pieces[i + 1]));
            ++i;
        } else {
            tokens.emplace_back(pieces[i]);
        }
    }
    return parseEach(tokens);
}

nlohmann::json Modifier::toJson() const { return rawValue_; }

std::expected<Modifier, JsonDecodeError> Modifier::fromJson(const nlohmann::json& value) {
    auto raw = decodeJson<RawValue>(value);
    if (!raw) return std::unexpected(raw.error());
    // The number is taken as it is. Unlike fromEventFlags, this keeps bits outside `recognized`.
    return Modifier(*raw);
}

}  // namespace quorlane
