/*
 * Sorts raw xcb events into selection data requests and everything else, and reduces window ids to
 * the client that made them. The constructor gathers the atoms and the client mask; the event
 * checks then compare fields of the event with those stored numbers, without a round trip.
 * requestorClient and activeClient apply the same mask, so their results can be compared with each
 * other. When the display cannot be opened, atoms and mask stay zero and the queries answer false
 * or none.
 */
#include "platform/insertion/X11SelectionRequests.hpp"

#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include "platform/x11/X11Connection.hpp"

namespace quorlane {

X11SelectionRequests::X11SelectionRequests(const std::string& displayName) {
    connection_ = X11Connection::open(displayName);
    if (!connection_) return;
    clipboard_ = static_cast<std::uint32_t>(connection_->atom("CLIPBOARD"));
    targets_ = static_cast<std::uint32_t>(connection_->atom("TARGETS"));
    timestamp_ = static_cast<std::uint32_t>(connection_->atom("TIMESTAMP"));
    saveTargets_ = static_cast<std::uint32_t>(connection_->atom("SAVE_TARGETS"));
    remove_ = static_cast<std::uint32_t>(connection_->atom("DELETE"));
    // The server hands every client the same mask; the bits outside it name the client.
    if (xcb_connection_t* xcb = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), nullptr)) {
        // With a resource_id_mask of 0x001fffff the client mask is 0xffe00000, so window
        // 0x03a00007 yields client 0x03a00000. The setup belongs to the connection and must be
        // read before the disconnect.
        if (xcb_connection_has_error(xcb) == 0) clientMask_ = ~xcb_get_setup(xcb)->resource_id_mask;
        xcb_disconnect(xcb);
    }
}

X11SelectionRequests::~X11SelectionRequests() = default;

bool X11SelectionRequests::isDataRequest(const void* xcbEvent, std::uint32_t selection) const {
    // A zero clipboard_ turns PRIMARY checks off too: with the other atoms unset, a TARGETS
    // request would count as data.
    if (xcbEvent == nullptr || clipboard_ == 0) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(xcbEvent);
    // The top bit marks an event that came through SendEvent, so it is masked off before the type
    // is compared.
    if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST) return false;
    const auto* request = static_cast<const xcb_selection_request_event_t*>(xcbEvent);
    if (request->selection != selection) return false;
    const auto target = request->target;
    // MULTIPLE carries real targets inside, so it counts.
    return target != targets_ && target != timestamp_ && target != saveTargets_ && target != remove_;
}

bool X11SelectionRequests::isClipboardDataRequest(const void* xcbEvent) const { return isDataRequest(xcbEvent, clipboard_); }

bool X11SelectionRequests::isPrimaryDataRequest(const void* xcbEvent) const { return isDataRequest(xcbEvent, primary_); }

std::optional<std::uint32_t> X11SelectionRequests::requestorClient(const void* xcbEvent) const {
    if (xcbEvent == nullptr || clientMask_ == 0) return std::nullopt;
    const auto* event = static_cast<const xcb_generic_event_t*>(xcbEvent);
    if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST) return std::nullopt;
    return static_cast<const xcb_selection_request_event_t*>(xcbEvent)->requestor & clientMask_;
}

std::optional<std::uint32_t> X11SelectionRequests::activeClient() {
    if (!connection_ || connection_->isLost() || clientMask_ == 0) return std::nullopt;
    const auto active = connection_->windows(connection_->root(), "_NET_ACTIVE_WINDOW");
    if (!active || active->empty() || active->front() == 0) return std::nullopt;
    return static_cast<std::uint32_t>(active->front()) & clientMask_;
}

}  // namespace quorlane
