/*
 * Turns a start frame and the cursor's travel into the window's new frame, chosen by the
 * strategy's kind; the minimum size reaches only the resizes.
 */
#include "windows/GeometryStrategy.hpp"

#include <utility>

namespace quorlane {

Rect GeometryStrategy::frame(const Rect& from, Vector delta) const {
    switch (kind) {
        case Kind::move: return WindowFrame::translated(from, delta);
        case Kind::resizeBottomRight: return WindowFrame::resizedBottomRight(from, delta, minimumSize);
        case Kind::resizeCorner: return WindowFrame::resized(from, corner, delta, minimumSize);
    }
    std::unreachable();
}

}  // namespace quorlane
