#pragma once

namespace quorlane {

// How a model states points on an image it was shown.
struct ModelCoordinateSpace {
    enum class Kind {
        downsampledPixels,  // pixels of the downsampled image of `width` × `height`
        imagePixels,        // pixels of the image as captured
        normalizedUnit,     // 0 to 1 along each axis
    };

    Kind kind = Kind::imagePixels;
    double width = 0;  // downsampledPixels only
    double height = 0;

    static ModelCoordinateSpace downsampledPixels(double width, double height) {
        return {Kind::downsampledPixels, width, height};
    }
    static ModelCoordinateSpace imagePixels() { return {Kind::imagePixels, 0, 0}; }
    static ModelCoordinateSpace normalizedUnit() { return {Kind::normalizedUnit, 0, 0}; }

    bool operator==(const ModelCoordinateSpace&) const = default;
};

}  // namespace quorlane
