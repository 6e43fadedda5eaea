/*
 * Wraps one Xlib display: open() connects and ties a flag to the loss of the server, and the
 * methods turn server replies into optionals, lists and rectangles. Property reads go through
 * longs() and text(), which check type or format before using the bytes; title(), hasState(),
 * frameExtents() and clientAt() build on them. The atom cache and the list of supported hints
 * belong to the connection and have no lock, so even plain reads change shared state. Requests
 * from sendRootMessage() may wait in Xlib's buffer until flush() or a later call that needs a
 * reply.
 */
#include <algorithm>
#include <cstdlib>
#include <deque>

#include "base/Log.hpp"
#include "base/Text.hpp"
#include "platform/x11/X11ErrorHandler.hpp"

#include "platform/x11/X11Connection.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace quorlane {

namespace {

// Enough for any property we read; a window cannot make us read more.
constexpr long maximumPropertyLongs = 1 << 20;
// Levels below the top-level window that clientAt() lets withWMState() search: that window is
// level 0, so levels 0 to 4 are checked and level 4 is not asked for its children.
constexpr int maximumClientSearchDepth = 4;

// Latin-1 values equal the first 256 Unicode code points, so a byte from 0x80 up becomes two UTF-8
// bytes: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9. The output can therefore outgrow the
// reserved size.
std::string latin1ToUtf8(const unsigned char* bytes, std::size_t count) {
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Frees what XGetWindowProperty hands out.
struct PropertyData {
    unsigned char* data = nullptr;
    // Also runs on the early returns of the readers, so a reply of the wrong type or format is
    // freed too.
    ~PropertyData() {
        if (data) XFree(data);
    }
};

}  // namespace

std::unique_ptr<X11Connection> X11Connection::open(const std::string& displayName) {
    // Comes before connecting, because Xlib's default handler exits the process on a protocol
    // error, such as a read from a window that was just destroyed.
    installX11ErrorHandler();
    const char* name = displayName.empty() ? std::getenv("DISPLAY") : displayName.c_str();
    if (!name || !*name) {
        Log::accessibility().error("no X display: DISPLAY is not set");
        return nullptr;
    }
    ::Display* display = XOpenDisplay(name);
    if (!display) {
        Log::accessibility().error("cannot open X display \"{}\"", name);
        return nullptr;
    }
    // On the heap, because Xlib keeps its bare address below: that address must stay the same
    // while ownership moves into the connection.
    auto lost = std::make_shared<std::atomic<bool>>(false);
    // A server that goes away leaves this connection dead instead of ending the process.
    XSetIOErrorExitHandler(
        display, [](::Display*, void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }, lost.get());
    return std::unique_ptr<X11Connection>(new X11Connection(display, std::move(lost)));
}

X11Connection::X11Connection(::Display* display, std::shared_ptr<std::atomic<bool>> lost)
    : display_(display), root_(DefaultRootWindow(display)), lost_(std::move(lost)) {}

X11Connection::~X11Connection() {
    // A broken connection stays locked by the thread that met the break; closing it from here
    // could hang, and the server is gone anyway.
    if (!isLost()) XCloseDisplay(display_);
}

::Atom X11Connection::atom(const char* name) {
    // XInternAtom costs a round trip and an atom keeps its value while the server runs, so a name
    // is asked for once. The 0 that a lost connection yields is not cached.
    const auto found = atoms_.find(name);
    if (found != atoms_.end()) return found->second;
    const ::Atom value = isLost() ? 0 : XInternAtom(display_, name, False);
    if (value != 0) atoms_.emplace(name, value);
    return value;
}

bool X11Connection::supports(const char* hint) {
    if (!supported_) {
        supported_ = atoms(root_, "_NET_SUPPORTED");
        if (supported_->empty()) supported_.reset();  // no window manager yet: ask again next time
    }
    // Interns the hint if no client has done so yet; such a new atom cannot be in the list, so the
    // answer is false.
    const ::Atom wanted = atom(hint);
    return supported_ && std::find(supported_->begin(), supported_->end(), wanted) != supported_->end();
}

// supports() does not call this itself, so the owner decides when to pay for the check. A missing
// check property counts as window 0, which means that a window manager going away also drops the
// cached list.
void X11Connection::noticeWindowManagerChange() {
    const auto check = windows(root_, "_NET_SUPPORTING_WM_CHECK");
    const ::Window current = check && !check->empty() ? check->front() : 0;
    if (current == supportingWindowManager_) return;
    supportingWindowManager_ = current;
    supported_.reset();
}

// A property that exists with no items gives an empty vector, while a missing one gives none;
// callers that take the first item must test both.
std::optional<std::vector<long>> X11Connection::longs(::Window window, const char* property, ::Atom type) {
    if (isLost() || window == 0) return std::nullopt;
    ::Atom actualType = 0;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    PropertyData data;
    // The length is counted in units of four bytes, so 1 << 20 of them caps the read at 4 MiB; a
    // longer property comes back cut to that.
    if (XGetWindowProperty(display_, window, atom(property), 0, maximumPropertyLongs, False, type, &actualType,
                           &actualFormat, &count, &remaining, &data.data) != Success)
        return std::nullopt;
    if (actualType != type || actualFormat != 32 || !data.data) return std::nullopt;
    // Xlib hands out format-32 items as C longs, even where a long has 64 bits. Reading them as
    // 32-bit integers would split each item in two there.
    const auto* values = reinterpret_cast<const long*>(data.data);
    return std::vector<long>(values, values + count);
}

std::optional<std::vector<::Window>> X11Connection::windows(::Window window, const char* property) {
    auto values = longs(window, property, XA_WINDOW);
    if (!values) return std::nullopt;
    std::vector<::Window> out;
    out.reserve(values->size());
    for (long v : *values) out.push_back(static_cast<::Window>(static_cast<unsigned long>(v)));
    return out;
}

std::optional<long> X11Connection::cardinal(::Window window, const char* property) {
    auto values = longs(window, property, XA_CARDINAL);
    if (!values || values->empty()) return std::nullopt;
    return values->front();
}

std::optional<std::string> X11Connection::text(::Window window, const char* property) {
    if (isLost() || window == 0) return std::nullopt;
    ::Atom actualType = 0;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    PropertyData data;
    if (XGetWindowProperty(display_, window, atom(property), 0, maximumPropertyLongs, False, AnyPropertyType,
                           &actualType, &actualFormat, &count, &remaining, &data.data) != Success)
        return std::nullopt;
    // A missing property reports format 0 and so ends here as well.
    if (actualFormat != 8 || !data.data) return std::nullopt;
    // Only this type is treated as UTF-8; other 8-bit types are converted byte by byte as Latin-1.
    if (actualType == atom("UTF8_STRING"))
        return Text::sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(data.data), count));
    return latin1ToUtf8(data.data, count);
}

std::vector<::Atom> X11Connection::atoms(::Window window, const char* property) {
    auto values = longs(window, property, XA_ATOM);
    std::vector<::Atom> out;
    if (values)
        for (long v : *values) out.push_back(static_cast<::Atom>(static_cast<unsigned long>(v)));
    return out;
}

std::optional<std::string> X11Connection::title(::Window window) {
    auto name = text(window, "_NET_WM_NAME");
    if (!name || name->empty()) name = text(window, "WM_NAME");
    if (!name || name->empty()) return std::nullopt;
    return name;
}

std::optional<std::pair<std::string, std::string>> X11Connection::wmClass(::Window window) {
    if (isLost() || window == 0) return std::nullopt;
    XClassHint hint{};
    if (!XGetClassHint(display_, window, &hint)) return std::nullopt;
    // Copies both names before the XFree calls below: Xlib allocates them and leaves freeing to
    // the caller. A null part becomes an empty string.
    std::pair<std::string, std::string> names{hint.res_name ? Text::sanitizeUtf8(hint.res_name) : "",
                                              hint.res_class ? Text::sanitizeUtf8(hint.res_class) : ""};
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return names;
}

bool X11Connection::hasState(::Window window, const char* state) {
    const auto states = atoms(window, "_NET_WM_STATE");
    return std::find(states.begin(), states.end(), atom(state)) != states.end();
}

bool X11Connection::isDesktopOrDock(::Window window) {
    const ::Atom desktop = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    const ::Atom dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
    // A window may list several types in order of preference; a match at any position is enough.
    for (const ::Atom type : atoms(window, "_NET_WM_WINDOW_TYPE"))
        if (type == desktop || type == dock) return true;
    return false;
}

std::optional<Rect> X11Connection::clientFrame(::Window window) {
    if (isLost() || window == 0) return std::nullopt;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes)) return std::nullopt;
    int x = 0;
    int y = 0;
    ::Window child = 0;
    // The attributes give a position relative to the parent, which is the decoration frame once a
    // window manager has reparented the client. Translating the window's own (0, 0) gives root
    // coordinates whatever the nesting.
    if (!XTranslateCoordinates(display_, window, root_, 0, 0, &x, &y, &child)) return std::nullopt;
    return Rect{{double(x), double(y)}, {double(attributes.width), double(attributes.height)}};
}

X11FrameExtents X11Connection::frameExtents(::Window window) {
    const auto values = longs(window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    if (!values || values->size() < 4) return {};
    // Clients can write this property too, so each side is limited: -5 becomes 0 and 50000 becomes
    // 10000, which keeps outerFrame() from shrinking the client or growing without bound.
    const auto side = [](long v) { return std::clamp(v, 0L, 10000L); };
    return X11FrameExtents{side((*values)[0]), side((*values)[1]), side((*values)[2]), side((*values)[3])};
}

std::optional<Rect> X11Connection::outerFrame(::Window window) {
    const auto client = clientFrame(window);
    if (!client) return std::nullopt;
    const auto e = frameExtents(window);
    // A client at (105, 130) of 800 x 600 with extents left 5, right 5, top 30 and bottom 5 gives
    // origin (100, 100) and size 810 x 635.
    return Rect{{client->origin.x - double(e.left), client->origin.y - double(e.top)},
                {client->size.width + double(e.left + e.right), client->size.height + double(e.top + e.bottom)}};
}

bool X11Connection::isViewable(::Window window) {
    if (isLost() || window == 0) return false;
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
}

std::optional<::Window> X11Connection::withWMState(::Window topLevel, int depth) {
    // Breadth first: the client is usually the frame's direct child.
    std::deque<std::pair<::Window, int>> pending{{topLevel, 0}};
    const ::Atom wmState = atom("WM_STATE");
    while (!pending.empty()) {
        const auto [window, level] = pending.front();
        pending.pop_front();
        ::Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        PropertyData data;
        // Asks for zero items, since only the property's existence matters: the type comes back as
        // 0 when the window has no WM_STATE.
        if (XGetWindowProperty(display_, window, wmState, 0, 0, False, AnyPropertyType, &type, &format, &count,
                               &remaining, &data.data) == Success &&
            type != 0)
            return window;
        if (level >= depth) continue;
        ::Window rootReturn = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned int childCount = 0;
        // A window destroyed during the search fails here and is skipped; the rest of the queue is
        // still searched.
        if (!XQueryTree(display_, window, &rootReturn, &parent, &children, &childCount)) continue;
        for (unsigned int i = 0; i < childCount; ++i) pending.emplace_back(children[i], level + 1);
        if (children) XFree(children);
    }
    return std::nullopt;
}

std::optional<::Window> X11Connection::clientAt(Point point) {
    if (isLost()) return std::nullopt;
    const int x = static_cast<int>(point.x);
    const int y = static_cast<int>(point.y);
    int childX = 0;
    int childY = 0;
    ::Window topLevel = 0;
    // Translating from the root to itself leaves the point unchanged; the call is made for its
    // last result, the mapped child of the root that contains the point, or 0 over bare root.
    if (XTranslateCoordinates(display_, root_, root_, x, y, &childX, &childY, &topLevel) && topLevel != 0) {
        if (auto client = withWMState(topLevel, maximumClientSearchDepth)) return client;
    }
    // Window managers that do not reparent, or clients without WM_STATE: the stacking list.
    const auto stacking = windows(root_, "_NET_CLIENT_LIST_STACKING");
    if (!stacking) return std::nullopt;
    // The list runs from bottom to top, so walking it backwards meets the topmost window first.
    // Windows that are not viewable, such as minimised ones, stay listed and must be passed over.
    for (auto it = stacking->rbegin(); it != stacking->rend(); ++it) {
        if (!isViewable(*it)) continue;
        const auto frame = outerFrame(*it);
        if (frame && frame->minX() <= point.x && point.x <= frame->maxX() && frame->minY() <= point.y &&
            point.y <= frame->maxY())
            return *it;
    }
    return std::nullopt;
}

void X11Connection::sendRootMessage(::Window window, const char* type, long d0, long d1, long d2, long d3, long d4) {
    if (isLost()) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.serial = 0;
    event.xclient.send_event = True;
    event.xclient.display = display_;
    // Names the window the request is about; the event itself goes to the root window.
    event.xclient.window = window;
    event.xclient.message_type = atom(type);
    event.xclient.format = 32;
    event.xclient.data.l[0] = d0;
    event.xclient.data.l[1] = d1;
    event.xclient.data.l[2] = d2;
    event.xclient.data.l[3] = d3;
    event.xclient.data.l[4] = d4;
    // These masks deliver the event to whoever selected them on the root, which the window manager
    // does in order to manage windows. With an empty mask it would go to the client that created
    // the root instead.
    XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

void X11Connection::flush() {
    if (!isLost()) XFlush(display_);
}

}  // namespace quorlane
