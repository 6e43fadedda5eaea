/*
 * Applies, inverts and chains per-axis scale-and-shift steps, scaling before shifting.
 */
#include "agent/PixelTransform.hpp"

namespace quorlane {

Point PixelTransform::apply(Point p) const { return {p.x * scale.x + offset.x, p.y * scale.y + offset.y}; }

Point PixelTransform::invert(Point p) const {
    // Undoes the shift before the scale, the reverse of apply.
    const auto axis = [](double value, double factor, double shift) { return factor == 0 ? 0.0 : (value - shift) / factor; };
    return {axis(p.x, scale.x, offset.x), axis(p.y, scale.y, offset.y)};
}

PixelTransform PixelTransform::then(const PixelTransform& next) const {
    PixelTransform out;
    out.scale = {scale.x * next.scale.x, scale.y * next.scale.y};
    // The first offset is scaled by the next step as well. Scale 2, offset 10, then scale 3,
    // offset 5 gives scale 6, offset 35: x = 1 becomes 41, as it does by 12 in two steps.
    out.offset = {next.scale.x * offset.x + next.offset.x, next.scale.y * offset.y + next.offset.y};
    if (label.empty()) out.label = next.label;
    else if (next.label.empty()) out.label = label;
    else out.label = label + "\u2192" + next.label;
    return out;
}

PixelTransform PixelTransform::identity() { return {{1, 1}, {0, 0}, "identity"}; }

PixelTransform PixelTransform::translate(Point offset, std::string label) { return {{1, 1}, offset, std::move(label)}; }

PixelTransform PixelTransform::scaling(double factor, std::string label) {
    return {{factor, factor}, {0, 0}, std::move(label)};
}

}  // namespace quorlane
