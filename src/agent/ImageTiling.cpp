/*
 * Splits an image into a numbered grid and builds the coordinate step for an enlarged crop.
 */
#include "agent/ImageTiling.hpp"

namespace quorlane::ImageTiling {

std::vector<Tile> tiles(Size size, int grid) {
    // Written as a negated comparison so that NaN sizes are refused too.
    if (grid <= 0 || !(size.width > 0) || !(size.height > 0)) return {};
    const double w = size.width / grid;
    const double h = size.height / grid;
    std::vector<Tile> out;
    out.reserve(static_cast<std::size_t>(grid) * static_cast<std::size_t>(grid));
    for (int row = 0; row < grid; ++row)
        for (int column = 0; column < grid; ++column)
            out.push_back({row * grid + column + 1, Rect{{column * w, row * h}, {w, h}}});
    return out;
}

PixelTransform cropStep(const Rect& region, double upscale, std::string label) {
    PixelTransform step;
    step.scale = Point{upscale, upscale};
    // The offset is in upscaled units: an origin x of 100 at upscale 2 gives -200, so x = 110
    // lands on 20.
    step.offset = Point{-region.origin.x * upscale, -region.origin.y * upscale};
    step.label = std::move(label);
    return step;
}

}  // namespace quorlane::ImageTiling
