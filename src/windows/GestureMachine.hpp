#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "geometry/DisplayGeometry.hpp"
#include "geometry/Point.hpp"
#include "geometry/Rect.hpp"
#include "input/Gesture.hpp"
#include "windows/FramePlan.hpp"
#include "windows/GesturePlan.hpp"
#include "windows/WindowCommitting.hpp"
#include "windows/ZonePreview.hpp"

namespace quorlane {

// The reducer of window moves and resizes: takes gesture events, returns the effects to perform
// in order (frame writes, the end of a gesture, the snap preview). A move that ends inside a snap
// zone lands on the zone's frame with one verified write; a resize that moved the window's origin
// is settled with one verified write of its last frame.
class GestureMachine {
public:
    enum class State {
        idle,
        armed,     // a window is picked; the cursor has not travelled far enough yet
        dragging,
    };

    struct BeginContext {
        GesturePlan plan;
        std::shared_ptr<WindowCommitting> commit;  // the window the gesture acts on
    };

    struct Event {
        enum class Type {
            intentChanged,  // the held chord now asks for `gesture`; `begin` when a window was found
            cursorMoved,    // the cursor is at `cursor`, over `display` (none: over no known display)
            configChanged,
            cancel,
        };

        Type type = Type::cancel;
        Gesture gesture = Gesture::none;
        std::optional<BeginContext> begin;
        Point cursor;
        std::optional<DisplayGeometry> display;

        static Event intentChanged(Gesture gesture, std::optional<BeginContext> begin) {
            return {Type::intentChanged, gesture, std::move(begin), {}, std::nullopt};
        }
        static Event cursorMoved(Point cursor, std::optional<DisplayGeometry> display) {
            return {Type::cursorMoved, Gesture::none, std::nullopt, cursor, display};
        }
        static Event configChanged() { return {Type::configChanged, Gesture::none, std::nullopt, {}, std::nullopt}; }
        static Event cancel() { return {Type::cancel, Gesture::none, std::nullopt, {}, std::nullopt}; }
    };

    struct Effect {
        enum class Type {
            commit,       // write `plan` to `window`
            finish,       // the gesture on `window` is over
            showPreview,  // show `preview`
            hidePreview,
        };

        Type type = Type::hidePreview;
        FramePlan plan;
        std::shared_ptr<WindowCommitting> window;
        ZonePreview preview;

        static Effect commit(FramePlan plan, std::shared_ptr<WindowCommitting> window) {
            return {Type::commit, plan, std::move(window), {}};
        }
        static Effect finish(std::shared_ptr<WindowCommitting> window) { return {Type::finish, {}, std::move(window), {}}; }
        static Effect showPreview(ZonePreview preview) { return {Type::showPreview, {}, nullptr, preview}; }
        static Effect hidePreview() { return {}; }

        // For test failures: "commit(positionOnly 10,20 300x200)", "hidePreview".
        std::string description() const;

        // Windows compare by identity; fields a type does not use are ignored.
        bool operator==(const Effect& other) const;
    };

    // The effects to perform, in order.
    std::vector<Effect> reduce(const Event& event);

    State state() const { return state_; }
    const std::optional<GesturePlan>& plan() const { return plan_; }
    const std::shared_ptr<WindowCommitting>& window() const { return commit_; }
    const std::optional<ZonePreview>& lastProposal() const { return lastProposal_; }
    const std::optional<Rect>& lastFollowedFrame() const { return lastFollowedFrame_; }

private:
    void endCurrentGesture(std::vector<Effect>& effects);
    void cancelCurrentGesture(std::vector<Effect>& effects);
    void dragStep(Point cursor, const std::optional<DisplayGeometry>& display, std::vector<Effect>& effects);
    void reset();

    State state_ = State::idle;
    std::optional<GesturePlan> plan_;
    std::shared_ptr<WindowCommitting> commit_;
    std::optional<ZonePreview> lastProposal_;
    std::optional<Rect> lastFollowedFrame_;
};

}  // namespace quorlane
