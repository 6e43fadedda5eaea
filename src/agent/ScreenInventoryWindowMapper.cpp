/*
 * Turns a front-to-back list of windows into numbered inventory items for one display. After the
 * basic filters in items(), uniqueVisibleWindows() collapses near-identical frames of one
 * application and visibleEnoughWindows() drops windows hidden by those ahead of them. Both read
 * list order as stacking order, so the sort that fixes the numbering has to come after them. The
 * visible share comes from visibleArea(), which cuts a rectangle into pieces with subtract().
 */
#include "agent/ScreenInventoryWindowMapper.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "agent/ScreenInventorySnapshot.hpp"
#include "base/Text.hpp"

namespace quorlane::ScreenInventoryWindowMapper {

namespace {

constexpr double minimumWindowWidth = 40;
constexpr double minimumWindowHeight = 30;
// Shared area divided by combined area. Frames of 1000x1000 and 1000x990 at the same origin give
// 0.99 and count as duplicates; 1000x970 gives 0.97 and does not.
constexpr double duplicateOverlap = 0.98;
constexpr double minimumVisibleShare = 0.08;
constexpr double levelTolerance = 1;

// The common part of two rectangles, standardised; none when they do not meet.
std::optional<Rect> windowIntersection(const Rect& a, const Rect& b) {
    if (ScreenInventorySnapshot::isNull(a) || ScreenInventorySnapshot::isNull(b)) return std::nullopt;
    const double x0 = std::max(a.minX(), b.minX());
    const double y0 = std::max(a.minY(), b.minY());
    const double x1 = std::min(a.maxX(), b.maxX());
    const double y1 = std::min(a.maxY(), b.maxY());
    // Rectangles that only touch still give a result, with zero width or height, so callers that
    // need a real overlap also test the size.
    if (!(x0 <= x1) || !(y0 <= y1)) return std::nullopt;
    return Rect{{x0, y0}, {x1 - x0, y1 - y0}};
}

double windowArea(const Rect& r) { return r.size.width * r.size.height; }

bool sameApplication(const WindowInfo& a, const WindowInfo& b) { return a.pid == b.pid || a.bundleID == b.bundleID; }

bool nearlySameArea(const Rect& a, const Rect& b) {
    const auto common = windowIntersection(a, b);
    if (!common || !(common->size.width > 0) || !(common->size.height > 0)) return false;
    const double unionArea = windowArea(a.standardized()) + windowArea(b.standardized()) - windowArea(*common);
    return unionArea > 0 && windowArea(*common) / unionArea >= duplicateOverlap;
}

std::vector<WindowInfo> uniqueVisibleWindows(const std::vector<WindowInfo>& windows) {
    std::vector<WindowInfo> kept;
    for (const auto& w : windows) {
        const bool duplicate = std::any_of(kept.begin(), kept.end(), [&](const WindowInfo& k) {
            return sameApplication(k, w) && nearlySameArea(k.frame, w.frame);
        });
        // The first of a group of duplicates survives, which is the front-most one.
        if (!duplicate) kept.push_back(w);
    }
    return kept;
}

std::vector<WindowInfo> visibleEnoughWindows(const std::vector<WindowInfo>& windows, const Rect& displayBounds) {
    std::vector<WindowInfo> kept;
    std::vector<Rect> covering;
    for (const auto& w : windows) {
        const auto vis = windowIntersection(w.frame, displayBounds);
        if (!vis) continue;
        const double area = windowArea(*vis);
        if (!(area > 0)) continue;
        // The share is taken of the part on this display, not of the whole frame. If that part is
        // 100x100 and only a 100x5 strip is uncovered, 0.05 is below the minimum and the window
        // drops.
        if (visibleArea(*vis, covering) / area >= minimumVisibleShare) kept.push_back(w);
        // Added after the test so that a window does not hide itself, and added even when it was
        // dropped, because it still hides what lies behind it.
        covering.push_back(*vis);
    }
    return kept;
}

std::string cleanedLabelPart(const std::optional<std::string>& text) {
    if (!text) return {};
    std::string out = Text::trimWhitespaceAndNewlines(*text);
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

}  // namespace

std::vector<Rect> subtract(const Rect& cover, const Rect& rect) {
    const Rect r = rect.standardized();
    const auto i = windowIntersection(r, cover);
    if (!i || !(i->size.width > 0) || !(i->size.height > 0)) return {r};
    std::vector<Rect> pieces;
    auto add = [&](Rect piece) {
        if (piece.size.width > 0 && piece.size.height > 0) pieces.push_back(piece);
    };
    // The strips above and below take the full width, those at the sides only the height of the
    // overlap, so no corner is counted twice. A 100x100 rectangle with a 50x50 cover in its middle
    // leaves 2500, 2500, 1250 and 1250, which is 10000 less the hidden 2500.
    if (i->minY() > r.minY()) add({{r.minX(), r.minY()}, {r.size.width, i->minY() - r.minY()}});
    if (i->maxY() < r.maxY()) add({{r.minX(), i->maxY()}, {r.size.width, r.maxY() - i->maxY()}});
    if (i->minX() > r.minX()) add({{r.minX(), i->minY()}, {i->minX() - r.minX(), i->size.height}});
    if (i->maxX() < r.maxX()) add({{i->maxX(), i->minY()}, {r.maxX() - i->maxX(), i->size.height}});
    return pieces;
}

double visibleArea(const Rect& rect, const std::vector<Rect>& covering) {
    std::vector<Rect> pieces{rect.standardized()};
    // Each cover cuts only what the earlier ones left, so overlapping covers are not subtracted
    // twice: on 100x100, covers over the left 50 and the left 60 leave 4000.
    for (const auto& cover : covering) {
        std::vector<Rect> next;
        for (const auto& piece : pieces) {
            auto rest = subtract(cover, piece);
            next.insert(next.end(), rest.begin(), rest.end());
        }
        pieces = std::move(next);
        if (pieces.empty()) return 0;
    }
    double area = 0;
    for (const auto& piece : pieces) area += windowArea(piece);
    return area;
}

std::string label(const WindowInfo& window) {
    const std::string app = cleanedLabelPart(window.appName);
    const std::string title = cleanedLabelPart(window.title);
    if (app.empty() && title.empty()) return "Window";
    if (app.empty()) return "Window: " + title;
    if (title.empty()) return "Window: " + app;
    return "Window: " + app + " - " + title;
}

Rect normalized(const Rect& rect, const Rect& bounds) {
    if (!(bounds.size.width > 0) || !(bounds.size.height > 0)) return Rect{};
    const auto held = [](double v) { return std::clamp(v, 0.0, 1000.0); };
    // The edges are clamped before the size is derived, which cuts off whatever lies outside. In
    // bounds 2000 wide from 0, a rectangle from -100 to 500 gives -50 and 250, held to 0 and 250.
    const double x0 = held((rect.minX() - bounds.minX()) / bounds.size.width * 1000);
    const double x1 = held((rect.maxX() - bounds.minX()) / bounds.size.width * 1000);
    const double y0 = held((rect.minY() - bounds.minY()) / bounds.size.height * 1000);
    const double y1 = held((rect.maxY() - bounds.minY()) / bounds.size.height * 1000);
    return Rect{{x0, y0}, {std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)}};
}

std::vector<ScreenInventoryItem> items(const std::vector<WindowInfo>& windows, const Rect& displayBounds,
                                       const std::set<std::int32_t>& excludedPIDs,
                                       const std::set<std::string>& sensitiveDenylist) {
    if (!(displayBounds.size.width > 0) || !(displayBounds.size.height > 0)) return {};
    std::vector<WindowInfo> candidates;
    for (const auto& w : windows) {
        if (!w.isOnScreen || w.isMinimized) continue;
        if (excludedPIDs.count(w.pid)) continue;
        if (w.bundleID && !sensitiveDenylist.empty() && sensitiveDenylist.count(*w.bundleID)) continue;
        const Rect frame = w.frame.standardized();
        if (!(frame.size.width >= minimumWindowWidth) || !(frame.size.height >= minimumWindowHeight)) continue;
        if (!windowIntersection(w.frame, displayBounds)) continue;
        candidates.push_back(w);
    }
    auto kept = visibleEnoughWindows(uniqueVisibleWindows(candidates), displayBounds);
    std::stable_sort(kept.begin(), kept.end(), [](const WindowInfo& a, const WindowInfo& b) {
        if (std::abs(a.frame.minY() - b.frame.minY()) > levelTolerance) return a.frame.minY() < b.frame.minY();
        if (std::abs(a.frame.minX() - b.frame.minX()) > levelTolerance) return a.frame.minX() < b.frame.minX();
        return a.windowID < b.windowID;
    });

    std::vector<ScreenInventoryItem> out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // This has a value for every kept window, since visibleEnoughWindows() passes only those
        // with a positive area inside the same bounds.
        const Rect vis = *windowIntersection(kept[i].frame, displayBounds);
        ScreenInventoryItem item;
        item.id = "window-" + std::to_string(i + 1);
        item.label = label(kept[i]);
        item.boxNorm1000 = normalized(vis, displayBounds);
        // Relative to the display's corner: on a display starting at x 1920, a window at 2020 gets
        // 100. No scale factor is applied here.
        item.boxPixels = Rect{{vis.origin.x - displayBounds.origin.x, vis.origin.y - displayBounds.origin.y}, vis.size};
        item.desktopBox = vis;
        // The centre of the on-display part, not of the frame, so it stays on the display when the
        // window hangs over an edge.
        item.desktopPoint = Point{vis.origin.x + vis.size.width / 2, vis.origin.y + vis.size.height / 2};
        item.sourceTaskID = "windows";
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace quorlane::ScreenInventoryWindowMapper
