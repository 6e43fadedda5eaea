/*
 * Reduces one gesture event at a time to an ordered list of effects, without touching a window
 * itself. An intent change arms the machine with a plan and a window handle; once the cursor has
 * travelled far enough, each move yields a live frame write and, when the zone changes, a preview
 * effect. Ending a gesture settles the window with a verified write where one is needed, while
 * cancelling only closes it. Both go through reset(), so an idle machine holds no plan, handle,
 * proposal or frame.
 */
#include "windows/GestureMachine.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "base/NumberText.hpp"

namespace quorlane {

namespace {

std::string rectText(const Rect& r) {
    return fmt::format("{},{} {}x{}", shortestNumberText(r.origin.x), shortestNumberText(r.origin.y),
                       shortestNumberText(r.size.width), shortestNumberText(r.size.height));
}

}  // namespace

std::string GestureMachine::Effect::description() const {
    switch (type) {
        case Type::commit: return fmt::format("commit({} {})", enumName(plan.write), rectText(plan.frame));
        case Type::finish: return "finish";
        case Type::showPreview: return fmt::format("showPreview({} {})", enumName(preview.zone), rectText(preview.frame));
        case Type::hidePreview: return "hidePreview";
    }
    std::unreachable();
}

bool GestureMachine::Effect::operator==(const Effect& other) const {
    if (type != other.type) return false;
    switch (type) {
        case Type::commit: return plan == other.plan && window == other.window;
        case Type::finish: return window == other.window;
        case Type::showPreview: return preview == other.preview;
        case Type::hidePreview: return true;
    }
    std::unreachable();
}

std::vector<GestureMachine::Effect> GestureMachine::reduce(const Event& event) {
    std::vector<Effect> effects;
    switch (event.type) {
        case Event::Type::intentChanged:
            // The old gesture ends first, so its last effects precede those of the new one. A
            // gesture of none, or one without a window, then leaves the machine idle.
            endCurrentGesture(effects);
            if (event.gesture != Gesture::none && event.begin) {
                state_ = State::armed;
                plan_ = event.begin->plan;
                commit_ = event.begin->commit;
                lastProposal_.reset();
                lastFollowedFrame_.reset();
            }
            break;
        case Event::Type::cursorMoved: {
            if (state_ == State::idle || !plan_ || !commit_) break;
            if (state_ == State::armed) {
                // Travel is the straight-line distance: with a threshold of 5, a move of (3, 4)
                // gives exactly 5, which is not below it, so dragging starts. Once dragging, the
                // threshold is not tested again, and the window keeps following even back at the
                // start point.
                const Vector travel = Vector::between(plan_->start.startCursor, event.cursor);
                if (std::hypot(travel.dx, travel.dy) < plan_->start.activationThreshold) break;
            }
            dragStep(event.cursor, event.display, effects);
            break;
        }
        case Event::Type::configChanged: endCurrentGesture(effects); break;
        case Event::Type::cancel: cancelCurrentGesture(effects); break;
    }
    return effects;
}

void GestureMachine::dragStep(Point cursor, const std::optional<DisplayGeometry>& display,
                              std::vector<Effect>& effects) {
    state_ = State::dragging;
    // The frame comes from the start frame and the total travel, not from the previous step, so
    // merged or skipped cursor events cause no drift.
    const Rect frame = plan_->followFrame(cursor);
    effects.push_back(Effect::commit(FramePlan{frame, plan_->start.strategy.writePlan()}, commit_));
    lastFollowedFrame_ = frame;

    // Only a change of zone counts; within one zone the first preview and its frame stay.
    auto proposal = plan_->pendingProposal(cursor, display);
    const auto zoneOf = [](const std::optional<ZonePreview>& p) { return p ? std::optional(p->zone) : std::nullopt; };
    // No proposal counts as a value too: none to none emits nothing, leftHalf to none hides the
    // preview, and leftHalf to topLeft shows the new one with no hide between.
    if (zoneOf(proposal) == zoneOf(lastProposal_)) return;
    lastProposal_ = proposal;
    effects.push_back(proposal ? Effect::showPreview(*proposal) : Effect::hidePreview());
}

void GestureMachine::endCurrentGesture(std::vector<Effect>& effects) {
    switch (state_) {
        case State::idle: return;
        case State::armed:
            if (commit_) effects.push_back(Effect::finish(commit_));
            break;
        case State::dragging:
            if (lastProposal_ && commit_) {
                // The write has to precede finish, which undoes what was changed on the window for
                // the gesture's sake.
                effects.push_back(
                    Effect::commit(FramePlan{lastProposal_->frame, WindowWritePlan::verifiedFullFrame}, commit_));
                effects.push_back(Effect::hidePreview());
                effects.push_back(Effect::finish(commit_));
            } else if (plan_ && lastFollowedFrame_ && commit_ &&
                       plan_->start.strategy.kind == GeometryStrategy::Kind::resizeCorner &&
                       plan_->start.strategy.corner != WindowFrame::Corner::bottomRight) {
                // These corners move the origin as well as the size, so the last frame is written
                // once more in full. Unsnapped moves and bottom-right resizes only finish.
                effects.push_back(
                    Effect::commit(FramePlan{*lastFollowedFrame_, WindowWritePlan::verifiedFullFrame}, commit_));
                effects.push_back(Effect::finish(commit_));
            } else if (commit_) {
                effects.push_back(Effect::finish(commit_));
            }
            break;
    }
    reset();
}

// Unlike a normal end, this writes no frame: the last live write stands and a pending snap is
// dropped.
void GestureMachine::cancelCurrentGesture(std::vector<Effect>& effects) {
    if (state_ == State::idle) return;
    if (lastProposal_) effects.push_back(Effect::hidePreview());
    if (commit_) effects.push_back(Effect::finish(commit_));
    reset();
}

// Effects already queued hold their own share of the window handle, so dropping it here does not
// destroy it before they are performed.
void GestureMachine::reset() {
    state_ = State::idle;
    plan_.reset();
    commit_.reset();
    lastProposal_.reset();
    lastFollowedFrame_.reset();
}

}  // namespace quorlane
