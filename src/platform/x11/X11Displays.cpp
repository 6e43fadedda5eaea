/*
 * Builds a snapshot of the monitors with their full frame, usable frame and refresh rate, primary
 * monitor first. readSnapshot() opens a connection for the one call, reads the space that panels
 * reserve, then walks the RandR monitors. Usable frames come from the struts of the listed
 * clients, or from the work area when there is no client list. Strut parsing, usableFrame() and
 * refreshRate() need no server and work on plain numbers in root coordinates.
 */
#include "platform/x11/X11Displays.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/Log.hpp"

#include "platform/x11/X11Connection.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

namespace quorlane::X11Displays {

namespace {

// Half-open ranges, so ranges that merely touch do not overlap: 0 to 1920 and 1920 to 3840 give
// false, which keeps a panel from trimming the monitor next to it.
bool overlaps(double aStart, double aEnd, double bStart, double bEnd) { return aStart < bEnd && bStart < aEnd; }

// Follows the output to its CRTC, the CRTC to its mode id, and that id to the timings in the
// resources. An output that is switched off has CRTC 0 and gives none.
std::optional<int> crtcRate(::Display* display, XRRScreenResources* resources, RROutput output) {
    XRROutputInfo* info = XRRGetOutputInfo(display, resources, output);
    if (!info) return std::nullopt;
    const RRCrtc crtc = info->crtc;
    XRRFreeOutputInfo(info);
    if (crtc == 0) return std::nullopt;
    XRRCrtcInfo* crtcInfo = XRRGetCrtcInfo(display, resources, crtc);
    if (!crtcInfo) return std::nullopt;
    const RRMode mode = crtcInfo->mode;
    XRRFreeCrtcInfo(crtcInfo);
    for (int i = 0; i < resources->nmode; ++i) {
        const XRRModeInfo& m = resources->modes[i];
        if (m.id != mode) continue;
        return refreshRate(m.dotClock, m.hTotal, m.vTotal, (m.modeFlags & RR_DoubleScan) != 0,
                           (m.modeFlags & RR_Interlace) != 0);
    }
    return std::nullopt;
}

std::vector<Strut> readStruts(X11Connection& c, Size rootSize) {
    std::vector<Strut> struts;
    const auto clients = c.windows(c.root(), "_NET_CLIENT_LIST");
    if (!clients) return struts;
    for (const ::Window client : *clients) {
        if (auto partial = c.longs(client, "_NET_WM_STRUT_PARTIAL", XA_CARDINAL)) {
            if (auto strut = Strut::fromPartial(*partial)) {
                struts.push_back(*strut);
                // Skips the older property, so that a client setting both is counted once; a
                // partial strut that is too short still falls through to it.
                continue;
            }
        }
        if (auto full = c.longs(client, "_NET_WM_STRUT", XA_CARDINAL))
            if (auto strut = Strut::fromFull(*full, rootSize)) struts.push_back(*strut);
    }
    return struts;
}

// The current desktop's _NET_WORKAREA, for window managers that keep no client list.
std::optional<Rect> workArea(X11Connection& c) {
    const auto areas = c.longs(c.root(), "_NET_WORKAREA", XA_CARDINAL);
    if (!areas || areas->size() < 4) return std::nullopt;
    const long desktop = std::max(0L, c.cardinal(c.root(), "_NET_CURRENT_DESKTOP").value_or(0));
    // Four values per desktop: desktop 2 starts at index 8 and needs at least 12 values. When the
    // list is shorter, the first desktop's area is used.
    const std::size_t at = static_cast<std::size_t>(desktop) * 4;
    const std::size_t first = at + 4 <= areas->size() ? at : 0;
    return Rect{{double((*areas)[first]), double((*areas)[first + 1])},
                {double((*areas)[first + 2]), double((*areas)[first + 3])}};
}

Rect intersection(const Rect& a, const Rect& b) {
    const double minX = std::max(a.minX(), b.minX());
    const double minY = std::max(a.minY(), b.minY());
    const double maxX = std::min(a.maxX(), b.maxX());
    const double maxY = std::min(a.maxY(), b.maxY());
    // Without any overlap the first rectangle wins, so callers pass the monitor first and it keeps
    // its full frame.
    if (maxX <= minX || maxY <= minY) return a;
    return Rect{{minX, minY}, {maxX - minX, maxY - minY}};
}

}  // namespace

// The first four values are the thicknesses at left, right, top and bottom, followed by a start
// and end along each edge. Negative values become 0, and a thickness of 0 reserves nothing.
std::optional<Strut> Strut::fromPartial(std::span<const long> v) {
    if (v.size() < 12) return std::nullopt;
    const auto d = [&](std::size_t i) { return double(std::max(0L, v[i])); };
    return Strut{d(0), d(1), d(2), d(3), d(4), d(5), d(6), d(7), d(8), d(9), d(10), d(11)};
}

// This form has no start or end, so each band spans its whole edge. The ends are inclusive: a root
// of 1920 x 1080 gives 0 to 1919 and 0 to 1079.
std::optional<Strut> Strut::fromFull(std::span<const long> v, Size rootSize) {
    if (v.size() < 4) return std::nullopt;
    const auto d = [&](std::size_t i) { return double(std::max(0L, v[i])); };
    const double lastX = std::max(0.0, rootSize.width - 1);
    const double lastY = std::max(0.0, rootSize.height - 1);
    return Strut{d(0), d(1), d(2), d(3), 0, lastY, 0, lastY, 0, lastX, 0, lastX};
}

// Struts are measured from the edges of the root, not of the monitor. With two 1920 x 1080
// monitors side by side, a right strut of 40 covers x 3800 to 3840: the right monitor ends at 3800
// and the left one is unchanged. Of several panels on one edge the deepest counts, not their sum.
Rect usableFrame(const Rect& monitor, Size rootSize, const std::vector<Strut>& struts) {
    double minX = monitor.minX();
    double minY = monitor.minY();
    double maxX = monitor.maxX();
    double maxY = monitor.maxY();
    for (const auto& s : struts) {
        // Each band as a half-open range across its edge and the inclusive stretch along it.
        if (s.left > 0 && overlaps(0, s.left, monitor.minX(), monitor.maxX()) &&
            overlaps(s.leftStartY, s.leftEndY + 1, monitor.minY(), monitor.maxY()))
            minX = std::max(minX, s.left);
        if (s.right > 0 && overlaps(rootSize.width - s.right, rootSize.width, monitor.minX(), monitor.maxX()) &&
            overlaps(s.rightStartY, s.rightEndY + 1, monitor.minY(), monitor.maxY()))
            maxX = std::min(maxX, rootSize.width - s.right);
        if (s.top > 0 && overlaps(0, s.top, monitor.minY(), monitor.maxY()) &&
            overlaps(s.topStartX, s.topEndX + 1, monitor.minX(), monitor.maxX()))
            minY = std::max(minY, s.top);
        if (s.bottom > 0 && overlaps(rootSize.height - s.bottom, rootSize.height, monitor.minY(), monitor.maxY()) &&
            overlaps(s.bottomStartX, s.bottomEndX + 1, monitor.minX(), monitor.maxX()))
            maxY = std::min(maxY, rootSize.height - s.bottom);
    }
    // Panels that would leave nothing are ignored rather than leaving no room at all.
    if (maxX <= minX || maxY <= minY) return monitor;
    return Rect{{minX, minY}, {maxX - minX, maxY - minY}};
}

std::optional<int> refreshRate(unsigned long dotClock, unsigned hTotal, unsigned vTotal, bool doubleScan,
                               bool interlaced) {
    // A double, so that halving an odd line count keeps the half: 1125 interlaced lines become
    // 562.5.
    double lines = vTotal;
    if (doubleScan) lines *= 2;
    if (interlaced) lines /= 2;
    if (dotClock == 0 || hTotal == 0 || lines <= 0) return std::nullopt;
    // Pixels per second divided by pixels per frame: 148500000 / (2200 * 1125) = 60.
    const double rate = double(dotClock) / (double(hTotal) * lines);
    if (!std::isfinite(rate) || rate < 1) return std::nullopt;
    return static_cast<int>(std::lround(rate));
}

ScreenSnapshot readSnapshot(const std::string& displayName) {
    auto connection = X11Connection::open(displayName);
    if (!connection) return {};
    X11Connection& c = *connection;
    ::Display* display = c.display();
    const Size rootSize{double(DisplayWidth(display, DefaultScreen(display))),
                        double(DisplayHeight(display, DefaultScreen(display)))};
    const auto clientList = c.windows(c.root(), "_NET_CLIENT_LIST");
    const std::vector<Strut> struts = readStruts(c, rootSize);
    // An empty client list still counts as a list and simply yields no struts; only a missing one
    // selects the work area. If that is missing too, monitors stay whole.
    const auto area = clientList ? std::nullopt : workArea(c);
    const auto usable = [&](const Rect& monitor) {
        return area ? intersection(monitor, *area) : usableFrame(monitor, rootSize, struts);
    };

    struct Found {
        bool primary;
        DisplayGeometry display;
    };
    std::vector<Found> found;
    int eventBase = 0;
    int errorBase = 0;
    if (XRRQueryExtension(display, &eventBase, &errorBase)) {
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, c.root());
        int count = 0;
        // True asks for active monitors only.
        XRRMonitorInfo* monitors = XRRGetMonitors(display, c.root(), True, &count);
        for (int i = 0; monitors && i < count; ++i) {
            const XRRMonitorInfo& m = monitors[i];
            if (m.width <= 0 || m.height <= 0) continue;
            std::optional<int> rate;
            // The first output with a known rate decides for a monitor made of several.
            for (int o = 0; resources && !rate && o < m.noutput; ++o) rate = crtcRate(display, resources, m.outputs[o]);
            const Rect frame{{double(m.x), double(m.y)}, {double(m.width), double(m.height)}};
            // The name is an atom, which stays the same while the server runs; the index only
            // stands in for a missing name.
            const auto id = m.name != 0 ? static_cast<std::uint32_t>(m.name) : static_cast<std::uint32_t>(i);
            found.push_back({m.primary != 0, DisplayGeometry(id, frame, usable(frame), rate.value_or(60))});
        }
        if (monitors) XRRFreeMonitors(monitors);
        if (resources) XRRFreeScreenResources(resources);
    }
    ScreenSnapshot snapshot;
    // Without RandR or any usable monitor, the whole root becomes one display, so a reachable
    // server yields at least one.
    if (found.empty()) {
        const Rect frame{{0, 0}, rootSize};
        snapshot.displays.emplace_back(0, frame, usable(frame), 60);
        return snapshot;
    }
    // Stable, so the monitors behind the primary one keep the server's order.
    std::stable_partition(found.begin(), found.end(), [](const Found& f) { return f.primary; });
    for (auto& f : found) snapshot.displays.push_back(f.display);
    return snapshot;
}

}  // namespace quorlane::X11Displays
