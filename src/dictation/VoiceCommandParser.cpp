/*
 * Recognises a command at the start of a transcript by comparing words with configured phrases.
 * The transcript and the phrases go through the same tokenizer, so case and surrounding
 * punctuation do not matter. Tokens keep their byte positions, which lets free-text arguments be
 * cut from the transcript as dictated. After an optional prefix the phrase lists are tried in a
 * fixed order and the first one that yields a complete command wins; a list whose argument is
 * missing or unusable passes the transcript on to the next.
 */
#include "dictation/VoiceCommandParser.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent/ScreenInventoryAddressing.hpp"
#include "base/Text.hpp"

namespace quorlane::VoiceCommandParser {

namespace {

// One word in two forms: `normalized` is for comparing, the byte range for quoting. The range is
// only meaningful with the very text that was tokenized.
struct Token {
    std::string normalized;
    std::size_t begin = 0;  // byte range of the word in the transcript, punctuation at its ends cut
    std::size_t end = 0;
};

using Tokens = std::vector<Token>;
using Phrases = VoiceCommandConfiguration::Phrases;

// Cut from both ends of every word.
bool isTokenPunctuation(char32_t c) {
    static constexpr std::u32string_view set = U".,:;!?\"'()[]{}";
    return set.find(c) != std::u32string_view::npos;
}

// Cut, with white space, from both ends of an argument. Closing quotes and brackets stay.
bool isTerminalVoicePunctuation(char32_t c) {
    static constexpr std::u32string_view set = U".,:;!?";
    return set.find(c) != std::u32string_view::npos;
}

// Depends on the current locale, so a phrase and a transcript must both be normalised at matching
// time rather than stored in this form.
std::string normalize(std::string_view word) {
    return Text::lowercased(Text::matchFolded(word, Text::currentLocale()));
}

Tokens tokenize(std::string_view text) {
    Tokens tokens;
    const auto words = Text::splitOnWhitespace(text);
    for (const auto& word : words) {
        std::size_t begin = word.bytes.offset;
        std::size_t end = word.bytes.end();
        // Every character of the set is one byte, so the cut works on bytes.
        while (begin < end && isTokenPunctuation(static_cast<unsigned char>(text[begin]))) ++begin;
        while (end > begin && isTokenPunctuation(static_cast<unsigned char>(text[end - 1]))) --end;
        auto normalized = normalize(text.substr(begin, end - begin));
        // A word made only of punctuation leaves no token, so "hey ... there" has two tokens and a
        // phrase can match across the dots.
        if (normalized.empty()) continue;
        tokens.push_back(Token{std::move(normalized), begin, end});
    }
    return tokens;
}

bool matchesAt(const Tokens& phrase, const Tokens& tokens, std::size_t start) {
    // The sizes are unsigned: `start` is checked first so that the subtraction cannot wrap around.
    // An empty phrase is refused because it would match everywhere.
    if (phrase.empty() || start > tokens.size() || tokens.size() - start < phrase.size()) return false;
    for (std::size_t i = 0; i < phrase.size(); ++i)
        if (phrase[i].normalized != tokens[start + i].normalized) return false;
    return true;
}

// The position after the longest phrase of the list that starts exactly at `start`; among
// equally long ones the first in the list.
std::optional<std::size_t> bestPhraseMatch(const Phrases& phrases, const Tokens& tokens, std::size_t start) {
    std::size_t best = 0;
    for (const auto& phrase : phrases) {
        const auto words = tokenize(phrase);
        // Strictly longer, so the earlier of two equal phrases stays and a phrase without words
        // never counts. For "open up mail" with the phrases "open" and "open up", the answer is
        // start + 2.
        if (words.size() > best && matchesAt(words, tokens, start)) best = words.size();
    }
    if (best == 0) return std::nullopt;
    return start + best;
}

// A filler of several words is split, and each of its words is skipped alone and in any order: "on
// the" also skips a lone "the". The result may be tokens.size(), so callers check it before
// indexing.
std::size_t skipFillers(const Tokens& tokens, std::size_t from, const Phrases& fillers) {
    std::set<std::string> words;
    for (const auto& filler : fillers)
        for (auto& token : tokenize(filler)) words.insert(std::move(token.normalized));
    std::size_t at = from;
    while (at < tokens.size() && words.contains(tokens[at].normalized)) ++at;
    return at;
}

struct ZoneAlias {
    std::vector<std::string_view> words;
    SnapZone zone;
};

// The words are compared with normalised tokens as they stand, so entries must be lower case.
// Their order does not matter for different lengths, as zone() prefers the longest match.
const std::vector<ZoneAlias>& zoneAliases() {
    static const std::vector<ZoneAlias> table{
        {{"left", "half"}, SnapZone::leftHalf},
        {{"left", "side"}, SnapZone::leftHalf},
        {{"left"}, SnapZone::leftHalf},
        {{"right", "half"}, SnapZone::rightHalf},
        {{"right", "side"}, SnapZone::rightHalf},
        {{"right"}, SnapZone::rightHalf},
        {{"top", "half"}, SnapZone::topHalf},
        {{"upper", "half"}, SnapZone::topHalf},
        {{"top"}, SnapZone::topHalf},
        {{"bottom", "half"}, SnapZone::bottomHalf},
        {{"lower", "half"}, SnapZone::bottomHalf},
        {{"bottom"}, SnapZone::bottomHalf},
        {{"top", "left", "quarter"}, SnapZone::topLeft},
        {{"upper", "left"}, SnapZone::topLeft},
        {{"top", "left"}, SnapZone::topLeft},
        {{"top", "right", "quarter"}, SnapZone::topRight},
        {{"upper", "right"}, SnapZone::topRight},
        {{"top", "right"}, SnapZone::topRight},
        {{"bottom", "left", "quarter"}, SnapZone::bottomLeft},
        {{"lower", "left"}, SnapZone::bottomLeft},
        {{"bottom", "left"}, SnapZone::bottomLeft},
        {{"bottom", "right", "quarter"}, SnapZone::bottomRight},
        {{"lower", "right"}, SnapZone::bottomRight},
        {{"bottom", "right"}, SnapZone::bottomRight},
        {{"center"}, SnapZone::center},
        {{"middle"}, SnapZone::center},
        {{"maximize"}, SnapZone::maximize},
        {{"max"}, SnapZone::maximize},
        {{"full"}, SnapZone::maximize},
        {{"full", "screen"}, SnapZone::maximize},
        {{"fullscreen"}, SnapZone::maximize},
    };
    return table;
}

// Needs `from` to be below tokens.size(), for both the subtraction and the fallback. "top left
// quarter" matches "top", "top left" and the full alias, and the three-word one gives topLeft.
// Words after the match are ignored. Only when no alias fits is the single token tried as a zone
// name.
std::optional<SnapZone> zone(const Tokens& tokens, std::size_t from) {
    const ZoneAlias* best = nullptr;
    for (const auto& alias : zoneAliases()) {
        if (tokens.size() - from < alias.words.size()) continue;
        bool equal = true;
        for (std::size_t i = 0; i < alias.words.size() && equal; ++i)
            equal = tokens[from + i].normalized == alias.words[i];
        if (equal && (!best || alias.words.size() > best->words.size())) best = &alias;
    }
    if (best) return best->zone;
    return snapZoneFromToken(tokens[from].normalized);
}

// The transcript as dictated from the token at `from` to the end, without white space and
// terminal punctuation around it; none when no token is left.
std::optional<std::string> tail(std::string_view transcript, const Tokens& tokens, std::size_t from) {
    if (from >= tokens.size()) return std::nullopt;
    // Cuts from the original text, so capitals and inner punctuation survive: "Budget, draft!"
    // becomes "Budget, draft".
    return Text::trimmed(transcript.substr(tokens[from].begin), [](char32_t c) {
        return Text::isWhitespaceOrNewline(c) || isTerminalVoicePunctuation(c);
    });
}

// The non-empty argument after a phrase of the list and any fillers.
std::optional<std::string> argumentAfter(const Phrases& phrases, std::string_view transcript, const Tokens& tokens,
                                         std::size_t start, const Phrases& fillers) {
    const auto after = bestPhraseMatch(phrases, tokens, start);
    if (!after) return std::nullopt;
    auto argument = tail(transcript, tokens, skipFillers(tokens, *after, fillers));
    if (!argument || argument->empty()) return std::nullopt;
    return argument;
}

}  // namespace

std::optional<VoiceCommand> parse(std::string_view transcript, const VoiceCommandConfiguration& given) {
    // Lives for the whole call, since `fillers` and the route table below refer into it.
    const VoiceCommandConfiguration configuration = given.validated();
    if (!configuration.enabled) return std::nullopt;
    const Tokens tokens = tokenize(transcript);
    if (tokens.empty()) return std::nullopt;

    std::size_t start = 0;
    // If the prefix is all that was said, `start` equals tokens.size(), no later phrase can match
    // and the result is none. Without a prefix, matching begins at the first word unless one is
    // required.
    if (auto afterPrefix = bestPhraseMatch(configuration.prefixes, tokens, 0)) start = *afterPrefix;
    else if (configuration.requirePrefix) return std::nullopt;

    const auto& fillers = configuration.leadingFillers;

    // Maximize and minimize take no argument: whatever follows the phrase is ignored.
    if (bestPhraseMatch(configuration.maximizeWindowPhrases, tokens, start)) return VoiceCommand::maximizeWindow();
    if (bestPhraseMatch(configuration.minimizeWindowPhrases, tokens, start)) return VoiceCommand::minimizeWindow();
    // Without a recognised zone this does not end the parse, so a later list that shares the
    // phrase can still take the transcript.
    if (auto after = bestPhraseMatch(configuration.snapWindowPhrases, tokens, start)) {
        const std::size_t at = skipFillers(tokens, *after, fillers);
        if (at < tokens.size())
            if (auto named = zone(tokens, at)) return VoiceCommand::snapWindow(*named);
    }
    if (bestPhraseMatch(configuration.inventoryShowPhrases, tokens, start)) return VoiceCommand::showScreenInventory();

    const std::array<std::pair<const Phrases*, ScreenInventoryActionKind>, 4> inventoryRoutes{{
        {&configuration.inventoryDoubleClickPhrases, ScreenInventoryActionKind::doubleClick},
        {&configuration.inventoryRightClickPhrases, ScreenInventoryActionKind::rightClick},
        {&configuration.inventoryClickPhrases, ScreenInventoryActionKind::click},
        {&configuration.inventoryMovePhrases, ScreenInventoryActionKind::move},
    }};
    // The first route whose phrase is followed by an item number wins. The order therefore matters
    // only where lists share wording, and a phrase without a number falls through to the free-text
    // commands.
    for (const auto& [phrases, action] : inventoryRoutes) {
        const auto after = bestPhraseMatch(*phrases, tokens, start);
        if (!after) continue;
        const auto argument = tail(transcript, tokens, skipFillers(tokens, *after, fillers));
        if (!argument) continue;
        if (auto number = ScreenInventoryAddressing::parseItemNumber(*argument))
            return VoiceCommand::screenInventory(ScreenInventoryCommand{*number, action});
    }

    // The free-text commands come last because they accept any words as their argument. Placed
    // earlier, they could swallow a transcript meant for a zone or an item number. If one phrase
    // is in several of these lists, search wins over raise, and raise over the agent.
    if (auto query = argumentAfter(configuration.searchPhrases, transcript, tokens, start, fillers))
        return VoiceCommand::searchWindows(std::move(*query));
    if (auto query = argumentAfter(configuration.raiseWindowPhrases, transcript, tokens, start, fillers))
        return VoiceCommand::raiseWindow(std::move(*query));
    if (auto goal = argumentAfter(configuration.agentPhrases, transcript, tokens, start, fillers))
        return VoiceCommand::agentRequest(std::move(*goal));
    return std::nullopt;
}

}  // namespace quorlane::VoiceCommandParser
