#include "platform/accessibility/AtspiFocusSearch.hpp"

#include <utility>
#include <vector>

#include "platform/accessibility/AtspiThread.hpp"

namespace quorlane {

namespace {

constexpr int focusSearchNodeLimit = 4000;
constexpr int focusSearchDepthLimit = 64;

struct FocusErrorSlot {
    GError* error = nullptr;
    ~FocusErrorSlot() {
        if (error != nullptr) g_error_free(error);
    }
    bool failed() const { return error != nullptr; }
};

struct FocusStates {
    bool focused = false;
    bool showing = false;
    bool active = false;
};

FocusStates focusStatesOf(AtspiAccessible* accessible) {
    AtspiStateSet* set = atspi_accessible_get_state_set(accessible);
    if (set == nullptr) return {};
    const FocusStates states{static_cast<bool>(atspi_state_set_contains(set, ATSPI_STATE_FOCUSED)),
                             static_cast<bool>(atspi_state_set_contains(set, ATSPI_STATE_SHOWING)),
                             static_cast<bool>(atspi_state_set_contains(set, ATSPI_STATE_ACTIVE))};
    g_object_unref(set);
    return states;
}

class FocusWalk {
public:
    FocusWalk(std::chrono::steady_clock::time_point deadline, const std::function<bool(AtspiAccessible*)>& accepts)
        : deadline_(deadline), accepts_(accepts) {}

    bool exhausted() const { return visited_ > focusSearchNodeLimit || std::chrono::steady_clock::now() > deadline_; }

    // The accepted focused element at or below `node`, whose states are `states`.
    AtspiAccessiblePtr below(AtspiAccessible* node, const FocusStates& states, int depth) {
        if (states.focused && accepts_(node)) return AtspiAccessiblePtr(static_cast<AtspiAccessible*>(g_object_ref(node)));
        if (depth >= focusSearchDepthLimit) return nullptr;
        FocusErrorSlot error;
        const gint count = atspi_accessible_get_child_count(node, &error.error);
        if (error.failed()) return nullptr;
        std::vector<std::pair<AtspiAccessiblePtr, FocusStates>> hidden;
        for (gint i = 0; i < count; ++i) {
            ++visited_;
            if (exhausted()) return nullptr;
            FocusErrorSlot childError;
            AtspiAccessiblePtr child(atspi_accessible_get_child_at_index(node, i, &childError.error));
            if (!child) continue;
            const FocusStates childStates = focusStatesOf(child.get());
            if (!childStates.showing && !childStates.focused) {
                hidden.emplace_back(std::move(child), childStates);
                continue;
            }
            if (auto found = below(child.get(), childStates, depth + 1)) return found;
        }
        for (auto& [child, childStates] : hidden)
            if (auto found = below(child.get(), childStates, depth + 1)) return found;
        return nullptr;
    }

private:
    std::chrono::steady_clock::time_point deadline_;
    const std::function<bool(AtspiAccessible*)>& accepts_;
    int visited_ = 0;
};

}  // namespace

AtspiAccessiblePtr findAtspiFocus(std::optional<std::int32_t> processID, std::chrono::milliseconds timeLimit,
                                  const std::function<bool(AtspiAccessible*)>& accepts) {
    AtspiAccessiblePtr desktop(atspi_get_desktop(0));
    if (!desktop) return nullptr;
    FocusWalk walk(std::chrono::steady_clock::now() + timeLimit, accepts);
    FocusErrorSlot error;
    const gint applications = atspi_accessible_get_child_count(desktop.get(), &error.error);
    for (gint a = 0; a < applications && !walk.exhausted(); ++a) {
        FocusErrorSlot appError;
        AtspiAccessiblePtr application(atspi_accessible_get_child_at_index(desktop.get(), a, &appError.error));
        if (!application) continue;
        if (processID) {
            FocusErrorSlot pidError;
            if (static_cast<std::int32_t>(atspi_accessible_get_process_id(application.get(), &pidError.error)) !=
                *processID)
                continue;
        }
        FocusErrorSlot countError;
        const gint windows = atspi_accessible_get_child_count(application.get(), &countError.error);
        for (gint w = 0; w < windows && !walk.exhausted(); ++w) {
            FocusErrorSlot windowError;
            AtspiAccessiblePtr window(atspi_accessible_get_child_at_index(application.get(), w, &windowError.error));
            if (!window) continue;
            const FocusStates states = focusStatesOf(window.get());
            if (!states.active) continue;
            if (auto found = walk.below(window.get(), states, 0)) return found;
        }
    }
    return nullptr;
}

}  // namespace quorlane
