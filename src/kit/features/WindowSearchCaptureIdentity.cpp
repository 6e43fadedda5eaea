/*
 * Reduces a window search configuration to its capture scale and hashes that value.
 */
#include "kit/features/WindowSearchCaptureIdentity.hpp"

#include "kit/config/WindowSearchConfiguration.hpp"
#include "kit/support/Hashing.hpp"

namespace quorlane {

WindowSearchCaptureIdentity::WindowSearchCaptureIdentity(const WindowSearchConfiguration& configuration) {
    // Reads the validated copy, so configurations that validate to the same scale give the same
    // identity.
    const auto valid = configuration.validated();
    scale = valid.captureScale;
}

}  // namespace quorlane

std::size_t std::hash<quorlane::WindowSearchCaptureIdentity>::operator()(
    const quorlane::WindowSearchCaptureIdentity& v) const noexcept {
    using namespace quorlane;
    return hashDouble(v.scale);
}
