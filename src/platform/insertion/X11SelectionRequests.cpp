#include "platform/insertion/X11SelectionRequests.hpp"

#include <xcb/xproto.h>

#include "platform/x11/X11Connection.hpp"

namespace quorlane {

X11SelectionRequests::X11SelectionRequests(const std::string& displayName) {
    auto connection = X11Connection::open(displayName);
    if (!connection) return;
    clipboard_ = static_cast<std::uint32_t>(connection->atom("CLIPBOARD"));
    targets_ = static_cast<std::uint32_t>(connection->atom("TARGETS"));
    timestamp_ = static_cast<std::uint32_t>(connection->atom("TIMESTAMP"));
    saveTargets_ = static_cast<std::uint32_t>(connection->atom("SAVE_TARGETS"));
    remove_ = static_cast<std::uint32_t>(connection->atom("DELETE"));
}

bool X11SelectionRequests::isClipboardDataRequest(const void* xcbEvent) const {
    if (xcbEvent == nullptr || clipboard_ == 0) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(xcbEvent);
    if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST) return false;
    const auto* request = static_cast<const xcb_selection_request_event_t*>(xcbEvent);
    if (request->selection != clipboard_) return false;
    const auto target = request->target;
    // MULTIPLE carries real targets inside, so it counts.
    return target != targets_ && target != timestamp_ && target != saveTargets_ &&
           target != remove_;
}

}  // namespace quorlane
