#include "platform/insertion/X11ClipboardOwner.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include "base/Log.hpp"
#include "platform/x11/X11ErrorHandler.hpp"

namespace quorlane {

namespace {

// The targets "text/plain" is served under; STRING only for ASCII, which is the same in Latin-1.
// The first four are offered (as Qt offers text), the last is answered too.
constexpr const char* ownerTextTargets[] = {"UTF8_STRING", "text/plain", "STRING", "TEXT", "text/plain;charset=utf-8"};
constexpr std::size_t offeredTextTargets = 4;

bool isAscii(const std::vector<std::uint8_t>& bytes) {
    return std::ranges::all_of(bytes, [](std::uint8_t b) { return b < 0x80; });
}

std::size_t selectionIndex(X11ClipboardOwner::Selection selection) {
    return selection == X11ClipboardOwner::Selection::clipboard ? 0 : 1;
}

}  // namespace

struct X11ClipboardOwner::State {
    struct Held {
        bool owned = false;
        ::Time since = CurrentTime;
        Formats contents;
        std::optional<std::string> staged;
        std::optional<std::uint32_t> target;
    };

    ::Display* display = nullptr;
    ::Window window = 0;
    int wake = -1;
    std::uint32_t clientMask = 0;
    std::array<::Atom, 2> selections{};
    ::Atom targets = 0, timestamp = 0, multiple = 0, atomPair = 0, saveTargets = 0, manager = 0, stamp = 0,
           activeWindow = 0, incr = 0;

    mutable std::mutex mutex;
    std::array<Held, 2> held;  // written on the owner thread under `mutex`
    std::deque<std::function<void()>> commands;
    bool stopping = false;
    std::atomic<std::uint64_t> deliveries{0};
    std::atomic<std::uint64_t> losses{0};
    std::thread thread;

    bool start(const std::string& name) {
        installX11ErrorHandler();
        display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
        if (display == nullptr) return false;
        wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display, window, PropertyChangeMask);
        selections = {XInternAtom(display, "CLIPBOARD", False), XA_PRIMARY};
        targets = XInternAtom(display, "TARGETS", False);
        timestamp = XInternAtom(display, "TIMESTAMP", False);
        multiple = XInternAtom(display, "MULTIPLE", False);
        atomPair = XInternAtom(display, "ATOM_PAIR", False);
        saveTargets = XInternAtom(display, "SAVE_TARGETS", False);
        manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
        stamp = XInternAtom(display, "QUORLANE_TIMESTAMP", False);
        activeWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        incr = XInternAtom(display, "INCR", False);
        // The server hands every client the same mask; the bits outside it name the client.
        if (xcb_connection_t* xcb = xcb_connect(name.empty() ? nullptr : name.c_str(), nullptr)) {
            if (xcb_connection_has_error(xcb) == 0) clientMask = ~xcb_get_setup(xcb)->resource_id_mask;
            xcb_disconnect(xcb);
        }
        XFlush(display);
        thread = std::thread([this] { loop(); });
        return true;
    }

    std::size_t largestFormat() const {
        if (display == nullptr) return 0;
        long limit = XExtendedMaxRequestSize(display);
        if (limit == 0) limit = XMaxRequestSize(display);
        return static_cast<std::size_t>(std::max(0L, limit * 4 - 256));
    }

    void stop() {
        if (display == nullptr) return;
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        poke();
        thread.join();
        XDestroyWindow(display, window);
        XCloseDisplay(display);
        ::close(wake);
    }

    void poke() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
    }

    // Runs the work on the owner's thread and waits for it.
    template <typename Work>
    auto call(Work work) -> decltype(work()) {
        using Result = decltype(work());
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
        auto result = task->get_future();
        {
            std::lock_guard lock(mutex);
            if (stopping) return Result{};
            commands.emplace_back([task] { (*task)(); });
        }
        poke();
        return result.get();
    }

    void loop() {
        for (;;) {
            std::deque<std::function<void()>> work;
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
                work.swap(commands);
            }
            for (auto& command : work) command();
            if (XPending(display) > 0) {
                while (XPending(display) > 0) {
                    XEvent event;
                    XNextEvent(display, &event);
                    handle(event);
                }
                continue;
            }
            std::array<pollfd, 2> fds{pollfd{ConnectionNumber(display), POLLIN, 0}, pollfd{wake, POLLIN, 0}};
            ::poll(fds.data(), fds.size(), 1000);
            std::uint64_t drained = 0;
            [[maybe_unused]] const auto read = ::read(wake, &drained, sizeof drained);
        }
    }

    // A timestamp of the server's, from a property change of our own window.
    ::Time serverTime() {
        XChangeProperty(display, window, stamp, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
        XSync(display, False);
        XEvent event;
        ::Time time = CurrentTime;
        while (XCheckTypedWindowEvent(display, window, PropertyNotify, &event))
            if (event.xproperty.atom == stamp) time = event.xproperty.time;
            else handle(event);
        return time;
    }

    bool take(std::size_t which, Formats contents, std::optional<std::string> staged, std::optional<std::uint32_t> target) {
        const ::Time time = serverTime();
        XSetSelectionOwner(display, selections[which], window, time);
        const bool owned = XGetSelectionOwner(display, selections[which]) == window;
        std::lock_guard lock(mutex);
        held[which] = Held{owned, time, owned ? std::move(contents) : Formats{}, owned ? std::move(staged) : std::nullopt,
                           target};
        return owned;
    }

    void giveUp(std::size_t which) {
        {
            std::lock_guard lock(mutex);
            if (!held[which].owned) return;
            held[which] = Held{};
        }
        XSetSelectionOwner(display, selections[which], None, CurrentTime);
        XFlush(display);
    }

    std::string atomName(::Atom atom) const {
        char* name = XGetAtomName(display, atom);
        if (name == nullptr) return {};
        std::string out(name);
        XFree(name);
        return out;
    }

    std::vector<long> targetsFor(const Formats& formats) const {
        std::vector<long> atoms{static_cast<long>(targets), static_cast<long>(timestamp), static_cast<long>(multiple)};
        for (const auto& [format, bytes] : formats) {
            if (format == "text/plain") {
                for (std::size_t i = 0; i < offeredTextTargets; ++i)
                    if (std::string_view(ownerTextTargets[i]) != "STRING" || isAscii(bytes))
                        atoms.push_back(static_cast<long>(XInternAtom(display, ownerTextTargets[i], False)));
            } else {
                atoms.push_back(static_cast<long>(XInternAtom(display, format.c_str(), False)));
            }
        }
        std::ranges::sort(atoms);
        const auto [first, last] = std::ranges::unique(atoms);
        atoms.erase(first, last);
        return atoms;
    }

    // Writes one target's answer to the requestor's property; false when refused.
    bool answer(std::size_t which, ::Window requestor, ::Atom target, ::Atom property) {
        const std::uint32_t client = static_cast<std::uint32_t>(requestor) & clientMask;
        Formats formats;
        bool toTarget = false;
        ::Time since = CurrentTime;
        {
            std::lock_guard lock(mutex);
            const Held& h = held[which];
            since = h.since;
            toTarget = h.staged && (!h.target || *h.target == client);
            if (toTarget) formats = {{"text/plain", std::vector<std::uint8_t>(h.staged->begin(), h.staged->end())}};
            else formats = h.contents;
        }
        if (target == targets) {
            const auto atoms = targetsFor(formats);
            XChangeProperty(display, requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
            return true;
        }
        if (target == timestamp) {
            const long time = static_cast<long>(since);
            XChangeProperty(display, requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&time), 1);
            return true;
        }
        const std::string name = atomName(target);
        const bool text = std::ranges::find(ownerTextTargets, name) != std::end(ownerTextTargets);
        const auto found = formats.find(text ? std::string("text/plain") : name);
        if (found == formats.end()) return false;
        const auto& bytes = found->second;
        if (name == "STRING" && !isAscii(bytes)) return false;
        if (bytes.size() > largestFormat()) {
            Log::category("stt.inject").warn("a clipboard format of {} bytes is too large to hand over in one piece", bytes.size());
            return false;
        }
        XChangeProperty(display, requestor, property, target, 8, PropModeReplace, bytes.data(), static_cast<int>(bytes.size()));
        if (toTarget) {
            bool stagedTake = false;
            {
                std::lock_guard lock(mutex);
                stagedTake = held[which].staged.has_value();
            }
            if (stagedTake) deliveries.fetch_add(1);
        }
        return true;
    }

    void answerMultiple(std::size_t which, ::Window requestor, ::Atom property) {
        ::Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, requestor, property, 0, LONG_MAX / 4, False, atomPair, &type, &format, &count,
                               &after, &data) != Success)
            return;
        std::vector<long> pairs;
        if (data != nullptr && format == 32) pairs.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
        if (data != nullptr) XFree(data);
        for (std::size_t i = 0; i + 1 < pairs.size(); i += 2)
            if (pairs[i + 1] == None || !answer(which, requestor, static_cast<::Atom>(pairs[i]), static_cast<::Atom>(pairs[i + 1])))
                pairs[i + 1] = None;
        XChangeProperty(display, requestor, property, atomPair, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
    }

    void handle(const XEvent& event) {
        if (event.type == SelectionClear && event.xselectionclear.window == window) {
            for (std::size_t which = 0; which < selections.size(); ++which) {
                if (selections[which] != event.xselectionclear.selection) continue;
                {
                    std::lock_guard lock(mutex);
                    if (!held[which].owned) return;
                }
                if (XGetSelectionOwner(display, selections[which]) == window) return;
                {
                    std::lock_guard lock(mutex);
                    held[which] = Held{};
                }
                if (which == 0) losses.fetch_add(1);
            }
            return;
        }
        if (event.type != SelectionRequest) return;
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        const auto which = static_cast<std::size_t>(std::ranges::find(selections, request.selection) - selections.begin());
        bool owned = false;
        if (which < selections.size()) {
            std::lock_guard lock(mutex);
            owned = held[which].owned;
        }
        // Obsolete clients name no property: the target names it then.
        const ::Atom property = request.property != None ? request.property : request.target;
        if (owned && request.owner == window) {
            if (request.target == multiple) {
                if (request.property != None) {
                    answerMultiple(which, request.requestor, request.property);
                    reply.property = request.property;
                }
            } else if (answer(which, request.requestor, request.target, property)) {
                reply.property = property;
            }
        }
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display);
    }

    HandOver handOver(std::chrono::milliseconds bound) {
        {
            std::lock_guard lock(mutex);
            if (!held[0].owned || held[0].contents.empty()) return HandOver::nothingOwned;
            held[0].staged.reset();
        }
        if (XGetSelectionOwner(display, manager) == None) return HandOver::noManager;
        XConvertSelection(display, manager, saveTargets, None, window, serverTime());
        XFlush(display);
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == SelectionNotify && event.xselection.selection == manager)
                    return event.xselection.property != None ? HandOver::saved : HandOver::notSaved;
                handle(event);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return HandOver::notSaved;
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left.count()));
        }
    }
};

X11ClipboardOwner::X11ClipboardOwner(std::string displayName) : state_(std::make_unique<State>()) {
    if (!state_->start(displayName)) state_->display = nullptr;
}

X11ClipboardOwner::~X11ClipboardOwner() { state_->stop(); }

bool X11ClipboardOwner::valid() const { return state_->display != nullptr; }

bool X11ClipboardOwner::stage(Selection selection, const std::string& text, std::optional<std::uint32_t> targetClient,
                              Formats contents) {
    if (!valid()) return false;
    return state_->call([&, which = selectionIndex(selection)] {
        return state_->take(which, std::move(contents), text, targetClient);
    });
}

bool X11ClipboardOwner::offer(Selection selection, Formats contents) {
    if (!valid()) return false;
    return state_->call([&, which = selectionIndex(selection)] {
        if (contents.empty()) {
            state_->giveUp(which);
            return true;
        }
        // Taken anew even while owned: clients that cache what an owner offers (Qt does) learn of
        // the change from the new ownership.
        return state_->take(which, std::move(contents), std::nullopt, std::nullopt);
    });
}

bool X11ClipboardOwner::owns(Selection selection) const {
    std::lock_guard lock(state_->mutex);
    return state_->held[selectionIndex(selection)].owned;
}

std::uint64_t X11ClipboardOwner::deliveries() const { return state_->deliveries.load(); }

std::uint64_t X11ClipboardOwner::clipboardLosses() const { return state_->losses.load(); }

std::optional<std::uint32_t> X11ClipboardOwner::activeClient() {
    const auto window = activeWindow();
    if (!window) return std::nullopt;
    return *window & state_->clientMask;
}

bool X11ClipboardOwner::windowExists(std::uint32_t window) {
    if (!valid()) return false;
    return state_->call([this, window] {
        XWindowAttributes attributes;
        return XGetWindowAttributes(state_->display, window, &attributes) != 0;
    });
}

std::optional<std::uint32_t> X11ClipboardOwner::activeWindow() {
    if (!valid()) return std::nullopt;
    return state_->call([this]() -> std::optional<std::uint32_t> {
        ::Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        auto* display = state_->display;
        if (XGetWindowProperty(display, DefaultRootWindow(display), state_->activeWindow, 0, 1, False, XA_WINDOW, &type,
                               &format, &count, &after, &data) != Success)
            return std::nullopt;
        std::optional<std::uint32_t> window;
        if (data != nullptr && count == 1 && format == 32) {
            const auto active = static_cast<std::uint32_t>(*reinterpret_cast<unsigned long*>(data));
            if (active != 0) window = active;
        }
        if (data != nullptr) XFree(data);
        return window;
    });
}

X11ClipboardOwner::HandOver X11ClipboardOwner::handOverToManager(std::chrono::milliseconds bound) {
    if (!valid()) return HandOver::nothingOwned;
    return state_->call([this, bound] { return state_->handOver(bound); });
}

std::size_t X11ClipboardOwner::largestFormat() const { return state_->largestFormat(); }

X11ClipboardOwner::Formats X11ClipboardOwner::offered(Selection selection) const {
    std::lock_guard lock(state_->mutex);
    return state_->held[selectionIndex(selection)].contents;
}

}  // namespace quorlane
