/*
 * Gives each kind of text its match weight, and carries an embedded piece through JSON and
 * hashing.
 */
#include "search/EmbeddingView.hpp"

#include <utility>

#include "base/Hashing.hpp"
#include "base/Json.hpp"

namespace quorlane {

double EmbeddingView::weight(Kind kind) {
    switch (kind) {
        case Kind::title: return 1.15;
        case Kind::tab: return 1.1;
        case Kind::description:
        case Kind::fullText:
        case Kind::paragraph:
        case Kind::sentence: return 1.0;
    }
    // The switch covers all six kinds; a new kind without a case would get here, which is
    // undefined behaviour.
    std::unreachable();
}

nlohmann::json EmbeddingView::toJson() const {
    auto numbers = nlohmann::json::array();
    for (float f : vector) numbers.push_back(jsonNumber(static_cast<double>(f)));
    return nlohmann::json{{"kind", jsonEnum(kind)}, {"vector", std::move(numbers)}};
}

std::expected<EmbeddingView, JsonDecodeError> EmbeddingView::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    EmbeddingView out;
    // Numbers are read as double and narrowed to float below; toJson() widened them from float,
    // which loses nothing.
    std::vector<double> numbers;
    reader->required("kind", out.kind);
    reader->required("vector", numbers);
    out.vector.assign(numbers.begin(), numbers.end());
    // A failed read above does not return early; the outcome, value or error, is settled here.
    return reader->finish(out);
}

}  // namespace quorlane

std::size_t std::hash<quorlane::EmbeddingView>::operator()(const quorlane::EmbeddingView& value) const noexcept {
    std::size_t seed = static_cast<std::size_t>(value.kind);
    // The elements are mixed in one after the other, on top of the kind, so an empty vector hashes
    // to the kind's number alone.
    for (float f : value.vector) quorlane::hashCombine(seed, quorlane::hashDouble(f));
    return seed;
}
