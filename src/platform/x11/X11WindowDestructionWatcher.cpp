/*
 * Calls a handler once when a watched X window is destroyed. A thread of its own owns the XCB
 * connection; callers only change the handler map and the list of windows to select, both under
 * the mutex, and then wake the thread through an eventfd. The thread asks for each listed window's
 * structure events, drains what has arrived, and sleeps until the socket or the eventfd is
 * readable. Handlers therefore run on that thread, not on the caller's.
 */
#include "platform/x11/X11WindowDestructionWatcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "base/Log.hpp"
#include "base/ThreadName.hpp"

namespace quorlane {

struct X11WindowDestructionWatcher::Session {
    xcb_connection_t* connection = nullptr;
    int wakeFd = -1;
    std::mutex mutex;
    // Guarded by `mutex`.
    std::map<std::uint32_t, std::function<void()>> watched;
    std::vector<std::uint32_t> toSelect;
    bool stopping = false;

    ~Session() {
        if (connection) xcb_disconnect(connection);
        if (wakeFd >= 0) close(wakeFd);
    }

    // The eventfd adds up writes, so several wakes before the thread looks merge into one. Change
    // the shared state first, then wake.
    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(wakeFd, &one, sizeof one);
    }

    // Only this thread uses the connection, so nothing else can read an event off the socket
    // between draining the queue and the wait.
    void run() {
        setCurrentThreadName("q.windowgone");
        const int socket = xcb_get_file_descriptor(connection);
        while (true) {
            std::vector<std::uint32_t> select;
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
                // Swapping takes the whole list and leaves an empty one, so the lock is not held
                // during X requests.
                select.swap(toSelect);
            }
            for (const std::uint32_t window : select) {
                const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
            }
            // XCB buffers requests; without the flush the thread could sleep while the server has
            // not heard of the new windows.
            if (!select.empty()) xcb_flush(connection);
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                const std::uint32_t gone = destroyedWindow(*event);
                std::free(event);
                if (gone != 0) report(gone);
            }
            if (xcb_connection_has_error(connection) != 0) {
                Log::app().error("window destruction watching lost its X connection");
                return;
            }
            // No timeout is needed: a wake sent after the list was taken leaves the eventfd
            // readable, so this poll returns at once.
            pollfd fds[] = {{socket, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if ((fds[1].revents & POLLIN) != 0) {
                // Reading resets the counter to 0; otherwise every later poll would return
                // immediately.
                std::uint64_t count = 0;
                [[maybe_unused]] const auto read = ::read(wakeFd, &count, sizeof count);
            }
        }
    }

    // The window an event says is gone, 0 for any other event. Asking for the events of a window
    // that no longer exists fails with BadWindow naming it.
    static std::uint32_t destroyedWindow(const xcb_generic_event_t& event) {
        // The top bit marks events sent by a client: 0x91 becomes 0x11, which is DestroyNotify.
        // Type 0 is an error, which lands in the event queue because the attribute request is
        // unchecked.
        const std::uint8_t type = event.response_type & 0x7f;
        if (type == XCB_DESTROY_NOTIFY) return reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window;
        if (type == 0) {
            const auto& error = reinterpret_cast<const xcb_generic_error_t&>(event);
            if (error.error_code == XCB_WINDOW && error.major_code == XCB_CHANGE_WINDOW_ATTRIBUTES)
                return error.resource_id;
        }
        return 0;
    }

    // The entry is removed before the call, so a handler runs at most once per watch. It is called
    // with the mutex released, so it may itself call watch or forget without deadlocking.
    void report(std::uint32_t window) {
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex);
            const auto found = watched.find(window);
            if (found == watched.end()) return;
            handler = std::move(found->second);
            watched.erase(found);
        }
        if (handler) handler();
    }
};

X11WindowDestructionWatcher::X11WindowDestructionWatcher(const std::string& displayName) {
    auto session = std::make_shared<Session>();
    // xcb_connect returns an object even on failure, and it still has to be disconnected, which
    // the Session destructor does. On either early return session_ stays empty and the other
    // methods do nothing.
    session->connection = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), nullptr);
    if (xcb_connection_has_error(session->connection) != 0) {
        Log::app().error("window destruction watching: no X display");
        return;
    }
    session->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (session->wakeFd < 0) {
        Log::app().error("window destruction watching: no wake-up descriptor");
        return;
    }
    session_ = session;
    thread_ = std::thread([session] { session->run(); });
}

// The join waits for a handler that is still running, so the watcher must not be destroyed from
// inside one.
X11WindowDestructionWatcher::~X11WindowDestructionWatcher() {
    if (!session_) return;
    {
        std::lock_guard lock(session_->mutex);
        session_->stopping = true;
    }
    session_->wake();
    if (thread_.joinable()) thread_.join();
}

void X11WindowDestructionWatcher::watch(std::uint64_t window, std::function<void()> destroyed) {
    if (!session_ || window == 0 || window > 0xffffffffu) return;
    const auto id = static_cast<std::uint32_t>(window);
    {
        std::lock_guard lock(session_->mutex);
        // Stored before the window is selected, so a BadWindow for a window already gone still
        // finds its handler. Watching the same window again replaces the handler.
        session_->watched[id] = std::move(destroyed);
        session_->toSelect.push_back(id);
    }
    session_->wake();
}

void X11WindowDestructionWatcher::forget(std::uint64_t window) {
    if (!session_) return;
    std::lock_guard lock(session_->mutex);
    // The server keeps sending the window's events; report finds no entry and drops them. A
    // handler already taken out of the map still runs.
    session_->watched.erase(static_cast<std::uint32_t>(window));
}

}  // namespace quorlane
