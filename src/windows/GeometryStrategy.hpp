#pragma once

#include "geometry/Rect.hpp"
#include "geometry/Size.hpp"
#include "geometry/Vector.hpp"
#include "geometry/WindowFrame.hpp"
#include "windows/WindowWritePlan.hpp"

#include <utility>

namespace quorlane {

// How a window's frame follows the cursor during a gesture.
struct GeometryStrategy {
    enum class Kind {
        resizeBottomRight,  // the bottom-right corner follows, the top-left stays
        resizeCorner,       // `corner` follows, the opposite corner stays
        move,               // the whole window follows
    };

    Kind kind = Kind::move;
    WindowFrame::Corner corner = WindowFrame::Corner::bottomRight;  // resizeCorner only
    Size minimumSize;                                                // resizes only

    static constexpr GeometryStrategy move() { return {Kind::move, WindowFrame::Corner::bottomRight, {}}; }
    static constexpr GeometryStrategy resizeBottomRight(Size minimumSize) {
        return {Kind::resizeBottomRight, WindowFrame::Corner::bottomRight, minimumSize};
    }
    static constexpr GeometryStrategy resizeCorner(WindowFrame::Corner corner, Size minimumSize) {
        return {Kind::resizeCorner, corner, minimumSize};
    }

    Rect frame(const Rect& from, Vector delta) const;

    // What each live step writes: a move only the position, a resize that keeps its origin only
    // the size.
    constexpr WindowWritePlan writePlan() const {
        switch (kind) {
            case Kind::move: return WindowWritePlan::positionOnly;
            case Kind::resizeBottomRight: return WindowWritePlan::sizeOnly;
            case Kind::resizeCorner:
                return corner == WindowFrame::Corner::bottomRight ? WindowWritePlan::sizeOnly
                                                                   : WindowWritePlan::positionAndSize;
        }
        std::unreachable();
    }
    // Only moves snap.
    constexpr bool allowsSnap() const { return kind == Kind::move; }
    constexpr bool preservesSize() const { return kind == Kind::move; }

    // Same case with equal payloads; payloads a case does not use are ignored.
    constexpr bool operator==(const GeometryStrategy& other) const {
        if (kind != other.kind) return false;
        switch (kind) {
            case Kind::move: return true;
            case Kind::resizeBottomRight: return minimumSize == other.minimumSize;
            case Kind::resizeCorner: return corner == other.corner && minimumSize == other.minimumSize;
        }
        std::unreachable();
    }
};

}  // namespace quorlane
