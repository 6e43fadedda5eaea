#pragma once

#include <optional>

#include "geometry/Size.hpp"

namespace quorlane {

// How the coordinates in a model's answer relate to the captured image.
class ModelCoordinateSpace {
public:
    enum class Kind {
        downsampledPixels,  // pixels of a copy resized to downsampledSize()
        imagePixels,        // pixels of the captured image itself
        normalizedUnit,     // fractions 0...1 of the image's width and height
    };

    static constexpr ModelCoordinateSpace downsampledPixels(Size size) {
        return ModelCoordinateSpace(Kind::downsampledPixels, size);
    }
    static constexpr ModelCoordinateSpace imagePixels() { return ModelCoordinateSpace(Kind::imagePixels, {}); }
    static constexpr ModelCoordinateSpace normalizedUnit() { return ModelCoordinateSpace(Kind::normalizedUnit, {}); }

    constexpr Kind kind() const { return kind_; }
    // The size of the resized copy; only downsampledPixels carries one.
    constexpr std::optional<Size> downsampledSize() const {
        if (kind_ == Kind::downsampledPixels) return size_;
        return std::nullopt;
    }

    // Same case, and for downsampledPixels the same size.
    constexpr bool operator==(const ModelCoordinateSpace& other) const {
        return kind_ == other.kind_ && (kind_ != Kind::downsampledPixels || size_ == other.size_);
    }

private:
    constexpr ModelCoordinateSpace(Kind kind, Size size) : kind_(kind), size_(size) {}
    Kind kind_;
    Size size_;
};

}  // namespace quorlane
