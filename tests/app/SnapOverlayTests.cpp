// The snap preview as the X server sees it: a window the window manager leaves alone, over the
// zone's frame, that lets clicks through and never takes the focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "AppTestApplication.hpp"
#include "app/overlays/SnapOverlay.hpp"
#include "e2e/Desktop.hpp"
#include "platform/x11/X11WindowDestructionWatcher.hpp"

// Xlib defines macros (None, Bool, Status) that clash with Qt and GoogleTest: include it last.
#include <X11/Xlib.h>

namespace quorlane {
namespace app_SnapOverlayTests {

using namespace std::chrono_literals;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

QApplication& application() { return test::qtApplication(); }

class SnapOverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUORLANE_REQUIRE_DESKTOP();
        application();
        x_.reset(XOpenDisplay(nullptr));
        ASSERT_NE(x_, nullptr);
    }

    // Runs Qt's event loop until the X server agrees, or the time is up.
    bool until(const std::function<bool()>& condition) {
        return e2e::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                XSync(x_.get(), False);
                return condition();
            },
            5s, 10ms);
    }

    XWindowAttributes attributes(const SnapOverlay& overlay) {
        XWindowAttributes a{};
        XGetWindowAttributes(x_.get(), static_cast<Window>(overlay.window()->winId()), &a);
        return a;
    }

    Rect rootFrame(const SnapOverlay& overlay) {
        const auto a = attributes(overlay);
        int x = 0;
        int y = 0;
        Window child = 0;
        XTranslateCoordinates(x_.get(), static_cast<Window>(overlay.window()->winId()), DefaultRootWindow(x_.get()), 0,
                              0, &x, &y, &child);
        return Rect{{double(x), double(y)}, {double(a.width), double(a.height)}};
    }

    std::unique_ptr<Display, DisplayCloser> x_;
};

TEST_F(SnapOverlayTest, CoversTheZoneLetsClicksThroughAndNeverTakesFocus) {
    SnapOverlay overlay;
    EXPECT_FALSE(overlay.isVisible());
    Window focusBefore = 0;
    int revert = 0;
    XGetInputFocus(x_.get(), &focusBefore, &revert);

    const ZonePreview left{SnapZone::leftHalf, {{0, 24}, {800, 976}}};
    overlay.show(left);
    ASSERT_TRUE(until([&] { return attributes(overlay).map_state == IsViewable; }));
    const auto window = static_cast<Window>(overlay.window()->winId());
    EXPECT_TRUE(attributes(overlay).override_redirect);
    EXPECT_TRUE(until([&] { return rootFrame(overlay) == left.frame; }));
    EXPECT_EQ(overlay.labelText(), "Left");
    // No compositing manager runs in the test desktop: only the outline and the name are drawn.
    EXPECT_TRUE(overlay.isOutlineOnly());

    // A point on the outline still belongs to what lies below.
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(x_.get(), DefaultRootWindow(x_.get()), DefaultRootWindow(x_.get()), 2, 500, &x, &y, &child);
    EXPECT_NE(child, window);
    Window focus = 0;
    XGetInputFocus(x_.get(), &focus, &revert);
    EXPECT_EQ(focus, focusBefore);

    // The next zone moves and recolours the same window.
    const ZonePreview quarter{SnapZone::topLeft, {{0, 24}, {800, 488}}};
    overlay.show(quarter);
    EXPECT_TRUE(until([&] { return rootFrame(overlay) == quarter.frame; }));
    EXPECT_EQ(static_cast<Window>(overlay.window()->winId()), window);
    EXPECT_EQ(overlay.labelText(), "Top-Left Quarter");
    EXPECT_EQ(SnapOverlay::style(SnapZone::topLeft).colour, SnapOverlay::style(SnapZone::bottomRight).colour);
    EXPECT_NE(SnapOverlay::style(SnapZone::topLeft).colour, SnapOverlay::style(SnapZone::leftHalf).colour);

    overlay.hide();
    EXPECT_TRUE(until([&] { return attributes(overlay).map_state != IsViewable; }));
    overlay.hide();  // hiding a hidden overlay is harmless
    EXPECT_FALSE(overlay.isVisible());
}

TEST_F(SnapOverlayTest, TheEngineCallbackHopsToTheMainThread) {
    auto overlay = std::make_unique<SnapOverlay>();
    auto handler = overlay->pendingZoneHandler();
    const ZonePreview maximize{SnapZone::maximize, {{0, 24}, {1600, 976}}};
    std::thread([&] { handler(maximize); }).join();
    EXPECT_FALSE(overlay->isVisible());  // not before the main thread ran it
    ASSERT_TRUE(until([&] { return overlay->isVisible(); }));
    EXPECT_EQ(overlay->labelText(), "Maximize");

    std::thread([&] { handler(std::nullopt); }).join();
    ASSERT_TRUE(until([&] { return !overlay->isVisible(); }));

    // Once the overlay is gone, late calls do nothing.
    std::thread([&] { handler(maximize); }).join();
    overlay.reset();
    QCoreApplication::processEvents();
    SUCCEED();
}

// Another client destroys the overlay's window outright: the next preview shows in a new one.
TEST_F(SnapOverlayTest, AWindowAnotherClientDestroysIsMadeAnewForTheNextPreview) {
    auto watcher = std::make_shared<X11WindowDestructionWatcher>();
    ASSERT_TRUE(watcher->connected());
    SnapOverlay overlay(watcher);
    const ZonePreview left{SnapZone::leftHalf, {{0, 24}, {800, 976}}};
    overlay.show(left);
    ASSERT_TRUE(until([&] { return attributes(overlay).map_state == IsViewable; }));
    const auto first = static_cast<Window>(overlay.window()->winId());

    XDestroyWindow(x_.get(), first);
    XSync(x_.get(), False);
    ASSERT_TRUE(until([&] { return static_cast<Window>(overlay.window()->winId()) != first; }));
    overlay.show(left);
    EXPECT_TRUE(until([&] { return attributes(overlay).map_state == IsViewable; }));
    EXPECT_EQ(overlay.labelText(), "Left");
}

}  // namespace
using namespace app_SnapOverlayTests;
}  // namespace quorlane

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
