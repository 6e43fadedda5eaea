#pragma once

#include <string>
#include <vector>

#include "agent/PixelTransform.hpp"
#include "geometry/Rect.hpp"
#include "geometry/Size.hpp"

namespace quorlane {

// The numbered grid over an image that a vision model picks a tile of.
namespace ImageTiling {

struct Tile {
    int label;  // 1 ... grid², row by row from the top-left
    Rect rect;  // in the image's pixels
    bool operator==(const Tile&) const = default;
};

// Empty for a grid below 1 or an image without area.
std::vector<Tile> tiles(Size size, int grid);

// The step from a parent image's pixels to a crop of `region` scaled by `upscale`: a parent pixel
// p lands at (p - region.origin) * upscale.
PixelTransform cropStep(const Rect& region, double upscale, std::string label);

}  // namespace ImageTiling

}  // namespace quorlane
