#pragma once

#include <string>

#include "geometry/Point.hpp"

namespace quorlane {

// One affine step between two coordinate stages, separate per axis: x' = x * scaleX + offset.x.
struct PixelTransform {
    Point scale{1, 1};  // x and y factors (the "dx" and "dy" of a scale vector)
    Point offset;
    std::string label;  // a short name of the step for diagnostics

    Point apply(Point p) const;
    // The inverse step; an axis whose scale is exactly 0 yields 0, never infinity.
    Point invert(Point p) const;
    // This step first, then `next`, as one step. Labels join with "→" unless one is empty.
    PixelTransform then(const PixelTransform& next) const;

    static PixelTransform identity();
    static PixelTransform translate(Point offset, std::string label);
    static PixelTransform scaling(double factor, std::string label);

    bool operator==(const PixelTransform&) const = default;
};

}  // namespace quorlane
