#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/Clock.hpp"
#include "base/JsonFwd.hpp"
#include "search/SearchRanker.hpp"
#include "search/WindowSearchSnippet.hpp"

namespace quorlane {

// Everything the results picker shows, computed once from the ranked hits.
struct WindowSearchPickerViewState {
    struct Detail {
        struct Fact {
            std::string label;
            std::string value;

            nlohmann::json toJson() const;
            [[nodiscard]] static std::expected<Fact, JsonDecodeError> fromJson(const nlohmann::json& value);
            bool operator==(const Fact&) const = default;
        };

        std::vector<Fact> facts;
        // The whole recognised text, highlighted; segments concatenate to the text.
        std::vector<WindowSearchSnippet::Segment> fullTextSegments;
        // Absent when the entry has no description.
        std::optional<std::vector<WindowSearchSnippet::Segment>> descriptionSegments;
        std::vector<std::string> tabTitles;
        WallTime lastSeen{};

        std::string fullText() const;
        std::optional<std::string> description() const;

        nlohmann::json toJson() const;
        [[nodiscard]] static std::expected<Detail, JsonDecodeError> fromJson(const nlohmann::json& value);
        bool operator==(const Detail&) const = default;
    };

    struct Row {
        std::uint32_t windowID = 0;
        std::string appName;
        std::optional<std::string> title;
        // The fused score as a share of the best row's score.
        int scorePercent = 0;
        // Each weighted signal as a share of this hit's fused score.
        int semanticPercent = 0;
        int exactPercent = 0;
        int lexicalPercent = 0;
        int recencyPercent = 0;
        std::vector<WindowSearchSnippet::Segment> snippetSegments;
        std::optional<std::string> matchedTabTitle;
        bool hasThumbnail = false;
        std::optional<std::string> backendBadge;
        Detail detail;

        std::uint32_t id() const { return windowID; }
        // The snippet's segment texts joined with single spaces.
        std::string snippetText() const;

        nlohmann::json toJson() const;
        [[nodiscard]] static std::expected<Row, JsonDecodeError> fromJson(const nlohmann::json& value);
        bool operator==(const Row&) const = default;
    };

    // Snippets are cut to this many characters.
    static constexpr int snippetLength = 320;

    std::string query;
    std::vector<Row> rows;  // ranking order, best first

    // Rows for the first `maxRows` scored hits.
    static WindowSearchPickerViewState make(const std::vector<SearchRanker::ScoredHit>& scored, std::string_view query,
                                            const std::set<std::uint32_t>& thumbnailIDs, std::int64_t maxRows);

    // Optional keys left out when absent; every other key required.
    nlohmann::json toJson() const;
    [[nodiscard]]
    static std::expected<WindowSearchPickerViewState, JsonDecodeError> fromJson(const nlohmann::json& value);
    bool operator==(const WindowSearchPickerViewState&) const = default;

private:
    static Detail detail(const WindowIndexEntry& entry, const SearchRanker::ScoreBreakdown& breakdown,
                         int scorePercent, std::string_view query);
};

}  // namespace quorlane
