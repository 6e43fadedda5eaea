// The platform's watch on a native window's end against a real X server: a window another client
// destroys, one whose client disconnects and one already gone are all reported; a forgotten one is not.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <vector>

#include "e2e/Desktop.hpp"
#include "platform/x11/X11WindowDestructionWatcher.hpp"

namespace quorlane::e2e {
namespace e2e_X11WindowDestructionWatcherTests {

using namespace std::chrono_literals;

// A client of its own, as another program would be.
class Client {
public:
    Client() : connection_(xcb_connect(nullptr, nullptr)) {}
    ~Client() { disconnect(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool ok() const { return connection_ != nullptr && xcb_connection_has_error(connection_) == 0; }

    std::uint32_t createWindow() {
        const xcb_window_t window = xcb_generate_id(connection_);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 80, 60, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(connection_, window);
        sync();
        return window;
    }
    void destroyWindow(std::uint32_t window) {
        xcb_destroy_window(connection_, window);
        sync();
    }
    void disconnect() {
        if (connection_ != nullptr) xcb_disconnect(connection_);
        connection_ = nullptr;
    }

private:
    void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    xcb_connection_t* connection_;
};

// The windows reported so far, in order.
struct Reports {
    std::mutex mutex;
    std::vector<std::uint32_t> windows;

    std::function<void()> handler(std::uint32_t window) {
        return [this, window] {
            std::lock_guard lock(mutex);
            windows.push_back(window);
        };
    }
    std::vector<std::uint32_t> seen() {
        std::lock_guard lock(mutex);
        return windows;
    }
    bool arrived(std::uint32_t window) {
        return waitUntil(
            [&] {
                const auto now = seen();
                return std::find(now.begin(), now.end(), window) != now.end();
            },
            10s);
    }
};

class X11WindowDestructionWatcherTest : public ::testing::Test {
protected:
    void SetUp() override { QUORLANE_REQUIRE_DESKTOP(); }
};

TEST_F(X11WindowDestructionWatcherTest, ReportsEachWatchedWindowThatEndsOnceAndNoForgottenOne) {
    Client owner;
    Client other;
    ASSERT_TRUE(owner.ok() && other.ok());
    X11WindowDestructionWatcher watcher;
    ASSERT_TRUE(watcher.connected());
    Reports reports;

    const std::uint32_t destroyedByAnother = owner.createWindow();
    const std::uint32_t forgotten = owner.createWindow();
    const std::uint32_t watchedAgain = owner.createWindow();
    watcher.watch(destroyedByAnother, reports.handler(destroyedByAnother));
    watcher.watch(forgotten, reports.handler(forgotten));
    watcher.watch(watchedAgain, reports.handler(0));
    watcher.watch(watchedAgain, reports.handler(watchedAgain));
    watcher.forget(forgotten);

    // The watcher asks for the windows' events on its own thread: a window it has not yet asked
    // about still counts, since asking about a window that is gone fails with BadWindow.
    other.destroyWindow(destroyedByAnother);
    ASSERT_TRUE(reports.arrived(destroyedByAnother));
    other.destroyWindow(forgotten);
    other.destroyWindow(watchedAgain);
    ASSERT_TRUE(reports.arrived(watchedAgain));
    // Events arrive in order: the forgotten window's end came before the last one's.
    EXPECT_EQ(reports.seen(), (std::vector<std::uint32_t>{destroyedByAnother, watchedAgain}));

    // A client that goes away takes its windows with it.
    const std::uint32_t ofAClientThatQuits = owner.createWindow();
    watcher.watch(ofAClientThatQuits, reports.handler(ofAClientThatQuits));
    const std::uint32_t stillOpen = other.createWindow();
    watcher.watch(stillOpen, reports.handler(stillOpen));
    owner.disconnect();
    ASSERT_TRUE(reports.arrived(ofAClientThatQuits));

    // A window that is already gone when it is watched is reported at once.
    const auto before = reports.seen().size();
    watcher.watch(destroyedByAnother, reports.handler(destroyedByAnother));
    EXPECT_TRUE(waitUntil([&] { return reports.seen().size() == before + 1; }, 10s));
    EXPECT_EQ(reports.seen().back(), destroyedByAnother);
    const auto seen = reports.seen();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), stillOpen), 0);
}

}  // namespace e2e_X11WindowDestructionWatcherTests
}  // namespace quorlane::e2e
