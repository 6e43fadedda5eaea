#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorlane {

// Where a take was spoken, as read at its press: the window that had the keyboard and, where the
// accessibility bus named it, its focused text object (a tab, a document). None: not known (a
// field of ours, nothing focused); the take then goes to the window with the keyboard when it comes.
struct SpokenWindow {
    std::optional<std::uint64_t> window;
    std::optional<std::string> textObject;

    bool operator==(const SpokenWindow&) const = default;
};

}  // namespace quorlane
