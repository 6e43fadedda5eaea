#pragma once

#include <cstdint>
#include <string>

namespace quorlane {

// Tells, from a raw xcb event the toolkit's native event filter sees, whether another client asks
// this process for the data it put on the CLIPBOARD (requests for TARGETS, TIMESTAMP and the like
// deliver nothing and do not count). The atoms are looked up once, when it is made.
class X11SelectionRequests {
public:
    explicit X11SelectionRequests(const std::string& displayName = {});

    bool valid() const { return clipboard_ != 0; }
    bool isClipboardDataRequest(const void* xcbEvent) const;

private:
    std::uint32_t clipboard_ = 0;
    std::uint32_t targets_ = 0;
    std::uint32_t timestamp_ = 0;
    std::uint32_t saveTargets_ = 0;
    std::uint32_t remove_ = 0;
};

}  // namespace quorlane
