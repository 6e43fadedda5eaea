/*
 * Hashes an image handle from its case index and its PNG or id bytes, so equal handles hash
 * equally; for a PNG the cost grows with its size.
 */
#include "windows/CapturedImage.hpp"

#include <string_view>

#include "base/Hashing.hpp"

std::size_t std::hash<quorlane::CapturedImage::ImageHandle>::operator()(
    const quorlane::CapturedImage::ImageHandle& value) const noexcept {
    std::size_t seed = value.caseIndex();
    std::string_view bytes;
    if (const auto* png = value.asPng())
        bytes = {reinterpret_cast<const char*>(png->bytes.data()), png->bytes.size()};
    else if (const auto* deferred = value.asDeferred())
        bytes = {reinterpret_cast<const char*>(deferred->id.bytes.data()), deferred->id.bytes.size()};
    quorlane::hashValue(seed, bytes);
    return seed;
}
