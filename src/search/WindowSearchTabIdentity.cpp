/*
 * Reduces a configuration to its validated tab setting, with a hash over the same single field
 * that equality compares, so equal identities hash alike.
 */
#include "search/WindowSearchTabIdentity.hpp"

#include "base/Hashing.hpp"
#include "search/WindowSearchConfiguration.hpp"

namespace quorlane {

WindowSearchTabIdentity::WindowSearchTabIdentity(const WindowSearchConfiguration& configuration) {
    const auto valid = configuration.validated();
    enabled = valid.indexTabs;
}

}  // namespace quorlane

std::size_t std::hash<quorlane::WindowSearchTabIdentity>::operator()(
    const quorlane::WindowSearchTabIdentity& v) const noexcept {
    return std::hash<bool>{}(v.enabled);
}
