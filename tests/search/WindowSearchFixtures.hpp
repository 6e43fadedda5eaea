/*
 * Builds repeatable test values for the window index: times, rectangles, windows, tabs and whole
 * entries. A test usually makes a window first and hands it to the entry builder, which fills the
 * entry and then derives its content hash from the stored fields.
 */
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "search/WindowIndex.hpp"
#include "search/WindowIndexEntry.hpp"
#include "windows/WindowInfo.hpp"

namespace quorlane::test {

// Times count from a fixed base, so at(0) is the same instant in every run and at(-60) lies a
// minute before it.
inline WallTime at(double seconds) {
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(1.7e9 + seconds)));
}

inline Rect rect(double x, double y, double width, double height) {
    return Rect{{x, y}, {width, height}};
}

inline WindowInfo window(std::uint32_t id, std::string app = "App", std::optional<std::string> title = std::nullopt,
                         Rect frame = {{0, 0}, {800, 600}}) {
    WindowInfo w;
    w.windowID = id;
    w.pid = static_cast<std::int32_t>(100 + id);
    // Reads app before the next line moves it away; in the other order the name could be lost from
    // the bundle ID.
    w.bundleID = "org.example." + app;
    w.appName = std::move(app);
    w.title = std::move(title);
    w.frame = frame;
    w.isOnScreen = true;
    return w;
}

// An entry whose hash matches its own contents, as the runtime builds them.
inline WindowIndexEntry entry(const WindowInfo& ref, std::string vurText = "",
                              std::optional<std::string> description = std::nullopt, std::vector<TabInfo> tabs = {},
                              WallTime lastSeen = at(0)) {
    WindowIndexEntry e;
    e.ref = ref;
    e.vurText = std::move(vurText);
    e.description = std::move(description);
    e.tabs = std::move(tabs);
    e.lastSeen = lastSeen;
    // Has to come last, and reads the members because the parameters have been moved from.
    e.contentHash = WindowIndex::contentHash(e.ref, e.vurText, e.description, e.tabs);
    return e;
}

inline TabInfo tab(std::uint32_t windowID, std::int64_t index, std::string title, bool selected = false) {
    return TabInfo{windowID, index, std::move(title), selected};
}

}  // namespace quorlane::test
