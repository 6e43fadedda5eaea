/*
 * Turns the trace overlay's view state into JSON and back. Writing nests one object per row in an
 * array; reading opens an object, fills a default-constructed value field by field and returns it
 * or a JsonDecodeError. Both directions spell the keys by hand, so a renamed key must change in
 * both.
 */
#include "search/WindowSearchTraceViewState.hpp"

#include "base/Json.hpp"

namespace quorlane {

nlohmann::json WindowSearchTraceViewState::Row::toJson() const {
    return nlohmann::json{{"stage", stage},   {"title", title},   {"status", status},
                          {"glyph", glyph},   {"detail", detail}, {"elapsedText", elapsedText}};
}

std::expected<WindowSearchTraceViewState::Row, JsonDecodeError> WindowSearchTraceViewState::Row::fromJson(
    const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    // The reader is dereferenced below, so a failed open has to leave here with its error.
    if (!reader) return std::unexpected(reader.error());
    Row out;
    reader->required("stage", out.stage);
    reader->required("title", out.title);
    reader->required("status", out.status);
    reader->required("glyph", out.glyph);
    reader->required("detail", out.detail);
    reader->required("elapsedText", out.elapsedText);
    // No call above is checked on its own; finish decides whether the caller gets out or an error.
    return reader->finish(out);
}

nlohmann::json WindowSearchTraceViewState::toJson() const {
    auto array = nlohmann::json::array();
    for (const auto& r : rows) array.push_back(r.toJson());
    return nlohmann::json{{"query", query}, {"isFinished", isFinished}, {"rows", std::move(array)}};
}

std::expected<WindowSearchTraceViewState, JsonDecodeError> WindowSearchTraceViewState::fromJson(
    const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    WindowSearchTraceViewState out;
    reader->required("query", out.query);
    reader->required("isFinished", out.isFinished);
    reader->required("rows", out.rows);
    return reader->finish(out);
}

}  // namespace quorlane
