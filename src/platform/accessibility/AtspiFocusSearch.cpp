/*
 * Walks the accessibility tree from the desktop down through applications and their active windows
 * to find a focused element that the caller accepts. One `FocusWalk` serves the whole search, so
 * its deadline and its count of visited nodes are shared by all windows. Within a window the walk
 * goes depth first and puts off children that are neither showing nor focused. Errors on single
 * objects only cut off their branch.
 */
#include "platform/accessibility/AtspiFocusSearch.hpp"

#include <utility>
#include <vector>

namespace quorlane {

namespace {

// Up to 4000 children below windows are examined in one search; counting the 4001st ends it.
// Applications and windows themselves are not counted.
constexpr int focusSearchNodeLimit = 4000;
constexpr int focusSearchDepthLimit = 64;

// A node whose children cannot be listed is treated as a leaf.
std::vector<AtspiObjectRef> childrenOf(const AtspiElement& node, AtspiDeadline deadline) {
    auto children = node.children(deadline);
    return children ? std::move(*children) : std::vector<AtspiObjectRef>{};
}

class FocusWalk {
public:
    // `accepts` is kept by reference, so it must outlive the walk.
    FocusWalk(AtspiBus& bus, AtspiDeadline deadline,
              const std::function<bool(const AtspiElement&, AtspiDeadline)>& accepts)
        : bus_(bus), deadline_(deadline), accepts_(accepts) {}

    AtspiDeadline deadline() const { return deadline_; }
    bool exhausted() const { return visited_ > focusSearchNodeLimit || std::chrono::steady_clock::now() >= deadline_; }

    // The accepted focused element at or below `node`, whose states are `states`.
    std::optional<AtspiObjectRef> below(const AtspiElement& node, AtspiElementStates states, int depth) {
        if (exhausted()) return std::nullopt;
        if (states.has(AtspiElementState::focused) && accepts_(node, deadline_)) return node.object();
        // The window is depth 0. A node at depth 64 can still be the result, but its children are
        // not asked for.
        if (depth >= focusSearchDepthLimit) return std::nullopt;
        // The states are kept with each put-off child, so the second pass need not ask for them
        // again.
        std::vector<std::pair<AtspiElement, AtspiElementStates>> hidden;
        for (auto& reference : childrenOf(node, deadline_)) {
            ++visited_;
            if (exhausted()) return std::nullopt;
            AtspiElement child(bus_, std::move(reference));
            const auto childStates = child.states(deadline_);
            if (!childStates) continue;
            // A focused child is followed at once even if it does not claim to be showing.
            if (!childStates->has(AtspiElementState::showing) && !childStates->has(AtspiElementState::focused)) {
                hidden.emplace_back(std::move(child), *childStates);
                continue;
            }
            if (auto found = below(child, *childStates, depth + 1)) return found;
        }
        for (auto& [child, childStates] : hidden)
            if (auto found = below(child, childStates, depth + 1)) return found;
        return std::nullopt;
    }

private:
    AtspiBus& bus_;
    AtspiDeadline deadline_;
    const std::function<bool(const AtspiElement&, AtspiDeadline)>& accepts_;
    int visited_ = 0;
};

}  // namespace

std::optional<AtspiObjectRef> findAtspiFocus(AtspiBus& bus, std::optional<std::int32_t> processID,
                                             std::chrono::milliseconds timeLimit,
                                             const std::function<bool(const AtspiElement&, AtspiDeadline)>& accepts) {
    FocusWalk walk(bus, std::chrono::steady_clock::now() + timeLimit, accepts);
    const AtspiElement desktop(bus, AtspiElement::desktop());
    for (auto& applicationReference : childrenOf(desktop, walk.deadline())) {
        if (walk.exhausted()) break;
        // An application whose process cannot be determined compares unequal and is skipped too.
        if (processID && bus.processID(applicationReference.busName, walk.deadline()) != processID) continue;
        const AtspiElement application(bus, std::move(applicationReference));
        for (auto& windowReference : childrenOf(application, walk.deadline())) {
            if (walk.exhausted()) return std::nullopt;
            const AtspiElement window(bus, std::move(windowReference));
            const auto states = window.states(walk.deadline());
            if (!states || !states->has(AtspiElementState::active)) continue;
            if (auto found = walk.below(window, *states, 0)) return found;
        }
    }
    return std::nullopt;
}

}  // namespace quorlane
