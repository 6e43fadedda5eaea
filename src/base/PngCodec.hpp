#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorlane {

// An 8-bit RGBA image, rows top to bottom, straight (not premultiplied) alpha.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

    std::uint8_t* pixel(int x, int y) { return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
};

// The first image of PNG data as RGBA; none when the data is not a PNG libpng can read.
std::optional<RgbaImage> decodePng(std::span<const std::uint8_t> data);
// PNG data of the image; none when it cannot be encoded.
std::optional<std::vector<std::uint8_t>> encodePng(const RgbaImage& image);

}  // namespace quorlane
