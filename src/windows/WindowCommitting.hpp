#pragma once

#include <cstdint>
#include <optional>

#include "geometry/Rect.hpp"
#include "windows/FramePlan.hpp"
#include "windows/WindowCommitOutcome.hpp"

namespace quorlane {

// A live handle on the window a gesture acts on: its frame when the gesture began, frame writes,
// and the end of the gesture. Handles are shared (std::shared_ptr) between the gesture machine's
// state and the effects it returns.
class WindowCommitting {
public:
    virtual ~WindowCommitting() = default;

    virtual Rect startFrame() const = 0;
    virtual std::optional<std::int32_t> processIdentifier() const { return std::nullopt; }
    // True when the window's owner was switched into a mode that accepts outside frame changes
    // for the length of this gesture.
    virtual bool adjustedEnhancedUserInterfaceForGesture() const { return false; }
    virtual WindowCommitOutcome commit(const FramePlan& plan) = 0;
    // The gesture is over: undo what was changed for its sake.
    virtual void finish() {}
};

}  // namespace quorlane
