#include "platform/x11/X11WindowController.hpp"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <utility>

#include "base/Log.hpp"
#include "base/Scheduler.hpp"

#include "platform/x11/X11Connection.hpp"

namespace quorlane {

namespace {

using Clock = std::chrono::steady_clock;

// Once a window reported a new configuration, further ones arrive within this time or not at all.
constexpr auto settleTime = std::chrono::milliseconds(50);

// _NET_MOVERESIZE_WINDOW: north-west gravity, which fields are set, and a request from a tool
// acting for the user (source 2), which window managers honour without second-guessing.
constexpr long northWestGravity = 1;
constexpr long setsX = 1L << 8;
constexpr long setsY = 1L << 9;
constexpr long setsWidth = 1L << 10;
constexpr long setsHeight = 1L << 11;
constexpr long userToolSourceFlag = 2L << 12;
constexpr long removeState = 0;

bool framesMatch(const Rect& a, const Rect& b, double tolerance) {
    return std::abs(a.minX() - b.minX()) <= tolerance && std::abs(a.minY() - b.minY()) <= tolerance &&
           std::abs(a.size.width - b.size.width) <= tolerance && std::abs(a.size.height - b.size.height) <= tolerance;
}

Clock::duration seconds(double value) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}

// Sleeps until the connection has something to read, at most until `until`; events Xlib has
// already queued count as something.
void waitForEvents(::Display* display, Clock::time_point until) {
    if (XEventsQueued(display, QueuedAlready) > 0) return;
    const auto now = Clock::now();
    if (now >= until) return;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(wait));
}

}  // namespace

struct X11WindowController::Shared {
    std::mutex mutex;
    std::unique_ptr<X11Connection> connection;
    std::shared_ptr<Scheduler> scheduler = Scheduler::system();
};

namespace {

// One gesture's handle on a client window.
class X11LiveWindow final : public WindowCommitting {
public:
    X11LiveWindow(std::shared_ptr<X11WindowController::Shared> shared, ::Display* display, ::Window client,
                  Rect startFrame, std::int32_t processIdentifier, Clock::duration writeBudget)
        : shared_(std::move(shared)),
          display_(display),
          client_(client),
          startFrame_(startFrame),
          processIdentifier_(processIdentifier),
          writeBudget_(writeBudget) {}

    ~X11LiveWindow() override { finish(); }

    Rect startFrame() const override { return startFrame_; }
    std::optional<std::int32_t> processIdentifier() const override { return processIdentifier_; }

    WindowCommitOutcome commit(const FramePlan& plan) override {
        const auto outcome = write(plan);
        if (!outcome.succeeded() && !loggedFailure_) {
            loggedFailure_ = true;
            Log::accessibility().error(
                "window geometry write failed ({}); it may be unresponsive, non-resizable, or full-screen",
                outcome.text());
        }
        return outcome;
    }

    void finish() override {
        std::lock_guard lock(shared_->mutex);
        if (finished_) return;
        finished_ = true;
        auto* c = connection();
        if (!c || gone_) return;
        XSelectInput(c->display(), client_, NoEventMask);
        c->flush();
    }

private:
    // The connection this handle was made on, while it is still the controller's and alive.
    X11Connection* connection() {
        X11Connection* c = shared_->connection.get();
        if (!c || c->isLost() || c->display() != display_) return nullptr;
        return c;
    }

    WindowCommitOutcome write(const FramePlan& plan) {
        std::lock_guard lock(shared_->mutex);
        auto* c = connection();
        if (!c) return WindowCommitOutcome::rejected();
        readEvents(*c);
        if (gone_) return WindowCommitOutcome::rejected();
        followStateChange(*c);

        WindowWritePlan kind = plan.write;
        if (!prepared_) {
            prepared_ = true;
            // A maximised or full-screen window first becomes an ordinary one; it then keeps the
            // frame it had, so the size is written too until the new decoration is known.
            if (leaveMaximizedAndFullScreen(*c)) sizeStale_ = true;
        }
        if (sizeStale_ && kind != WindowWritePlan::verifiedFullFrame) kind = WindowWritePlan::fullFrame;
        if (sizeStale_ && !stateWatch_) sizeStale_ = false;  // this write takes the new decoration
        const bool position = kind != WindowWritePlan::sizeOnly;
        const bool size = kind != WindowWritePlan::positionOnly;
        // Read for every write: the decoration may have changed since the last one.
        const X11FrameExtents extents = size ? c->frameExtents(client_) : X11FrameExtents{};
        const auto request = X11FrameRequest::make(plan.frame, extents);
        if (!request) {
            Log::accessibility().debug("frame not written: outside what X can carry");
            return WindowCommitOutcome::rejected();
        }

        if (c->supports("_NET_MOVERESIZE_WINDOW")) {
            long flags = northWestGravity | userToolSourceFlag;
            if (position) flags |= setsX | setsY;
            if (size) flags |= setsWidth | setsHeight;
            c->sendRootMessage(client_, "_NET_MOVERESIZE_WINDOW", flags, position ? request->x : 0,
                               position ? request->y : 0, size ? request->width : 0, size ? request->height : 0);
        } else if (position && size) {
            XMoveResizeWindow(c->display(), client_, int(request->x), int(request->y), unsigned(request->width),
                              unsigned(request->height));
        } else if (position) {
            XMoveWindow(c->display(), client_, int(request->x), int(request->y));
        } else {
            XResizeWindow(c->display(), client_, unsigned(request->width), unsigned(request->height));
        }
        c->flush();

        if (kind != WindowWritePlan::verifiedFullFrame) {
            readEvents(*c);
            return gone_ ? WindowCommitOutcome::rejected() : WindowCommitOutcome::applied();
        }
        return verify(*c, plan.frame);
    }

    // Waits for the window manager to configure the window, then compares what it took. The
    // wait is bounded by the write budget so that a slow or hung window manager never holds the
    // engine; a confirmation that comes later is checked in the background.
    WindowCommitOutcome verify(X11Connection& c, const Rect& target) {
        const auto sentAt = Clock::now();
        const auto deadline = sentAt + writeBudget_;
        std::optional<Clock::time_point> lastConfigured;
        for (;;) {
            const int configured = readEvents(c);
            if (gone_ || c.isLost()) return WindowCommitOutcome::rejected();
            if (configured > 0) {
                lastConfigured = Clock::now();
                const auto frame = c.outerFrame(client_);
                if (!frame) return WindowCommitOutcome::rejected();
                if (framesMatch(*frame, target, X11WindowController::verificationTolerance))
                    return WindowCommitOutcome::applied();
            }
            auto until = deadline;
            if (lastConfigured) until = std::min(until, *lastConfigured + settleTime);
            if (Clock::now() >= until) break;
            waitForEvents(c.display(), until);
        }
        const auto frame = c.outerFrame(client_);
        if (!frame || gone_) return WindowCommitOutcome::rejected();
        if (framesMatch(*frame, target, X11WindowController::verificationTolerance))
            return WindowCommitOutcome::applied();
        if (lastConfigured && Clock::now() < deadline) return WindowCommitOutcome::adjusted(*frame);
        confirmLater(target, sentAt);
        // The request went out; what the window manager makes of it is logged when known.
        return lastConfigured ? WindowCommitOutcome::adjusted(*frame) : WindowCommitOutcome::applied();
    }

    // Reads the frame once the window manager has had the full confirmation time.
    void confirmLater(const Rect& target, Clock::time_point sentAt) {
        std::weak_ptr<X11WindowController::Shared> weak = shared_;
        const auto delay = sentAt + seconds(X11WindowController::verificationTimeoutSeconds) - Clock::now();
        shared_->scheduler->schedule(delay, [weak, display = display_, client = client_, target] {
            auto shared = weak.lock();
            if (!shared) return;
            std::lock_guard lock(shared->mutex);
            X11Connection* c = shared->connection.get();
            if (!c || c->isLost() || c->display() != display) return;
            const auto frame = c->outerFrame(client);
            if (!frame) return;
            if (framesMatch(*frame, target, X11WindowController::verificationTolerance))
                Log::accessibility().debug("window manager confirmed the frame late");
            else
                Log::accessibility().error(
                    "window manager did not take the frame within {} s; the window is at ({}, {}) {}×{}",
                    X11WindowController::verificationTimeoutSeconds, frame->minX(), frame->minY(), frame->size.width,
                    frame->size.height);
        });
    }

    // Takes this window's structure and property events off the connection; answers how many
    // were configurations. A destroyed or withdrawn window is gone for the rest of the gesture.
    int readEvents(X11Connection& c) {
        int configured = 0;
        ::Display* display = c.display();
        XEventsQueued(display, QueuedAfterReading);
        XEvent event;
        while (XCheckWindowEvent(display, client_, StructureNotifyMask | PropertyChangeMask, &event)) {
            switch (event.type) {
                case PropertyNotify:
                    // Only changes made after the state request count; the serial tells them apart.
                    if (stateWatch_ && event.xproperty.serial >= stateWatch_->fromSerial) {
                        if (event.xproperty.atom == stateWatch_->stateAtom) stateWatch_->stateChanged = true;
                        if (event.xproperty.atom == stateWatch_->extentsAtom) stateWatch_->extentsChanged = true;
                    }
                    break;
                case ConfigureNotify: ++configured; break;
                case DestroyNotify: gone_ = true; break;
                case UnmapNotify:
                    // The window manager unmaps to iconify too; a window that left the client
                    // list was withdrawn.
                    if (!stillManaged(c)) gone_ = true;
                    break;
                default: break;
            }
        }
        return configured;
    }

    bool stillManaged(X11Connection& c) {
        const auto clients = c.windows(c.root(), "_NET_CLIENT_LIST");
        return !clients || std::find(clients->begin(), clients->end(), client_) != clients->end();
    }

    bool inMaximizedOrFullScreen(X11Connection& c) {
        return c.hasState(client_, "_NET_WM_STATE_FULLSCREEN") || c.hasState(client_, "_NET_WM_STATE_MAXIMIZED_VERT") ||
               c.hasState(client_, "_NET_WM_STATE_MAXIMIZED_HORZ");
    }

    // Follows the window manager out of the maximised state: done once it has published both
    // the new state and the new _NET_FRAME_EXTENTS, or once the confirmation time is over.
    void followStateChange(X11Connection& c) {
        if (!stateWatch_) return;
        if (stateWatch_->stateChanged) {
            stateWatch_->stateChanged = false;
            stateWatch_->left = !inMaximizedOrFullScreen(c);
        }
        if (stateWatch_->left && stateWatch_->extentsChanged) {
            stateWatch_.reset();
        } else if (Clock::now() >= stateWatch_->until) {
            Log::accessibility().debug("window manager did not finish leaving the maximised state in time");
            stateWatch_.reset();
        }
    }

    bool leaveMaximizedAndFullScreen(X11Connection& c) {
        const bool fullScreen = c.hasState(client_, "_NET_WM_STATE_FULLSCREEN");
        const bool maximized =
            c.hasState(client_, "_NET_WM_STATE_MAXIMIZED_VERT") || c.hasState(client_, "_NET_WM_STATE_MAXIMIZED_HORZ");
        if (!fullScreen && !maximized) return false;
        const auto now = Clock::now();
        stateWatch_ = StateWatch{NextRequest(c.display()), c.atom("_NET_WM_STATE"), c.atom("_NET_FRAME_EXTENTS"),
                                 now + seconds(X11WindowController::verificationTimeoutSeconds)};
        if (fullScreen)
            c.sendRootMessage(client_, "_NET_WM_STATE", removeState, long(c.atom("_NET_WM_STATE_FULLSCREEN")), 0, 2);
        if (maximized)
            c.sendRootMessage(client_, "_NET_WM_STATE", removeState, long(c.atom("_NET_WM_STATE_MAXIMIZED_VERT")),
                              long(c.atom("_NET_WM_STATE_MAXIMIZED_HORZ")), 2);
        // The decoration changes with the state (openbox draws no side borders on a maximised
        // window), and the window manager publishes the new state before the new frame extents.
        // Wait for both within the write budget; later writes keep watching.
        c.flush();
        const auto until = now + writeBudget_;
        while (stateWatch_ && !gone_ && !c.isLost() && Clock::now() < until) {
            waitForEvents(c.display(), until);
            readEvents(c);
            followStateChange(c);
        }
        return true;
    }

    // Property changes the writes watch for after asking the window manager to leave the
    // maximised or full-screen state.
    struct StateWatch {
        unsigned long fromSerial = 0;
        ::Atom stateAtom = 0;
        ::Atom extentsAtom = 0;
        Clock::time_point until;
        bool stateChanged = false;
        bool extentsChanged = false;
        bool left = false;
    };

    const std::shared_ptr<X11WindowController::Shared> shared_;
    ::Display* const display_;
    const ::Window client_;
    const Rect startFrame_;
    const std::int32_t processIdentifier_;
    const Clock::duration writeBudget_;
    bool prepared_ = false;
    bool sizeStale_ = false;
    bool gone_ = false;
    bool finished_ = false;
    bool loggedFailure_ = false;
    std::optional<StateWatch> stateWatch_;
};

}  // namespace

X11WindowController::X11WindowController(std::string displayName, std::chrono::nanoseconds writeBudget)
    : displayName_(std::move(displayName)), writeBudget_(writeBudget), shared_(std::make_shared<Shared>()) {}

X11WindowController::~X11WindowController() = default;

std::shared_ptr<WindowCommitting> X11WindowController::windowUnderCursor(Point point) {
    std::unique_lock lock(shared_->mutex);
    if (!shared_->connection || shared_->connection->isLost()) {
        // Handles on the old connection still hold the shared state; they see it replaced.
        shared_->connection = X11Connection::open(displayName_);
        if (!shared_->connection) return nullptr;
    }
    X11Connection& c = *shared_->connection;
    c.noticeWindowManagerChange();
    // Events of windows of earlier gestures that were still on their way.
    XSync(c.display(), False);
    XEvent stale;
    while (XPending(c.display()) > 0) XNextEvent(c.display(), &stale);

    const auto client = c.clientAt(point);
    if (!client || c.isDesktopOrDock(*client)) {
        Log::accessibility().debug("could not resolve the frontmost window at pointer ({}, {})", point.x, point.y);
        return nullptr;
    }
    // Structure events from now on tell a write that the window went away; property events tell
    // the first write when the window manager has taken it out of the maximised state.
    XSelectInput(c.display(), *client, StructureNotifyMask | PropertyChangeMask);
    const auto frame = c.outerFrame(*client);
    if (!frame) {
        Log::accessibility().debug("element under cursor has no readable window frame");
        return nullptr;
    }
    const auto pid = c.cardinal(*client, "_NET_WM_PID").value_or(0);
    ::Display* display = c.display();
    lock.unlock();
    return std::make_shared<X11LiveWindow>(shared_, display, *client, *frame, static_cast<std::int32_t>(pid),
                                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(writeBudget_));
}

}  // namespace quorlane
