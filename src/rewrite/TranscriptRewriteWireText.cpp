/*
 * Replaces each backslash followed by "n" or "r" with a real line feed or carriage return, after a
 * first scan has shown that there is such a pair to replace.
 */
#include "rewrite/TranscriptRewriteWireText.hpp"

#include <vector>

#include "base/Text.hpp"

namespace quorlane::TranscriptRewriteWireText {

namespace {

bool holdsEscapedLineBreak(const std::vector<Text::Segment>& characters) {
    // Comparing i + 1 with the size keeps an empty vector out of the loop; size() - 1 would wrap
    // around to a huge number.
    for (std::size_t i = 0; i + 1 < characters.size(); ++i)
        if (characters[i].text == "\\" && (characters[i + 1].text == "n" || characters[i + 1].text == "r")) return true;
    return false;
}

}  // namespace

std::string decodeOverEscapedLineBreaks(std::string_view text, std::optional<std::string_view> source) {
    if (source && holdsEscapedLineBreak(Text::graphemes(*source))) return std::string(text);
    const auto characters = Text::graphemes(text);
    if (!holdsEscapedLineBreak(characters)) return std::string(text);

    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < characters.size();) {
        const std::string& c = characters[i].text;
        // With two backslashes before an "n", the first is kept and the second pairs with the "n",
        // giving a backslash and a line feed.
        if (c == "\\" && i + 1 < characters.size()) {
            const std::string& next = characters[i + 1].text;
            if (next == "n" || next == "r") {
                out += next == "n" ? '\n' : '\r';
                i += 2;
                continue;
            }
        }
        // A lone backslash stays, and what follows it is read afresh.
        out += c;
        ++i;
    }
    return out;
}

}  // namespace quorlane::TranscriptRewriteWireText
