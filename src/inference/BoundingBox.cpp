/*
 * Converts boxes to and from JSON and hashes them. Decoding opens the object, reads the three
 * fields and lets the reader's finish() deliver either the box or an error.
 */
#include "inference/BoundingBox.hpp"

#include "base/Hashing.hpp"
#include "base/Json.hpp"
#include "geometry/GeometryJson.hpp"

namespace quorlane {

nlohmann::json BoundingBox::toJson() const {
    nlohmann::json out = {{"rect", rectJson(rect)}, {"confidence", jsonNumber(confidence)}};
    // Leaving the key out, rather than writing null, is what marks a box without a label.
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
    readOptional(*reader, "label", out.label);
    reader->required("confidence", out.confidence);
    return reader->finish(std::move(out));
}

}  // namespace quorlane

std::size_t std::hash<quorlane::BoundingBox>::operator()(const quorlane::BoundingBox& box) const noexcept {
    // Equality compares standardized rectangles, so the hash must too: equal boxes with opposite
    // size signs would otherwise land in different buckets.
    const auto rect = box.rect.standardized();
    using quorlane::hashCombine, quorlane::hashDouble;
    std::size_t seed = 0;
    hashCombine(seed, hashDouble(rect.origin.x));
    hashCombine(seed, hashDouble(rect.origin.y));
    hashCombine(seed, hashDouble(rect.size.width));
    hashCombine(seed, hashDouble(rect.size.height));
    quorlane::hashValue(seed, box.label);
    hashCombine(seed, hashDouble(box.confidence));
    return seed;
}
