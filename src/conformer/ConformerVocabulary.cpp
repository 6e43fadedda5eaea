/*
 * Looks each token id up in the piece list and joins the results, so a UTF-8 character split over
 * several byte pieces comes out whole in the joined text.
 */
#include "conformer/ConformerVocabulary.hpp"

namespace quorlane {

namespace {

int vocabularyHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

ConformerVocabulary::ConformerVocabulary(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}

std::string ConformerVocabulary::piece(int token) const {
    if (token < 0 || static_cast<std::size_t>(token) >= pieces_.size()) return {};
    const auto& raw = pieces_[static_cast<std::size_t>(token)];
    // <0x41> gives 4 * 16 + 1 = 65, the byte 'A'. With digits that are not hex the piece falls
    // through and is dropped as a control piece below.
    if (raw.size() == 6 && raw.starts_with("<0x") && raw.back() == '>') {
        const int high = vocabularyHexDigit(raw[3]);
        const int low = vocabularyHexDigit(raw[4]);
        if (high >= 0 && low >= 0) return std::string(1, static_cast<char>(high * 16 + low));
    }
    if (raw.size() >= 2 && raw.front() == '<' && raw.back() == '>') return {};
    std::string text;
    static constexpr std::string_view space = "\xE2\x96\x81";
    for (std::size_t i = 0; i < raw.size();) {
        if (raw.compare(i, space.size(), space) == 0) {
            text += ' ';
            i += space.size();
        } else {
            text += raw[i++];
        }
    }
    return text;
}

// A text of spaces alone comes out empty, since find_first_not_of then returns npos and erase
// takes everything.
std::string ConformerVocabulary::text(std::span<const int> tokens) const {
    std::string text;
    for (const int token : tokens) text += piece(token);
    // Word boundaries before the first word (a lone "▁" piece among them) are no spaces of the text.
    text.erase(0, text.find_first_not_of(' '));
    return text;
}

}  // namespace quorlane
