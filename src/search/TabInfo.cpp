/*
 * Gives a tab its text identifier, its JSON form and its hash; toJson and fromJson use the same
 * four keys, so a written tab can be read back.
 */
#include "search/TabInfo.hpp"

#include "base/Hashing.hpp"
#include "base/Json.hpp"

namespace quorlane {

// Built from the position and not the title: a tab of window 42 that moves from index 3 to 2
// changes from "42#3" to "42#2".
std::string TabInfo::id() const {
    return std::to_string(windowID) + "#" + std::to_string(index);
}

nlohmann::json TabInfo::toJson() const {
    return nlohmann::json{{"windowID", windowID}, {"index", index}, {"title", title}, {"isSelected", isSelected}};
}

std::expected<TabInfo, JsonDecodeError> TabInfo::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    TabInfo out;
    reader->required("windowID", out.windowID);
    reader->required("index", out.index);
    reader->required("title", out.title);
    reader->required("isSelected", out.isSelected);
    return reader->finish(out);
}

}  // namespace quorlane

std::size_t std::hash<quorlane::TabInfo>::operator()(const quorlane::TabInfo& value) const noexcept {
    using namespace quorlane;
    // Mixes the four fields that the defaulted equality compares, so equal tabs get equal hashes.
    std::size_t seed = std::hash<std::uint32_t>{}(value.windowID);
    hashValue(seed, value.index);
    hashValue(seed, value.title);
    hashValue(seed, value.isSelected);
    return seed;
}
