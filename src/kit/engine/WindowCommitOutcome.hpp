#pragma once

#include "kit/geometry/Rect.hpp"

namespace quorlane {

// The answer of one window frame write.
class WindowCommitOutcome {
public:
    enum class Kind { adjusted, applied, rejected, timedOut };

    // The window took another frame than the one written.
    static constexpr WindowCommitOutcome adjusted(Rect actualFrame) { return {Kind::adjusted, actualFrame}; }
    static constexpr WindowCommitOutcome applied() { return {Kind::applied, {}}; }
    static constexpr WindowCommitOutcome rejected() { return {Kind::rejected, {}}; }
    static constexpr WindowCommitOutcome timedOut() { return {Kind::timedOut, {}}; }

    constexpr Kind kind() const { return kind_; }
    // The frame the window took; meaningful for adjusted only.
    constexpr const Rect& actualFrame() const { return actualFrame_; }

    constexpr bool operator==(const WindowCommitOutcome& other) const {
        return kind_ == other.kind_ && (kind_ != Kind::adjusted || actualFrame_ == other.actualFrame_);
    }

private:
    constexpr WindowCommitOutcome(Kind kind, Rect frame) : kind_(kind), actualFrame_(frame) {}
    Kind kind_;
    Rect actualFrame_;
};

}  // namespace quorlane
