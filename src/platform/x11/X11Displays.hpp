#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "geometry/Rect.hpp"
#include "geometry/ScreenSnapshot.hpp"
#include "geometry/Size.hpp"

namespace quorlane {

// The displays of an X server: the XRandR monitors (the primary first), each with its refresh
// rate from the timings of the mode its CRTC shows and the part of it that panels leave free.
namespace X11Displays {

// Space a panel or dock reserves along the root window's edges (_NET_WM_STRUT_PARTIAL): a
// thickness per edge and the stretch of that edge it covers (inclusive, root coordinates).
struct Strut {
    double left = 0, right = 0, top = 0, bottom = 0;
    double leftStartY = 0, leftEndY = 0, rightStartY = 0, rightEndY = 0;
    double topStartX = 0, topEndX = 0, bottomStartX = 0, bottomEndX = 0;

    // From the twelve values of _NET_WM_STRUT_PARTIAL; none with fewer.
    static std::optional<Strut> fromPartial(std::span<const long> values);
    // From the four values of the older _NET_WM_STRUT, which cover whole edges.
    static std::optional<Strut> fromFull(std::span<const long> values, Size rootSize);
};

// The monitor less every band a strut reserves over it.
Rect usableFrame(const Rect& monitor, Size rootSize, const std::vector<Strut>& struts);

// Frames per second of a mode from its timings; none when they are missing (a virtual screen).
std::optional<int> refreshRate(unsigned long dotClock, unsigned hTotal, unsigned vTotal, bool doubleScan,
                               bool interlaced);

// The displays now; one 60 Hz display the size of the root window when XRandR offers no
// monitors, none without an X server. An unknown rate counts as 60 Hz.
ScreenSnapshot readSnapshot(const std::string& displayName = {});

}  // namespace X11Displays

}  // namespace quorlane
