/*
 * Turns one X11 window into a PNG, a thumbnail and raw pixels. Under the mutex a snapshot gets or
 * reopens the connection, checks that the window is viewable and fetches its image; conversion,
 * shrinking and encoding then run outside the lock on data that belongs to that call. A new
 * connection first redirects the windows to storage of their own where XComposite is present, so
 * that covered windows can be read. Failures are reported as errors that tell a vanished window
 * from one that could not be read.
 */
#include "platform/search/X11WindowCapturer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "base/Clock.hpp"
#include "base/Log.hpp"
#include "base/PngCodec.hpp"

#include "platform/x11/X11Connection.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

namespace quorlane {

namespace {

// After redirection the clients repaint into their new storage; give them a moment once.
constexpr auto capturerRepaintWait = std::chrono::milliseconds(150);

// Counts the zero bits below the mask: 0xff00 gives 8. A zero mask gives 0; without that test the
// loop would not end.
int maskShift(unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

int maskBits(unsigned long mask) {
    int bits = 0;
    for (; mask != 0; mask >>= 1) bits += static_cast<int>(mask & 1);
    return bits;
}

// Brings a channel of any width to 8 bits. A 5-bit value of 16 becomes 16 * 255 / 31 = 131 and 31
// becomes 255, while a 10-bit 1023 is shifted down by 2 to 255. The early return for an empty mask
// also keeps the division from having a zero divisor.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    const unsigned long value = (pixel & mask) >> maskShift(mask);
    const int bits = maskBits(mask);
    return static_cast<std::uint8_t>(bits >= 8 ? value >> (bits - 8) : (value * 255) / ((1ul << bits) - 1));
}

RgbaImage toRgba(XImage* image) {
    RgbaImage out{image->width, image->height,
                  std::vector<std::uint8_t>(static_cast<std::size_t>(image->width) * image->height * 4)};
    // With these masks and this byte order a pixel lies in memory as blue, green, red and a fourth
    // byte, so it can be copied without an XGetPixel call. Other layouts take the slower path
    // through the masks.
    const bool fast = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
                      image->blue_mask == 0xff && image->byte_order == LSBFirst;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            std::uint8_t* p = out.pixel(x, y);
            if (fast) {
                const auto* src = reinterpret_cast<const std::uint8_t*>(image->data) +
                                  static_cast<std::size_t>(y) * image->bytes_per_line + static_cast<std::size_t>(x) * 4;
                p[0] = src[2];
                p[1] = src[1];
                p[2] = src[0];
            } else {
                const unsigned long pixel = XGetPixel(image, x, y);
                p[0] = channel(pixel, image->red_mask);
                p[1] = channel(pixel, image->green_mask);
                p[2] = channel(pixel, image->blue_mask);
            }
            // The fourth byte is mere padding in a 24-bit window, so alpha is set to opaque
            // instead of being read.
            p[3] = 255;
        }
    }
    return out;
}

// Box-filter reduction: each output pixel averages the source pixels it covers.
RgbaImage scaledDown(const RgbaImage& source, double scale) {
    // Rounding could bring a very thin window to zero, so each side keeps at least one pixel.
    const int width = std::max(1, static_cast<int>(std::lround(source.width * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(source.height * scale)));
    if (width >= source.width && height >= source.height) return source;
    RgbaImage out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    for (int y = 0; y < height; ++y) {
        // Neighbouring ranges meet without gap or overlap: 5 rows reduced to 2 give rows 0-1 and
        // 2-4. The minimum of one row, and of one column below, keeps the divisor of the average
        // above zero.
        const int y0 = y * source.height / height;
        const int y1 = std::max(y0 + 1, (y + 1) * source.height / height);
        for (int x = 0; x < width; ++x) {
            const int x0 = x * source.width / width;
            const int x1 = std::max(x0 + 1, (x + 1) * source.width / width);
            unsigned sum[4] = {0, 0, 0, 0};
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx) {
                    const std::uint8_t* p = const_cast<RgbaImage&>(source).pixel(sx, sy);
                    for (int c = 0; c < 4; ++c) sum[c] += p[c];
                }
            const unsigned count = static_cast<unsigned>((y1 - y0) * (x1 - x0));
            std::uint8_t* o = out.pixel(x, y);
            for (int c = 0; c < 4; ++c) o[c] = static_cast<std::uint8_t>(sum[c] / count);
        }
    }
    return out;
}

}  // namespace

X11WindowCapturer::X11WindowCapturer(double captureScale, std::string displayName)
    : captureScale_(clampedScale(captureScale)), displayName_(std::move(displayName)) {}

X11WindowCapturer::~X11WindowCapturer() = default;

double X11WindowCapturer::clampedScale(double scale) {
    // Written as a negated comparison so that NaN also ends up at 0.1.
    if (!(scale > 0.1)) return 0.1;
    return std::min(scale, 1.0);
}

// A capture scale of 0.3 captures at 0.6 of the window's size, and 0.5 or more captures at full
// size.
double X11WindowCapturer::effectiveScale() const { return std::min(1.0, 2 * captureScale_); }

// The caller must hold the mutex, as this may replace the shared connection. A lost connection
// takes its redirection with it, so the new one sets that up again. When opening fails nothing is
// stored, and the next snapshot tries again.
X11Connection* X11WindowCapturer::connectionLocked() {
    if (connection_ && connection_->isLost()) connection_.reset();
    if (connection_) return connection_.get();
    connection_ = X11Connection::open(displayName_);
    if (!connection_) return nullptr;
    int event = 0;
    int error = 0;
    if (XCompositeQueryExtension(connection_->display(), &event, &error)) {
        // Redirection lasts as long as this connection; windows made later are covered too.
        XCompositeRedirectSubwindows(connection_->display(), connection_->root(), CompositeRedirectAutomatic);
        // Pushes the redirect request to the server before the wait; otherwise it could sit in
        // Xlib's buffer while the thread sleeps. The wait is paid once per connection, with the
        // mutex held.
        XSync(connection_->display(), False);
        std::this_thread::sleep_for(capturerRepaintWait);
    } else {
        Log::category("windowsearch.capture").info("no XComposite: covered windows capture what covers them");
    }
    return connection_.get();
}

std::expected<CapturedImage, CaptureError> X11WindowCapturer::snapshot(const WindowInfo& window, std::stop_token stop) {
    XImage* image = nullptr;
    {
        // The connection serves one request at a time; what is done with the pixels needs no
        // lock, so the captures of one refresh overlap there.
        std::lock_guard lock(mutex_);
        auto* connection = connectionLocked();
        if (connection == nullptr) return std::unexpected(CaptureError::screenRecordingDenied());
        // Tested after the lock is taken, since waiting for other captures or for the repaint may
        // have outlasted the request.
        if (stop.stop_requested()) return std::unexpected(CaptureError::captureFailed("cancelled"));
        ::Display* display = connection->display();
        const auto id = static_cast<::Window>(window.windowID);

        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, id, &attributes) == 0)
            return std::unexpected(CaptureError::windowDisappeared(window.windowID));
        // XGetImage on a window that is not viewable is an X protocol error, so such windows are
        // turned away first.
        if (attributes.map_state != IsViewable || attributes.width <= 0 || attributes.height <= 0)
            return std::unexpected(CaptureError::captureFailed("window not viewable"));

        image = XGetImage(display, id, 0, 0, static_cast<unsigned>(attributes.width),
                          static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (image == nullptr) {
            // The window may have gone between the two requests.
            XWindowAttributes again{};
            if (XGetWindowAttributes(display, id, &again) == 0)
                return std::unexpected(CaptureError::windowDisappeared(window.windowID));
            return std::unexpected(CaptureError::captureFailed("XGetImage failed"));
        }
    }
    auto rgba = toRgba(image);
    // The pixels have been copied into rgba by now, and no return lies between the fetch and this
    // call that would leak the image.
    XDestroyImage(image);
    if (const double scale = effectiveScale(); scale < 1) rgba = scaledDown(rgba, scale);

    auto png = encodePng(rgba);
    if (!png) return std::unexpected(CaptureError::encodingFailed(window.windowID));
    Log::category("windowsearch.capture").debug("captured window {} {}x{}px display=0", window.windowID, rgba.width,
                                                rgba.height);
    CapturedImage captured{CapturedImage::ImageHandle::png(std::move(*png)), 1.0, window,
                           SystemClock().wallNow(), std::nullopt};
    // Brings the longer side to thumbnailMaxPixels: a window twice that long gets 0.5. The
    // thumbnail is made from the already reduced image, not from the full window.
    const double thumbnailScale = static_cast<double>(thumbnailMaxPixels) / std::max(rgba.width, rgba.height);
    // A window no bigger than a thumbnail is its own thumbnail: no second encoding.
    captured.thumbnailPng = thumbnailScale < 1 ? encodePng(scaledDown(rgba, thumbnailScale)) : captured.handle.asPng()->bytes;
    // Moved last, because the log line and the thumbnail still read rgba. Handing the pixels on
    // lets the text recognizer work without decoding the PNG.
    captured.pixels = std::make_shared<const RgbaImage>(std::move(rgba));
    return captured;
}

}  // namespace quorlane
