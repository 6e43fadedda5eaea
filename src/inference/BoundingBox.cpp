#include "inference/BoundingBox.hpp"

#include "geometry/GeometryJson.hpp"
#include "inference/WireJson.hpp"

namespace quorlane {

nlohmann::json BoundingBox::toJson() const {
    nlohmann::json out = {{"rect", rectJson(rect)}, {"confidence", jsonNumber(confidence)}};
    if (label) out["label"] = *label;
    return out;
}

std::expected<BoundingBox, JsonDecodeError> BoundingBox::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    BoundingBox out;
    RectCodec rect;
    reader->required("rect", rect);
    out.rect = rect.value;
    wire_json::readOptional(*reader, "label", out.label);
    reader->required("confidence", out.confidence);
    return reader->finish(std::move(out));
}

}  // namespace quorlane

namespace {

void mix(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

// Equal doubles hash alike: -0.0 hashes as 0.0.
std::size_t hashNumber(double value) { return value == 0 ? 0 : std::hash<double>{}(value); }

}  // namespace

std::size_t std::hash<quorlane::BoundingBox>::operator()(const quorlane::BoundingBox& box) const noexcept {
    const auto rect = box.rect.standardized();
    std::size_t seed = 0;
    mix(seed, hashNumber(rect.origin.x));
    mix(seed, hashNumber(rect.origin.y));
    mix(seed, hashNumber(rect.size.width));
    mix(seed, hashNumber(rect.size.height));
    mix(seed, box.label ? 1 : 0);
    if (box.label) mix(seed, std::hash<std::string>{}(*box.label));
    mix(seed, hashNumber(box.confidence));
    return seed;
}
