#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorlane {

// An application with a window on the desktop, by its Linux identity (desktop-entry id or
// WM_CLASS) and its name.
struct RunningApplication {
    std::string name;
    std::string bundleID;
    bool operator==(const RunningApplication&) const = default;
};

namespace RunningApplications {

// What the deny-list menu offers: the running applications not denied yet, one per identity
// (the first seen), sorted by name without regard to case (equal names keep their order).
std::vector<RunningApplication> addable(const std::vector<RunningApplication>& running,
                                        const std::vector<std::string>& denied);
// The name shown for a listed identity: a running application's name, else the identity.
std::string nameFor(std::string_view bundleID, const std::vector<RunningApplication>& running);

}  // namespace RunningApplications

}  // namespace quorlane
