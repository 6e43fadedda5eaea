/*
 * Reads what the owner of an X selection offers, as format names with their bytes. read() opens a
 * connection for the call, asks for TARGETS, then converts the targets worth having one after
 * another through a Session. The Session receives every answer in the same window property, so one
 * conversion has to end before the next begins. The text targets are folded into a single
 * text/plain, and a target that is refused or late is listed as missing instead of failing the
 * whole read.
 */
#include "platform/insertion/X11SelectionReader.hpp"

#include <poll.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace quorlane {

namespace {

using Deadline = std::chrono::steady_clock::time_point;

struct DisplayCloser {
    void operator()(::Display* display) const { XCloseDisplay(display); }
};

// Targets that describe the selection or act on it rather than hold its data.
const std::set<std::string>& protocolTargets() {
    static const std::set<std::string> names = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE",
                                                "INCR",    "PIXMAP",   "BITMAP",    "DRAWABLE",     "COLORMAP"};
    return names;
}

// Text targets in the order their bytes are preferred for "text/plain" (UTF-8 first).
constexpr const char* textTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT", "COMPOUND_TEXT"};

bool isTextTarget(const std::string& name) { return std::ranges::find(textTargets, name) != std::end(textTargets); }

class Session {
public:
    Session(::Display* display, Deadline deadline) : display_(display), deadline_(deadline) {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        // Without this mask no PropertyNotify would arrive, and contents sent in pieces would wait
        // until the deadline.
        XSelectInput(display_, window_, PropertyChangeMask);
        property_ = XInternAtom(display_, "QUORLANE_SELECTION", False);
        incr_ = XInternAtom(display_, "INCR", False);
    }
    ~Session() { XDestroyWindow(display_, window_); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Moves the deadline later but never earlier, so a short bound on the first answer can be
    // widened for the data that follows.
    void extendTo(Deadline deadline) { deadline_ = std::max(deadline_, deadline); }

    // The bytes of one target, none when refused or late.
    std::optional<std::vector<std::uint8_t>> convert(::Atom selection, ::Atom target) {
        XConvertSelection(display_, selection, target, property_, window_, CurrentTime);
        XFlush(display_);
        // Matching the target as well drops a late answer to an earlier request that had already
        // been given up.
        const auto notify = waitFor([&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.requestor == window_ && e.xselection.selection == selection &&
                   e.xselection.target == target;
        });
        // A property of 0 is the owner's refusal.
        if (!notify || notify->xselection.property == 0) return std::nullopt;
        ::Atom type = 0;
        auto bytes = take(&type);
        if (!bytes) return std::nullopt;
        // For INCR the value just read is no data, and deleting it in take() is what tells the
        // owner to send the first piece. The PropertyNotify for that value came before the
        // SelectionNotify, so waitFor() has already dropped it and the loop below does not mistake
        // it for a piece.
        if (type != incr_) return bytes;
        // Large contents come in pieces: each new value is read and deleted until an empty one.
        std::vector<std::uint8_t> all;
        for (;;) {
            const auto piece = waitFor([&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property_ &&
                       e.xproperty.state == PropertyNewValue;
            });
            // The pieces collected so far are thrown away: a target counts as missing rather than
            // being returned cut short.
            if (!piece) return std::nullopt;
            auto chunk = take(&type);
            if (!chunk) return std::nullopt;
            if (chunk->empty()) return all;
            all.insert(all.end(), chunk->begin(), chunk->end());
        }
    }

    // Undoes the packing done by take(): 12 bytes give three atoms, and a remainder of fewer than
    // 4 bytes is ignored.
    std::vector<::Atom> atomsIn(const std::vector<std::uint8_t>& bytes) const {
        std::vector<::Atom> atoms(bytes.size() / 4);
        for (std::size_t i = 0; i < atoms.size(); ++i) {
            std::uint32_t value = 0;
            std::copy_n(bytes.data() + i * 4, 4, reinterpret_cast<std::uint8_t*>(&value));
            atoms[i] = value;
        }
        return atoms;
    }

private:
    // Events that do not match are discarded, not kept for a later wait. Once the deadline has
    // passed, what is already queued is still looked at and then none is returned at once, so the
    // remaining targets fail without further waiting.
    std::optional<XEvent> waitFor(const std::function<bool(const XEvent&)>& wanted) {
        for (;;) {
            // Xlib may already have read events off the socket, where poll() would not see them,
            // so its queue is emptied first.
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (wanted(event)) return event;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
            // The cast truncates, so 0.9 ms left counts as 0 and ends the wait.
            if (left.count() <= 0) return std::nullopt;
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
                if (std::chrono::steady_clock::now() >= deadline_) return std::nullopt;
            }
        }
    }

    // Reads and deletes the property; 32-bit items come as longs from Xlib and are kept as 4 bytes.
    std::optional<std::vector<std::uint8_t>> take(::Atom* type) {
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // The length is counted in 4-byte units and covers the whole property in one read; the
        // server deletes a property only when nothing of it is left unread.
        if (XGetWindowProperty(display_, window_, property_, 0, LONG_MAX / 4, True, AnyPropertyType, type, &format,
                               &count, &after, &data) != Success)
            return std::nullopt;
        std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
        std::vector<std::uint8_t> bytes;
        // Empty is a valid result, distinct from none: it ends a transfer in pieces.
        if (data == nullptr || count == 0) return bytes;
        if (format == 32) {
            const auto* items = reinterpret_cast<const long*>(data);
            for (unsigned long i = 0; i < count; ++i) {
                // Where long has 8 bytes, three atoms arrive as 24 bytes and are kept as 12.
                const auto value = static_cast<std::uint32_t>(items[i]);
                const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
                bytes.insert(bytes.end(), raw, raw + 4);
            }
        } else {
            bytes.assign(data, data + count * static_cast<unsigned long>(format / 8));
        }
        return bytes;
    }

    ::Display* display_;
    Deadline deadline_;
    ::Window window_ = 0;
    ::Atom property_ = 0;
    ::Atom incr_ = 0;
};

std::string atomName(::Display* display, ::Atom atom) {
    char* name = XGetAtomName(display, atom);
    if (name == nullptr) return {};
    std::string out(name);
    XFree(name);
    return out;
}

}  // namespace

X11SelectionReader::Contents X11SelectionReader::read(const std::string& selection, Deadline deadline,
                                                     std::optional<Deadline> firstAnswer) const {
    Contents contents;
    std::unique_ptr<::Display, DisplayCloser> display(XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str()));
    if (!display) return contents;
    const ::Atom selectionAtom = XInternAtom(display.get(), selection.c_str(), False);
    if (XGetSelectionOwner(display.get(), selectionAtom) == 0) {
        // A selection nobody owns counts as answered with nothing in it, so the caller can tell it
        // from an owner that stayed silent.
        contents.answered = true;
        return contents;
    }
    contents.hasOwner = true;
    // Declared after `display`, so its window is destroyed before the connection closes.
    Session session(display.get(), firstAnswer ? std::min(*firstAnswer, deadline) : deadline);
    const auto targets = session.convert(selectionAtom, XInternAtom(display.get(), "TARGETS", False));
    if (!targets) return contents;
    contents.answered = true;
    session.extendTo(deadline);

    std::vector<std::pair<std::string, ::Atom>> wanted;
    std::optional<std::pair<std::string, ::Atom>> text;
    bool utf8Mime = false;  // offered under text/plain;charset=utf-8, which GTK and Firefox prefer
    for (const ::Atom atom : session.atomsIn(*targets)) {
        const std::string name = atomName(display.get(), atom);
        if (name.empty() || protocolTargets().contains(name) || name.starts_with("application/x-qt-")) continue;
        if (isTextTarget(name)) {
            utf8Mime = utf8Mime || name == "text/plain;charset=utf-8";
            const auto rank = [](const std::string& n) { return std::ranges::find(textTargets, n) - std::begin(textTargets); };
            // The lowest index in textTargets wins: STRING (2) seen first gives way to UTF8_STRING
            // (0), whatever order the owner lists them in.
            if (!text || rank(name) < rank(text->first)) text = std::make_pair(name, atom);
            continue;
        }
        if (std::ranges::find(wanted, name, &std::pair<std::string, ::Atom>::first) == wanted.end())
            wanted.emplace_back(name, atom);
    }
    // Placed first, so these bytes take the name before a plain "text/plain" target of the owner's
    // own. That one is then skipped, unless this conversion failed or came back empty.
    if (text) wanted.insert(wanted.begin(), {"text/plain", text->second});
    for (const auto& [name, atom] : wanted) {
        if (contents.formats.contains(name)) continue;
        auto bytes = session.convert(selectionAtom, atom);
        if (!bytes) {
            contents.missing.push_back(name);
            continue;
        }
        // An empty target is dropped without being listed as missing: the owner did answer for it.
        if (!bytes->empty()) contents.formats.emplace(name, std::move(*bytes));
    }
    // The text's bytes once more under that name, so whoever serves them back offers it too.
    if (const auto plain = contents.formats.find("text/plain"); utf8Mime && plain != contents.formats.end())
        contents.formats.emplace("text/plain;charset=utf-8", plain->second);
    return contents;
}

}  // namespace quorlane
