/*
 * Codes the set as a bare integer and passes decoding errors on; bits without a named capability
 * are kept.
 */
#include "inference/CapabilitySet.hpp"

#include "base/Json.hpp"

namespace quorlane {

nlohmann::json CapabilitySet::toJson() const { return rawValue; }

std::expected<CapabilitySet, JsonDecodeError> CapabilitySet::fromJson(const nlohmann::json& value) {
    auto raw = decodeJson<std::int64_t>(value);
    if (!raw) return std::unexpected(raw.error());
    return CapabilitySet{*raw};
}

}  // namespace quorlane
