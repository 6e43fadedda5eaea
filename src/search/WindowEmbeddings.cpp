#include "search/WindowEmbeddings.hpp"

#include <algorithm>
#include <cmath>

#include "base/Hashing.hpp"
#include "base/Json.hpp"
#include "search/VectorMath.hpp"

namespace quorlane {

WindowEmbeddings::WindowEmbeddings(std::vector<EmbeddingView> input) {
    views.reserve(input.size());
    for (auto& view : input)
        if (!view.vector.empty()) views.push_back(std::move(view));
}

const WindowEmbeddings& WindowEmbeddings::empty() {
    static const WindowEmbeddings value;
    return value;
}

double WindowEmbeddings::bestSimilarity(std::span<const float> query) const {
    if (query.empty() || views.empty()) return 0;
    const double queryNormSquared = vector_math::squaredNorm(query);
    // The query is widened once instead of once per view.
    const std::vector<double> wide(query.begin(), query.end());
    const std::span<const double> wideQuery(wide);
    double best = 0;
    for (const auto& view : views) {
        if (view.vector.empty() || view.vector.size() != query.size()) continue;
        const double cosine = vector_math::cosine(wideQuery, queryNormSquared, std::span<const float>(view.vector));
        if (!(cosine > 0)) continue;  // negative or NaN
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
    return reader->finish(out);
}

}  // namespace quorlane

std::size_t std::hash<quorlane::WindowEmbeddings>::operator()(const quorlane::WindowEmbeddings& value) const noexcept {
    std::size_t seed = value.views.size();
    for (const auto& view : value.views) quorlane::hashValue(seed, view);
    return seed;
}
