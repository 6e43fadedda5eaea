#pragma once

#include "geometry/Rect.hpp"
#include "windows/WindowWritePlan.hpp"

namespace quorlane {

// A target frame (top-left-origin points) with how to write it.
struct FramePlan {
    Rect frame;
    WindowWritePlan write = WindowWritePlan::fullFrame;

    constexpr bool operator==(const FramePlan&) const = default;
};

}  // namespace quorlane
