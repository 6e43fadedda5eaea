#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "base/Clock.hpp"
#include "base/PngCodec.hpp"
#include "base/UUID.hpp"
#include "windows/WindowInfo.hpp"

namespace quorlane {

// One snapshot of one window.
struct CapturedImage {
    // Where the pixels are: PNG bytes in hand, or an image the capture service keeps decoded and
    // only a DeferredImageResolving can turn into bytes.
    class ImageHandle {
    public:
        struct Png {
            std::vector<std::uint8_t> bytes;
            bool operator==(const Png&) const = default;
        };
        struct Deferred {
            quorlane::UUID id{};
            bool operator==(const Deferred&) const = default;
        };

        static ImageHandle png(std::vector<std::uint8_t> bytes) { return ImageHandle(Png{std::move(bytes)}); }
        static ImageHandle deferred(quorlane::UUID id) { return ImageHandle(Deferred{id}); }

        const Png* asPng() const { return std::get_if<Png>(&value_); }
        const Deferred* asDeferred() const { return std::get_if<Deferred>(&value_); }
        // 0 for png, 1 for deferred.
        std::size_t caseIndex() const { return value_.index(); }

        bool operator==(const ImageHandle&) const = default;

    private:
        explicit ImageHandle(std::variant<Png, Deferred> value) : value_(std::move(value)) {}
        std::variant<Png, Deferred> value_;
    };

    ImageHandle handle;
    // Pixels per point of the display the snapshot came from, at capture time.
    double scale = 1;
    WindowInfo windowRef;
    WallTime captureTime{};
    // The display that contains the window's centre; absent when none does.
    std::optional<std::uint32_t> displayID;
    // What a capturer that had the pixels in hand made of them at once, so that no one decodes
    // the PNG again: the pixels themselves (dropped when the image is kept for later) and a small
    // PNG for the results picker. Either may be absent.
    std::shared_ptr<const RgbaImage> pixels;
    std::optional<std::vector<std::uint8_t>> thumbnailPng;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::CapturedImage::ImageHandle> {
    std::size_t operator()(const quorlane::CapturedImage::ImageHandle& value) const noexcept;
};
