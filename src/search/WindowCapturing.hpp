#pragma once

#include <expected>
#include <stop_token>

#include "search/CaptureError.hpp"
#include "windows/CapturedImage.hpp"

namespace quorlane {

// Takes snapshots of windows. Called for several windows at once, so implementations must
// tolerate concurrent calls.
class WindowCapturing {
public:
    virtual ~WindowCapturing() = default;
    // Blocking; the image's windowRef is `window`.
    [[nodiscard]]
    virtual std::expected<CapturedImage, CaptureError> snapshot(const WindowInfo& window, std::stop_token stop) = 0;
};

}  // namespace quorlane
