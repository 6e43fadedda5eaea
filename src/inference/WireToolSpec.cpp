/*
 * Wraps a tool definition's text in a one-key JSON object and reads it back, without parsing the
 * text itself.
 */
#include "inference/WireToolSpec.hpp"

#include "base/Json.hpp"

namespace quorlane {

nlohmann::json WireToolSpec::toJson() const { return {{"json", json}}; }

std::expected<WireToolSpec, JsonDecodeError> WireToolSpec::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    WireToolSpec out;
    reader->required("json", out.json);
    return reader->finish(std::move(out));
}

}  // namespace quorlane
