#include "base/PngCodec.hpp"

#include <png.h>

#include <cstring>
#include <limits>

namespace quorlane {

namespace {

// Images above this many pixels are refused rather than allocated (a 16k × 16k screenshot).
constexpr std::uint64_t maximumPixels = std::uint64_t{16384} * 16384;

}  // namespace

std::optional<RgbaImage> decodePng(std::span<const std::uint8_t> data) {
    if (data.empty()) return std::nullopt;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return std::nullopt;
    if (image.width == 0 || image.height == 0 ||
        static_cast<std::uint64_t>(image.width) * image.height > maximumPixels) {
        png_image_free(&image);
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> encodePng(const RgbaImage& source) {
    if (source.width <= 0 || source.height <= 0 ||
        source.pixels.size() != static_cast<std::size_t>(source.width) * source.height * 4)
        return std::nullopt;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(source.width);
    image.height = static_cast<png_uint_32>(source.height);
    image.format = PNG_FORMAT_RGBA;
    // Written once into room for the worst case: measuring first would compress the image twice.
    // The copy to the exact size costs far less than a compression, and keeps stored images small.
    png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
    std::vector<std::uint8_t> room(size);
    if (!png_image_write_to_memory(&image, room.data(), &size, 0, source.pixels.data(), 0, nullptr))
        return std::nullopt;
    return std::vector<std::uint8_t>(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(size));
}

}  // namespace quorlane
