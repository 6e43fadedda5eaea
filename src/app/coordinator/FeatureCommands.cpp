/*
 * Carries commands to the window search, dictation and agent runtimes. The runtime is looked up
 * again on each call, so a feature that has stopped or started since the last command is noticed.
 * Refused requests call their completion before the method returns, while accepted ones hand it to
 * the runtime. For agent goals a number is stored while one runs, which both blocks a second goal
 * and tells a late result from a current one.
 */
#include "app/coordinator/FeatureCommands.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "app/coordinator/AppCoordinator.hpp"
#include "appmodel/AgentControlling.hpp"
#include "appmodel/WindowSearchControlling.hpp"
#include "base/Log.hpp"
#include "base/Text.hpp"

namespace quorlane {

namespace {

// Sorted by name so the text doesn't depend on the order of the set: "b" and "a" joined with ", "
// give "a, b".
std::string joinedNames(const PermissionSet& permissions, std::string_view separator) {
    std::vector<std::string> names;
    for (auto permission : permissions) names.emplace_back(enumName(permission));
    std::ranges::sort(names);
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out += separator;
        out += name;
    }
    return out;
}

}  // namespace

// The first obstacle found is the one reported, so a disabled search is never described as waiting
// for a permission.
std::optional<std::string> FeatureCommands::windowSearchUnavailableReason() const {
    const auto& features = coordinator_.featureHost_;
    if (!features.registeredFeatures().contains(FeatureID::windowSearch))
        return "Window search is not included in this build.";
    if (!coordinator_.machine_.configuration().windowSearch.enabled) return "Window search is disabled in Settings.";
    if (const auto missing = features.missingPermissions(FeatureID::windowSearch); !missing.empty())
        return "Window search is waiting for permission: " + joinedNames(missing, ", ") + ".";
    if (coordinator_.windowSearchRuntime()) return std::nullopt;
    return "Window search is enabled but the runtime is not running yet.";
}

PermissionSet FeatureCommands::windowSearchMissingPermissions() const {
    const auto& features = coordinator_.featureHost_;
    // An empty result therefore doesn't mean that search can run; it is also the answer when the
    // feature is unregistered or disabled.
    if (!features.registeredFeatures().contains(FeatureID::windowSearch) ||
        !coordinator_.machine_.configuration().windowSearch.enabled)
        return {};
    return features.missingPermissions(FeatureID::windowSearch);
}

void FeatureCommands::runWindowSearch(std::string_view query, WindowSearchInput input,
                                      std::function<void(bool)> completion) {
    // Holds completion by reference and serves only the early exits. Once completion has been
    // moved into the runtime's callback below, finish must not be called.
    const auto finish = [&completion](bool acted) {
        if (completion) completion(acted);
    };
    std::string trimmed = Text::trimWhitespaceAndNewlines(query);
    if (trimmed.empty()) {
        Log::voiceCommands().info("window search ignored: empty query");
        finish(false);
        return;
    }
    auto runtime = coordinator_.windowSearchRuntime();
    if (!runtime) {
        Log::voiceCommands().error("window search unavailable: {}",
                                   windowSearchUnavailableReason().value_or("Window search runtime is unavailable."));
        finish(false);
        return;
    }
    runtime->searchAndAct(std::move(trimmed), input, [completion = std::move(completion)](bool acted) {
        Log::voiceCommands().info("window search completed: acted={} query=\"{}\"", acted, Log::privateValue);
        if (completion) completion(acted);
    });
}

void FeatureCommands::warmWindowSearch() {
    if (auto runtime = coordinator_.windowSearchRuntime()) runtime->warm();
}

void FeatureCommands::cancelWindowSearch() {
    if (auto runtime = coordinator_.windowSearchRuntime()) runtime->cancelInFlight();
}

void FeatureCommands::cancelDictation() {
    const auto& ownIdentity = coordinator_.services_.ownApplicationIdentity;
    // Without an identity of our own there is nothing to match a take against, so no take is
    // cancelled.
    if (!ownIdentity || ownIdentity->empty()) return;
    if (auto runtime = coordinator_.dictationRuntime()) runtime->cancelPracticeTake(*ownIdentity);
}

void FeatureCommands::runAgentGoal(std::string goal, std::function<void(std::vector<ActionResult>)> completion) {
    auto runtime = coordinator_.agentRuntime();
    if (!runtime) {
        if (completion) completion({ActionResult::blocked("agent feature not enabled / not permitted")});
        return;
    }
    // A second goal is refused, not queued, and the running one carries on.
    if (agentGoal_) {
        if (completion) completion({ActionResult::blocked("an agent goal is already running")});
        return;
    }
    // Numbers are not reused: if goal 1 is aborted and goal 2 started, a late result of goal 1
    // finds 2 stored and leaves it alone.
    const auto goalNumber = ++agentGoalCounter_;
    // Stored before run is called, so that a completion arriving during that call finds its number
    // and clears it.
    agentGoal_ = goalNumber;
    // A weak pointer keeps a running goal from holding the coordinator alive; the caller's
    // completion still runs if the coordinator is gone.
    std::weak_ptr<AppCoordinator> weak = coordinator_.weak_from_this();
    runtime->run(std::move(goal), [weak, goalNumber, completion = std::move(completion)](std::vector<ActionResult> results) {
        // An abort followed by a new goal must not lose the new goal's handle.
        if (auto self = weak.lock(); self && self->featureCommands_.agentGoal_ == goalNumber)
            self->featureCommands_.agentGoal_.reset();
        if (completion) completion(std::move(results));
    });
}

void FeatureCommands::abortAgent() {
    if (auto runtime = coordinator_.agentRuntime()) runtime->abort();
    // Cleared without waiting for the aborted run to report back, so a new goal is accepted at
    // once, and cleared even when no runtime is left to abort.
    agentGoal_.reset();
}

}  // namespace quorlane
