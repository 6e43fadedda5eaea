/*
 * Scores a query vector against the vectors of one window and answers with the best weighted
 * cosine. The constructor and decoding both run gatherNonZero, which packs the non-zero elements
 * of all views one after another and keeps each squared norm. bestSimilarity reads those packed
 * arrays while their sizes fit the view list, and otherwise works from the full vectors. That test
 * compares counts alone, so code that edits a view in place would get scores from the old
 * elements.
 */
#include "search/WindowEmbeddings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/Hashing.hpp"
#include "base/Json.hpp"
#include "search/VectorMath.hpp"

namespace quorlane {

WindowEmbeddings::WindowEmbeddings(std::vector<EmbeddingView> input) {
    views.reserve(input.size());
    for (auto& view : input)
        if (!view.vector.empty()) views.push_back(std::move(view));
    gatherNonZero();
}

void WindowEmbeddings::gatherNonZero() {
    // The leading 0 lets view v own the range from sparseStarts_[v] up to sparseStarts_[v + 1].
    // Vectors {0, 2, 0} and {5, 0, 1} give starts 0, 1, 3, indices 1, 0, 2 and values 2, 5, 1.
    sparseStarts_.assign(1, 0);
    sparseIndices_.clear();
    sparseValues_.clear();
    squaredNorms_.clear();
    for (const auto& view : views) {
        for (std::size_t i = 0; i < view.vector.size(); ++i) {
            if (view.vector[i] == 0) continue;
            sparseIndices_.push_back(static_cast<std::uint32_t>(i));
            sparseValues_.push_back(view.vector[i]);
        }
        // Start and norm are pushed for every view, even an empty or all-zero one, so that
        // position v means the same view in each array.
        sparseStarts_.push_back(static_cast<std::uint32_t>(sparseIndices_.size()));
        squaredNorms_.push_back(vector_math::squaredNorm(view.vector));
    }
}

const WindowEmbeddings& WindowEmbeddings::empty() {
    static const WindowEmbeddings value;
    return value;
}

namespace {

// The dot product of a view's non-zero elements with the widened query, with independent sums
// so the additions do not wait for one another.
double windowSparseDot(const std::uint32_t* indices, const float* values, std::size_t n, const double* query) {
    double d0 = 0, d1 = 0, d2 = 0, d3 = 0;
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        d0 += query[indices[k]] * static_cast<double>(values[k]);
        d1 += query[indices[k + 1]] * static_cast<double>(values[k + 1]);
        d2 += query[indices[k + 2]] * static_cast<double>(values[k + 2]);
        d3 += query[indices[k + 3]] * static_cast<double>(values[k + 3]);
    }
    // Takes the up to three elements left over: with n = 10 the loop above handles 8 and this one
    // the last 2.
    for (; k < n; ++k) d0 += query[indices[k]] * static_cast<double>(values[k]);
    return (d0 + d1) + (d2 + d3);
}

}  // namespace

WindowEmbeddings::PreparedQuery::PreparedQuery(std::span<const float> query)
    : size_(query.size()), normSquared_(vector_math::squaredNorm(query)), wide_(query.begin(), query.end()) {}

double WindowEmbeddings::bestSimilarity(std::span<const float> query) const {
    return bestSimilarity(PreparedQuery(query));
}

double WindowEmbeddings::bestSimilarity(const PreparedQuery& query) const {
    // The negated comparison also catches a NaN norm, which would pass a plain test for <= 0.
    if (query.size_ == 0 || views.empty() || !(query.normSquared_ > 0)) return 0;
    // False when views were added to a default-constructed value, for example, since nothing has
    // been gathered then.
    const bool sparse = sparseStarts_.size() == views.size() + 1 && squaredNorms_.size() == views.size();
    const std::span<const double> wideQuery(query.wide_);
    const double queryNorm = std::sqrt(query.normSquared_);
    double best = 0;
    for (std::size_t v = 0; v < views.size(); ++v) {
        const auto& view = views[v];
        // Equal lengths also keep the sparse lookup in bounds: each stored index is below the
        // view's length and so below the query's.
        if (view.vector.empty() || view.vector.size() != query.size_) continue;
        double cosine;
        if (sparse) {
            const double viewNormSquared = squaredNorms_[v];
            // An all-zero view is skipped here, before its norm becomes a divisor.
            if (!(viewNormSquared > 0)) continue;
            const std::size_t start = sparseStarts_[v];
            cosine = windowSparseDot(sparseIndices_.data() + start, sparseValues_.data() + start,
                                     sparseStarts_[v + 1] - start, query.wide_.data()) /
                     (queryNorm * std::sqrt(viewNormSquared));
        } else {
            cosine = vector_math::cosine(wideQuery, query.normSquared_, std::span<const float>(view.vector));
        }
        if (!(cosine > 0)) continue;  // negative or NaN
        // The cap comes after the weight: were the weight 1.5, a cosine of 0.8 would give 1.2 and
        // count as 1.
        best = std::max(best, std::min(1.0, cosine * EmbeddingView::weight(view.kind)));
    }
    return best;
}

nlohmann::json WindowEmbeddings::toJson() const {
    auto array = nlohmann::json::array();
    for (const auto& view : views) array.push_back(view.toJson());
    return nlohmann::json{{"views", std::move(array)}};
}

std::expected<WindowEmbeddings, JsonDecodeError> WindowEmbeddings::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    WindowEmbeddings out;
    reader->required("views", out.views);
    // Decoding fills the views without the constructor, so they are gathered here; empty vectors
    // stay in the list and are passed over when scoring.
    out.gatherNonZero();
    return reader->finish(out);
}

}  // namespace quorlane

std::size_t std::hash<quorlane::WindowEmbeddings>::operator()(const quorlane::WindowEmbeddings& value) const noexcept {
    // Hashes the views alone, as operator== compares them alone.
    std::size_t seed = value.views.size();
    for (const auto& view : value.views) quorlane::hashValue(seed, view);
    return seed;
}
