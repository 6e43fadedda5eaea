#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"
#include "geometry/Point.hpp"
#include "geometry/Rect.hpp"
#include "geometry/Size.hpp"
#include "geometry/Vector.hpp"

namespace quorlane {

// Frame arithmetic of window moves and resizes, in top-left-origin points.
namespace WindowFrame {

enum class Corner {
    topLeft,
    topRight,
    bottomLeft,
    bottomRight,
};

// The frame moved by `delta`, size unchanged.
Rect translated(const Rect& frame, Vector delta);

// The bottom-right corner follows `delta`; the origin stays and the size never drops below
// `minimumSize`.
Rect resizedBottomRight(const Rect& frame, Vector delta, Size minimumSize);

// `corner` follows `delta` while the opposite corner stays put; the size never drops below
// `minimumSize` and the window never flips over the fixed corner.
Rect resized(const Rect& frame, Corner movingCorner, Vector delta, Size minimumSize);

Point point(Corner corner, const Rect& frame);

// The corner of `frame` nearest to `point`; ties go to the earlier corner in case order.
Corner nearestCorner(Point point, const Rect& frame);

}  // namespace WindowFrame

template <>
struct EnumNames<WindowFrame::Corner> {
    static constexpr std::array entries{
        std::pair{WindowFrame::Corner::topLeft, std::string_view("topLeft")},
        std::pair{WindowFrame::Corner::topRight, std::string_view("topRight")},
        std::pair{WindowFrame::Corner::bottomLeft, std::string_view("bottomLeft")},
        std::pair{WindowFrame::Corner::bottomRight, std::string_view("bottomRight")},
    };
};

}  // namespace quorlane
