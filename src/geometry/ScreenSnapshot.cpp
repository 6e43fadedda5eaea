/*
 * Finds the display a cursor point belongs to and hands out usable frames. display tries the
 * preferred display with its margin, then the first frame holding the point, then the nearest;
 * displayFrame runs the same search without a preference.
 */
#include "geometry/ScreenSnapshot.hpp"

#include <algorithm>
#include <limits>

namespace quorlane {

ScreenSnapshot ScreenSnapshot::fromDisplayFrames(const std::vector<Rect>& frames) {
    ScreenSnapshot snapshot;
    snapshot.displays.reserve(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        snapshot.displays.emplace_back(static_cast<std::uint32_t>(i), frames[i], frames[i], 60);
    return snapshot;
}

std::optional<DisplayGeometry> ScreenSnapshot::display(Point p, std::optional<std::uint32_t> preferring,
                                                       double hysteresis) const {
    if (preferring) {
        const auto preferred = std::find_if(displays.begin(), displays.end(),
                                            [&](const DisplayGeometry& d) { return d.id == *preferring; });
        if (preferred != displays.end()) {
            // A negative hysteresis counts as zero, so it cannot shrink the preferred frame.
            const double h = std::max(hysteresis, 0.0);
            const Rect f = preferred->frame;
            // Grown by h on every side; the far edges are outside, as for any half-open rectangle.
            if (p.x >= f.minX() - h && p.x < f.maxX() + h && p.y >= f.minY() - h && p.y < f.maxY() + h)
                return *preferred;
        }
    }
    for (const auto& d : displays)
        if (d.containsCursor(p)) return d;

    const DisplayGeometry* nearest = nullptr;
    double best = std::numeric_limits<double>::infinity();
    for (const auto& d : displays) {
        // Each axis contributes zero inside the frame's span: for a frame spanning 0 to 100, x =
        // 110 gives dx 10. Squared distances order the displays as well as real ones.
        const double dx = std::max({d.frame.minX() - p.x, p.x - d.frame.maxX(), 0.0});
        const double dy = std::max({d.frame.minY() - p.y, p.y - d.frame.maxY(), 0.0});
        const double distance = dx * dx + dy * dy;
        // The null test accepts the first display even if its distance is infinite or NaN, where
        // the comparison alone would choose none.
        if (!nearest || distance < best) {
            nearest = &d;
            best = distance;
        }
    }
    if (!nearest) return std::nullopt;
    return *nearest;
}

std::vector<Rect> ScreenSnapshot::displayFrames() const {
    std::vector<Rect> frames;
    frames.reserve(displays.size());
    for (const auto& d : displays) frames.push_back(d.usableFrame);
    return frames;
}

// The search uses whole frames, so the usable frame returned need not contain the cursor.
std::optional<Rect> ScreenSnapshot::displayFrame(Point cursor) const {
    const auto found = display(cursor, std::nullopt, 0);
    if (!found) return std::nullopt;
    return found->usableFrame;
}

}  // namespace quorlane
