/*
 * Reduces a search configuration to its screenshot scale after clamping, so two configurations
 * whose scales clamp to the same number compare equal and hash alike.
 */
#include "search/WindowSearchCaptureIdentity.hpp"

#include "base/Hashing.hpp"
#include "search/WindowSearchConfiguration.hpp"

namespace quorlane {

WindowSearchCaptureIdentity::WindowSearchCaptureIdentity(const WindowSearchConfiguration& configuration) {
    const auto valid = configuration.validated();
    scale = valid.captureScale;
}

}  // namespace quorlane

std::size_t std::hash<quorlane::WindowSearchCaptureIdentity>::operator()(
    const quorlane::WindowSearchCaptureIdentity& v) const noexcept {
    using namespace quorlane;
    return hashDouble(v.scale);
}
