#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quorlane {

class X11Connection;

// Tells, from a raw xcb event the toolkit's native event filter sees, whether another client asks
// this process for the data it put on the CLIPBOARD or PRIMARY (requests for TARGETS, TIMESTAMP
// and the like deliver nothing and do not count), and which client asks: every window a client
// makes carries the client's resource-id base, so a requestor is matched to the client of the
// window that was active when the text was staged. The atoms are looked up once, when it is made.
class X11SelectionRequests {
public:
    explicit X11SelectionRequests(const std::string& displayName = {});
    ~X11SelectionRequests();
    X11SelectionRequests(const X11SelectionRequests&) = delete;
    X11SelectionRequests& operator=(const X11SelectionRequests&) = delete;

    bool valid() const { return clipboard_ != 0; }
    bool isClipboardDataRequest(const void* xcbEvent) const;
    bool isPrimaryDataRequest(const void* xcbEvent) const;
    // The client resource-id base of a selection request's requestor window.
    std::optional<std::uint32_t> requestorClient(const void* xcbEvent) const;
    // The client resource-id base of the active window; none when no window is active. One round trip.
    std::optional<std::uint32_t> activeClient();

private:
    bool isDataRequest(const void* xcbEvent, std::uint32_t selection) const;

    std::unique_ptr<X11Connection> connection_;
    std::uint32_t clientMask_ = 0;
    std::uint32_t clipboard_ = 0;
    std::uint32_t primary_ = 1;  // XA_PRIMARY
    std::uint32_t targets_ = 0;
    std::uint32_t timestamp_ = 0;
    std::uint32_t saveTargets_ = 0;
    std::uint32_t remove_ = 0;
};

}  // namespace quorlane
