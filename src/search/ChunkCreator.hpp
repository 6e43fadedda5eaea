#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/ChunkSet.hpp"
#include "search/ChunkStrategy.hpp"
#include "search/TabInfo.hpp"

namespace quorlane {

// Cuts a window's texts into the de-duplicated chunks that get embedded: title, description,
// pieces of the recognised text (one family per strategy) and tab titles.
class ChunkCreator {
public:
    struct Limits {
        int maxParagraphs = 6;
        int maxSentences = 10;
        int maxTabs = 12;
        // Fewest characters of a full-text, paragraph or sentence chunk, after trimming.
        int minChars = 12;

        static constexpr Limits defaultValue() { return {}; }
        bool operator==(const Limits&) const = default;
    };

    ChunkCreator(Limits limits, std::vector<std::shared_ptr<const ChunkStrategy>> textStrategies);

    // Default limits with the whole-text, paragraph and sentence strategies, in this order.
    static ChunkCreator makeDefault();

    const Limits& limits() const { return limits_; }
    const std::vector<std::shared_ptr<const ChunkStrategy>>& textStrategies() const { return textStrategies_; }

    ChunkSet chunks(std::string_view appName, const std::optional<std::string>& title, std::string_view vurText,
                    const std::optional<std::string>& description, const std::vector<TabInfo>& tabs) const;

private:
    // Trims the text and appends it when it is not empty and, for kinds other than title,
    // description and tab, has at least minChars characters.
    bool appendIfUseful(std::vector<Chunk>& chunks, EmbeddingView::Kind kind, std::string_view text) const;

    Limits limits_;
    std::vector<std::shared_ptr<const ChunkStrategy>> textStrategies_;
};

}  // namespace quorlane
