/*
 * Decodes a repository-details reply into a storage figure and a file list, from which the
 * discovery code takes download sizes.
 */
#include "models/HuggingFaceRepositoryDetails.hpp"

#include "base/Json.hpp"

namespace quorlane {

std::expected<HuggingFaceRepositoryDetails, JsonDecodeError> HuggingFaceRepositoryDetails::fromJson(
    const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    HuggingFaceRepositoryDetails out;
    // An absent figure stays nullopt, which keeps it apart from a reported 0.
    if (reader->has("usedStorage")) {
        std::int64_t used = 0;
        reader->strict("usedStorage", used);
        out.usedStorage = used;
    }
    // One malformed file empties the list; the details still serve.
    reader->tolerant("siblings", out.siblings);
    return reader->finish(out);
}

}  // namespace quorlane
