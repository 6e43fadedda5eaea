#include "platform/permissions/X11Probe.hpp"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <sys/uio.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace quorlane::X11Probe {

// The probes speak XCB rather than Xlib: a server that goes away mid-probe only makes XCB's replies
// empty, where Xlib would call the process-wide handlers and libXi would read a version it never
// received.

namespace {

struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

// xcb_connect hands back an object in an error state rather than null; either way null here.
Connection connect(int* screen = nullptr) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return nullptr;
    Connection connection(xcb_connect(name, screen));
    if (!connection || xcb_connection_has_error(connection.get())) return nullptr;
    return connection;
}

template <class Reply>
using ReplyPointer = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply>
ReplyPointer<Reply> owned(Reply* reply) {
    return ReplyPointer<Reply>(reply, &std::free);
}

xcb_extension_t inputExtension{"XInputExtension", 0};
xcb_extension_t testExtension{"XTEST", 0};

// XCB asks the server once per connection and keeps the answer for the requests that follow.
bool offers(xcb_connection_t* connection, xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection, extension);
    return data != nullptr && data->present;
}

// XIQueryVersion (the input extension's request 47), asking for 2.0: the server answers with the
// version it speaks.
bool speaksInputExtensionTwo(xcb_connection_t* connection) {
    if (!offers(connection, &inputExtension)) return false;
    struct Request {
        std::uint8_t majorOpcode;
        std::uint8_t minorOpcode;
        std::uint16_t length;
        std::uint16_t majorVersion;
        std::uint16_t minorVersion;
    } request{0, 0, 0, 2, 0};
    struct Reply {
        std::uint8_t responseType;
        std::uint8_t pad0;
        std::uint16_t sequence;
        std::uint32_t length;
        std::uint16_t majorVersion;
        std::uint16_t minorVersion;
        std::uint8_t pad1[20];
    };
    static_assert(sizeof(Request) == 8 && sizeof(Reply) == 32);
    const xcb_protocol_request_t protocol{1, &inputExtension, 47, 0};
    iovec parts[2]{};
    parts[0].iov_base = &request;
    parts[0].iov_len = sizeof request;
    const unsigned sequence = xcb_send_request(connection, XCB_REQUEST_CHECKED, &parts[0], &protocol);
    if (sequence == 0) return false;
    xcb_generic_error_t* error = nullptr;
    const auto reply = owned(static_cast<Reply*>(xcb_wait_for_reply(connection, sequence, &error)));
    std::free(error);
    return reply && reply->majorVersion >= 2;
}

}  // namespace

bool inputExtensionsPresent() {
    const auto connection = connect();
    if (!connection) return false;
    return speaksInputExtensionTwo(connection.get()) && offers(connection.get(), &testExtension);
}

bool rootWindowCaptures() {
    int screenNumber = 0;
    const auto connection = connect(&screenNumber);
    if (!connection) return false;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (; screens.rem > 0 && screenNumber > 0; --screenNumber) xcb_screen_next(&screens);
    const xcb_screen_t* screen = screens.rem > 0 ? screens.data : nullptr;
    if (screen == nullptr) return false;
    const auto cookie =
        xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, 1, 1, ~std::uint32_t{0});
    xcb_generic_error_t* error = nullptr;
    const auto reply = owned(xcb_get_image_reply(connection.get(), cookie, &error));
    std::free(error);
    return reply != nullptr;
}

}  // namespace quorlane::X11Probe
