/*
 * Reduces a window search configuration to whether tabs are indexed, and hashes that flag.
 */
#include "kit/features/WindowSearchTabIdentity.hpp"

#include "kit/config/WindowSearchConfiguration.hpp"
#include "kit/support/Hashing.hpp"

namespace quorlane {

WindowSearchTabIdentity::WindowSearchTabIdentity(const WindowSearchConfiguration& configuration) {
    // The flag comes from the validated copy, not from the configuration as passed in.
    const auto valid = configuration.validated();
    enabled = valid.indexTabs;
}

}  // namespace quorlane

std::size_t std::hash<quorlane::WindowSearchTabIdentity>::operator()(
    const quorlane::WindowSearchTabIdentity& v) const noexcept {
    return std::hash<bool>{}(v.enabled);
}
