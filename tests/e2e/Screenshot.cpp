/*
 * Copies the X root window into an RGBA image and can store it as a PNG among the build's
 * artifacts. keepScreenshot takes its picture through screenshot and gives up with false if
 * capture or encoding yields nothing. Each capture opens its own display connection and closes it
 * on return.
 */
#include "e2e/Screenshot.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

// Xlib defines macros (None, Bool, Status) that clash with other headers: include it last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quorlane::e2e {

namespace {

struct ScreenshotDisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

}  // namespace

std::optional<RgbaImage> screenshot() {
    // A null name makes Xlib use the DISPLAY variable.
    std::unique_ptr<Display, ScreenshotDisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) return std::nullopt;
    const Window root = DefaultRootWindow(display.get());
    XWindowAttributes attributes{};
    XGetWindowAttributes(display.get(), root, &attributes);
    XImage* image = XGetImage(display.get(), root, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    RgbaImage out{attributes.width, attributes.height,
                  std::vector<std::uint8_t>(static_cast<std::size_t>(attributes.width) * attributes.height * 4)};
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            std::uint8_t* px = out.pixel(x, y);
            // The shifts fit a visual with 8-bit channels, red highest: pixel 0x336699 gives 0x33,
            // 0x66, 0x99.
            px[0] = static_cast<std::uint8_t>((p & image->red_mask) >> 16);
            px[1] = static_cast<std::uint8_t>((p & image->green_mask) >> 8);
            px[2] = static_cast<std::uint8_t>(p & image->blue_mask);
            // Opaque throughout, as alpha is not read from the screen.
            px[3] = 255;
        }
    XDestroyImage(image);
    return out;
}

bool keepScreenshot(const std::string& name) {
    const auto out = screenshot();
    if (!out) return false;
    const auto png = encodePng(*out);
    if (!png) return false;
    const std::filesystem::path artifacts = QUORLANE_ARTIFACT_DIR;
    std::filesystem::create_directories(artifacts);
    std::ofstream(artifacts / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    // A file of 1000 bytes or fewer counts as no picture.
    return std::filesystem::file_size(artifacts / name) > 1000;
}

}  // namespace quorlane::e2e
