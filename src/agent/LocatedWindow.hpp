#pragma once

#include <string>

#include "windows/WindowInfo.hpp"

namespace quorlane {

// One candidate window for a task, with the locator's score and excerpt.
struct LocatedWindow {
    WindowInfo window;
    double score = 0;
    std::string snippet;

    bool operator==(const LocatedWindow&) const = default;
};

}  // namespace quorlane
