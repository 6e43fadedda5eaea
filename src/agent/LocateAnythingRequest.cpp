/*
 * Encodes a request as an object whose single member is the task's own JSON, and decodes it
 * through a reader whose finish call gives either the request or the error.
 */
#include "agent/LocateAnythingRequest.hpp"

#include "base/Json.hpp"

namespace quorlane {

nlohmann::json LocateAnythingRequest::toJson() const { return nlohmann::json{{"task", task.toJson()}}; }

std::expected<LocateAnythingRequest, JsonDecodeError> LocateAnythingRequest::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    LocateAnythingRequest out;
    reader->required("task", out.task);
    return reader->finish(std::move(out));
}

}  // namespace quorlane
