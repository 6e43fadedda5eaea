/*
 * Turns a window's texts into an ordered list of chunks without repeats. Candidates are gathered
 * in a fixed order, title, description, strategy pieces, then tabs, and each is trimmed and
 * filtered on the way in. A last pass drops repeated texts and keeps the first, so the gathering
 * order decides which kind a repeated text ends up with. The caps apply before that pass, so
 * repeats use up places under them.
 */
#include "search/ChunkCreator.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <utility>

#include "search/SearchText.hpp"

namespace quorlane {

ChunkCreator::ChunkCreator(Limits limits, std::vector<std::shared_ptr<const ChunkStrategy>> textStrategies)
    : limits_(limits), textStrategies_(std::move(textStrategies)) {}

ChunkCreator ChunkCreator::makeDefault() {
    return ChunkCreator(Limits::defaultValue(),
                        {std::make_shared<WholeTextStrategy>(), std::make_shared<ParagraphStrategy>(),
                         std::make_shared<SentenceStrategy>()});
}

bool ChunkCreator::appendIfUseful(std::vector<Chunk>& chunks, EmbeddingView::Kind kind, std::string_view text) const {
    std::string trimmed = SearchText::trim(text);
    if (trimmed.empty()) return false;
    // These kinds are kept however short: a tab called "Mail" has four characters and would fail
    // the default minimum of 12.
    const bool exempt = kind == EmbeddingView::Kind::title || kind == EmbeddingView::Kind::description ||
                        kind == EmbeddingView::Kind::tab;
    // A negative minimum is raised to 0 before the cast, which would otherwise make it a huge
    // unsigned number and reject every piece.
    if (!exempt && SearchText::length(trimmed) < static_cast<std::size_t>(std::max(limits_.minChars, 0)))
        return false;
    chunks.push_back(Chunk{kind, std::move(trimmed)});
    return true;
}

ChunkSet ChunkCreator::chunks(std::string_view appName, const std::optional<std::string>& title,
                              std::string_view vurText, const std::optional<std::string>& description,
                              const std::vector<TabInfo>& tabs) const {
    std::vector<Chunk> out;

    std::string titleText(appName);
    if (title) titleText += " \u2014 " + *title;
    appendIfUseful(out, EmbeddingView::Kind::title, titleText);
    if (description) appendIfUseful(out, EmbeddingView::Kind::description, *description);

    for (const auto& strategy : textStrategies_) {
        if (!strategy) continue;
        const auto kind = strategy->kind();
        // A strategy of any kind not named below runs without a cap.
        long cap = std::numeric_limits<long>::max();
        if (kind == EmbeddingView::Kind::fullText) cap = 1;
        else if (kind == EmbeddingView::Kind::paragraph) cap = limits_.maxParagraphs;
        else if (kind == EmbeddingView::Kind::sentence) cap = limits_.maxSentences;
        long accepted = 0;
        for (const auto& piece : strategy->split(vurText)) {
            if (accepted >= cap) break;
            // Only accepted pieces count, so blank or short ones take no place under the cap.
            if (appendIfUseful(out, kind, piece)) ++accepted;
        }
    }

    int acceptedTabs = 0;
    for (const auto& tab : tabs) {
        if (acceptedTabs >= limits_.maxTabs) break;
        if (appendIfUseful(out, EmbeddingView::Kind::tab, tab.title)) ++acceptedTabs;
    }

    // The first chunk of each folded text wins, whatever its kind.
    ChunkSet result;
    std::unordered_set<std::string> seen;
    // The folded text serves only as the key; the chunk keeps its own spelling. With the default
    // strategies, the text "Build finished." comes out whole, as a paragraph and as a sentence,
    // and at most the fullText chunk stays.
    for (auto& chunk : out)
        if (seen.insert(SearchText::trim(SearchText::fold(chunk.text))).second) result.chunks.push_back(std::move(chunk));
    return result;
}

}  // namespace quorlane
