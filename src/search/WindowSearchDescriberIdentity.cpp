/*
 * Copies the settings that define a describer from the validated configuration, so token limits of
 * 5000 and 2048 give equal identities because both clamp to 2048.
 */
#include "search/WindowSearchDescriberIdentity.hpp"

#include <string_view>

#include "base/Hashing.hpp"

namespace quorlane {

WindowSearchDescriberIdentity::WindowSearchDescriberIdentity(const WindowSearchConfiguration& configuration) {
    const auto valid = configuration.validated();
    backend = valid.describeBackend;
    runtime = valid.vlmRuntime;
    modelID = valid.vlmModel;
    maxTokens = valid.vlmMaxTokens;
    api = valid.api;
}

}  // namespace quorlane

std::size_t std::hash<quorlane::WindowSearchDescriberIdentity>::operator()(
    const quorlane::WindowSearchDescriberIdentity& v) const noexcept {
    using namespace quorlane;
    // Hashes the names of the enumerators, not their numbers, so reordering them leaves the hash
    // unchanged.
    std::size_t seed = std::hash<std::string_view>{}(enumName(v.backend));
    hashCombine(seed, std::hash<std::string_view>{}(enumName(v.runtime)));
    hashValue(seed, v.modelID);
    hashValue(seed, v.maxTokens);
    hashValue(seed, v.api);
    return seed;
}
