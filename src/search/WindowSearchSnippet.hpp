#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/JsonFwd.hpp"

namespace quorlane {

// Short excerpts of a window's text around the first word that matches the query, and whole
// texts with their matching words marked. Words match by the ranker's folding and tokens.
namespace WindowSearchSnippet {

struct Segment {
    std::string text;
    // The run consists of words that match the query.
    bool isMatch = false;

    // Keys "text" and "isMatch", both required.
    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<Segment, JsonDecodeError> fromJson(const nlohmann::json& value);
    bool operator==(const Segment&) const = default;
};

// An excerpt of at most `maxLength` characters (the anchor word is always kept) growing
// alternately left and right of the first matching word (or the first word), with "…" segments
// where words were left out. The consumer puts one space between segment texts.
std::vector<Segment> segments(std::string_view query, std::string_view text, int maxLength);
// The segment texts joined with single spaces.
std::string make(std::string_view query, std::string_view text, int maxLength);
// The whole text in runs, with the matching words marked; the texts concatenate to `text`.
std::vector<Segment> fullHighlight(std::string_view query, std::string_view text);

}  // namespace WindowSearchSnippet

}  // namespace quorlane
