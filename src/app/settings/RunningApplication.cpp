/*
 * Prepares application lists for the deny-list menu and finds display names for identities. The
 * filter runs in one pass and the sort works on precomputed keys, so each name is case-folded
 * once, not at every comparison.
 */
#include "app/settings/RunningApplication.hpp"

#include <algorithm>
#include <set>

#include "base/Text.hpp"

namespace quorlane::RunningApplications {

std::vector<RunningApplication> addable(const std::vector<RunningApplication>& running,
                                        const std::vector<std::string>& denied) {
    const std::set<std::string, std::less<>> deniedSet(denied.begin(), denied.end());
    std::set<std::string, std::less<>> seen;
    std::vector<std::pair<std::string, RunningApplication>> keyed;
    for (const auto& app : running) {
        // The order matters: insert() both tests and records the identity, so it runs last, for
        // entries that passed the other tests.
        if (app.bundleID.empty() || deniedSet.contains(app.bundleID) || !seen.insert(app.bundleID).second) continue;
        RunningApplication entry{app.name.empty() ? app.bundleID : app.name, app.bundleID};
        // std::move is only a cast here; the entry is moved inside emplace_back, after the key was
        // made from its name.
        keyed.emplace_back(Text::caseFolded(entry.name), std::move(entry));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<RunningApplication> out;
    for (auto& [key, app] : keyed) out.push_back(std::move(app));
    return out;
}

std::string nameFor(std::string_view bundleID, const std::vector<RunningApplication>& running) {
    for (const auto& app : running)
        if (app.bundleID == bundleID && !app.name.empty()) return app.name;
    return std::string(bundleID);
}

}  // namespace quorlane::RunningApplications
