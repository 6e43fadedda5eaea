/*
 * Turns a judged search result into a text model spec and supplies the hash that lets candidates
 * serve as keys in unordered containers.
 */
#include "models/HuggingFaceTextModelCandidate.hpp"

#include "base/Hashing.hpp"

namespace quorlane {

std::optional<TextModelSpec> HuggingFaceTextModelCandidate::catalogSpec() const {
    if (!isCompatible()) return std::nullopt;
    // An `approxBytes` of 0, meaning that no size is known, is passed on unchanged.
    return TextModelSpec{repoID, displayName, approxBytes, true, modelType};
}

}  // namespace quorlane

// Folds in every field the defaulted equality compares. A field that is ever left out of
// operator== must be left out here too, or equal candidates could hash differently.
std::size_t std::hash<quorlane::HuggingFaceTextModelCandidate>::operator()(
    const quorlane::HuggingFaceTextModelCandidate& value) const noexcept {
    // Reduces a date to its tick count but keeps the optional, so an absent date and the clock's
    // epoch stay different inputs.
    const auto time = [](const std::optional<quorlane::WallTime>& t) -> std::optional<std::int64_t> {
        if (!t) return std::nullopt;
        return t->time_since_epoch().count();
    };
    std::size_t seed = 0;
    quorlane::hashValue(seed, value.repoID);
    quorlane::hashValue(seed, value.displayName);
    quorlane::hashValue(seed, value.modelType);
    quorlane::hashValue(seed, value.approxBytes);
    quorlane::hashValue(seed, value.weightBytes);
    quorlane::hashValue(seed, value.parameters);
    quorlane::hashValue(seed, value.quantization);
    quorlane::hashValue(seed, value.architecture);
    quorlane::hashValue(seed, value.sizeIsRepositoryStorage);
    quorlane::hashValue(seed, time(value.createdAt));
    quorlane::hashValue(seed, time(value.lastModified));
    quorlane::hashValue(seed, value.downloads);
    quorlane::hashValue(seed, value.likes);
    quorlane::hashValue(seed, value.incompatibilityReason);
    return seed;
}
