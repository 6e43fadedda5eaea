/*
 * Builds, clamps, serialises and hashes the settings a safety gate works from. Decoding does no
 * range check of its own: fromJson takes the step and interval numbers as written, so a caller
 * that relies on the ranges has to go through validated() or isValid() afterwards. A new field
 * joins the defaulted equality by itself, but toJson, fromJson and the hash each list the fields
 * by hand.
 */
#include "agent/SafetyPolicy.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/Hashing.hpp"
#include "base/Json.hpp"

namespace quorlane {

const SafetyPolicy& SafetyPolicy::defaultValue() {
    // Built once, on the first call, even when several threads race for it; the reference stays
    // good until static destruction.
    static const SafetyPolicy value{};
    return value;
}

SafetyPolicy SafetyPolicy::userConfirmedLive(const std::optional<std::string>& ownBundleID,
                                             const std::optional<std::string>& frontmostBundleID) {
    SafetyPolicy policy{
        .mode = ExecutionMode::autoExecuteBenign,
        .confirmation = ConfirmationPolicy::destructiveOnly,
        .allowedBundleIDs = {},
        .maxStepsPerGoal = 1,
        .minInterActionMs = 0,
        .allowDestructive = false,
    };
    // A missing identity adds nothing, so with neither the set stays empty; two equal ones leave a
    // single entry.
    if (ownBundleID) policy.allowedBundleIDs.insert(*ownBundleID);
    if (frontmostBundleID) policy.allowedBundleIDs.insert(*frontmostBundleID);
    return policy;
}

SafetyPolicy SafetyPolicy::validated() const {
    SafetyPolicy out = *this;
    // A budget of 0 becomes 1 and 500 becomes 200. Values already in range must come out
    // unchanged, because isValid() compares this copy with the original.
    out.maxStepsPerGoal = std::clamp(maxStepsPerGoal, minimumStepsPerGoal, maximumStepsPerGoal);
    out.minInterActionMs = std::clamp(minInterActionMs, minimumInterActionMs, maximumInterActionMs);
    return out;
}

nlohmann::json SafetyPolicy::toJson() const {
    return nlohmann::json{
        {"mode", jsonEnum(mode)},
        {"confirmation", jsonEnum(confirmation)},
        {"allowedBundleIDs", allowedBundleIDs},
        {"maxStepsPerGoal", maxStepsPerGoal},
        {"minInterActionMs", minInterActionMs},
        {"allowDestructive", allowDestructive},
    };
}

std::expected<SafetyPolicy, JsonDecodeError> SafetyPolicy::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    SafetyPolicy out;
    // Read as a list first, then turned into a set, so an identity repeated in the JSON collapses
    // to one entry.
    std::vector<std::string> allowed;
    reader->required("mode", out.mode);
    reader->required("confirmation", out.confirmation);
    reader->required("allowedBundleIDs", allowed);
    reader->required("maxStepsPerGoal", out.maxStepsPerGoal);
    reader->required("minInterActionMs", out.minInterActionMs);
    reader->required("allowDestructive", out.allowDestructive);
    out.allowedBundleIDs = std::set<std::string>(allowed.begin(), allowed.end());
    return reader->finish(out);
}

}  // namespace quorlane

std::size_t std::hash<quorlane::SafetyPolicy>::operator()(const quorlane::SafetyPolicy& value) const noexcept {
    using quorlane::hashCombine;
    // Modes are hashed by name, so renumbering the enumerators leaves the hash alone while
    // renaming one changes it.
    std::size_t seed = std::hash<std::string_view>{}(quorlane::enumName(value.mode));
    hashCombine(seed, std::hash<std::string_view>{}(quorlane::enumName(value.confirmation)));
    // The set iterates in sorted order, so insertion order cannot change the hash.
    hashCombine(seed, value.allowedBundleIDs.size());
    for (const auto& id : value.allowedBundleIDs) hashCombine(seed, std::hash<std::string>{}(id));
    hashCombine(seed, std::hash<std::int64_t>{}(value.maxStepsPerGoal));
    hashCombine(seed, std::hash<std::int64_t>{}(value.minInterActionMs));
    hashCombine(seed, std::hash<bool>{}(value.allowDestructive));
    return seed;
}
