/*
 * Writes the first items of a snapshot as numbered prompt lines between a heading and a closing
 * instruction, numbering them by position plus one just as the snapshot's item() does.
 */
#include "agent/ScreenInventoryPromptContext.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/Clamp.hpp"

namespace quorlane::ScreenInventoryPromptContext {

std::string point(Point p) { return fmt::format("({}, {})", clampedWholeNumber(p.x), clampedWholeNumber(p.y)); }

std::string format(const ScreenInventorySnapshot& snapshot, std::int64_t maxItems) {
    // The sign is tested before the cast, because -1 as unsigned would become a huge limit.
    const std::size_t taken =
        maxItems <= 0 ? 0 : std::min<std::size_t>(snapshot.items.size(), static_cast<std::uint64_t>(maxItems));
    if (taken == 0) return {};
    std::string out = "Visible numbered screen items from the latest inventory:\n";
    for (std::size_t i = 0; i < taken; ++i) {
        if (i > 0) out += '\n';
        out += fmt::format("{}. {} at {}", i + 1, snapshot.items[i].label, point(snapshot.items[i].desktopPoint));
    }
    // With 12 items and a limit of 10 this adds "... 2 more item(s)".
    if (taken < snapshot.items.size()) out += fmt::format("\n... {} more item(s)", snapshot.items.size() - taken);
    out += "\n\nIf the user's goal refers to one of these numbers, use the listed item center as the target.";
    return out;
}

}  // namespace quorlane::ScreenInventoryPromptContext
