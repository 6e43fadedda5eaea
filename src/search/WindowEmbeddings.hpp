#pragma once

#include <cstddef>
#include <cstdint>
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

    // A query made ready once for comparing with many windows.
    class PreparedQuery {
    public:
        explicit PreparedQuery(std::span<const float> query);

    private:
        friend struct WindowEmbeddings;
        std::size_t size_ = 0;
        double normSquared_ = 0;
        std::vector<double> wide_;  // widened once instead of once per view
    };
    double bestSimilarity(const PreparedQuery& query) const;

    // Key "views", required; decoded views are kept as they are.
    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<WindowEmbeddings, JsonDecodeError> fromJson(const nlohmann::json& value);

    // Equal views; the remembered norms follow from them.
    bool operator==(const WindowEmbeddings& other) const { return views == other.views; }

private:
    // Each view's non-zero elements and squared norm, gathered when the views are set through the
    // constructor or decoding. A window's text embeds into few of the many dimensions, so a query
    // compares with a view by those elements alone, read in a row. Views added or removed
    // afterwards are compared element by element; a view is not to be changed in place.
    std::vector<std::uint32_t> sparseStarts_;  // views + 1 offsets into the two arrays below
    std::vector<std::uint32_t> sparseIndices_;
    std::vector<float> sparseValues_;
    std::vector<double> squaredNorms_;
    void gatherNonZero();
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::WindowEmbeddings> {
    std::size_t operator()(const quorlane::WindowEmbeddings& value) const noexcept;
};
