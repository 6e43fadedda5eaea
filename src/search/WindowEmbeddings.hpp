#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <vector>

#include "base/JsonFwd.hpp"
#include "search/EmbeddingView.hpp"

namespace quorlane {

// The vectors of one window's text chunks; the query is compared with each of them.
struct WindowEmbeddings {
    std::vector<EmbeddingView> views;

    WindowEmbeddings() = default;
    // Keeps, in order, only the views whose vector is not empty.
    explicit WindowEmbeddings(std::vector<EmbeddingView> views);

    static const WindowEmbeddings& empty();
    bool isEmpty() const { return views.empty(); }
    std::size_t count() const { return views.size(); }

    // The best weighted cosine similarity of the query over the views, in 0...1: negative
    // cosines count as 0, a view of another length as 0, and each value is capped at 1 after
    // its kind's weight is applied.
    double bestSimilarity(std::span<const float> query) const;

    // Key "views", required; decoded views are kept as they are.
    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<WindowEmbeddings, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const WindowEmbeddings&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::WindowEmbeddings> {
    std::size_t operator()(const quorlane::WindowEmbeddings& value) const noexcept;
};
