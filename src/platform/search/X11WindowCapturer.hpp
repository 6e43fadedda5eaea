#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "search/WindowCapturing.hpp"

namespace quorlane {

class X11Connection;

// Snapshots of single windows for window search: XGetImage of the client window, as PNG. The
// capturer redirects the root's children into off-screen storage (XComposite, automatic), so a
// covered window yields its own pixels. A window that is gone is `windowDisappeared`; an unmapped
// one or a failed read is `captureFailed`; without an X server it is `screenRecordingDenied`.
// Calls share the capturer's own connection one request at a time; converting and encoding the
// pixels runs in parallel.
class X11WindowCapturer final : public WindowCapturing {
public:
    // `captureScale` is clamped into [0.1, 1]; X11 displays are 1x, so the pixels taken are scaled
    // by min(1, 2 x captureScale) to keep small text readable.
    explicit X11WindowCapturer(double captureScale, std::string displayName = {});
    ~X11WindowCapturer() override;
    X11WindowCapturer(const X11WindowCapturer&) = delete;
    X11WindowCapturer& operator=(const X11WindowCapturer&) = delete;

    [[nodiscard]]
    std::expected<CapturedImage, CaptureError> snapshot(const WindowInfo& window, std::stop_token stop) override;

    // The longer side of the picker thumbnail made with each snapshot.
    static constexpr int thumbnailMaxPixels = 320;

    double captureScale() const { return captureScale_; }
    double effectiveScale() const;
    static double clampedScale(double scale);

private:
    X11Connection* connectionLocked();

    const double captureScale_;
    const std::string displayName_;
    std::mutex mutex_;
    std::unique_ptr<X11Connection> connection_;
};

}  // namespace quorlane
