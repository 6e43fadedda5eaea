// The screen-inventory overlay as the X server sees it: a window over the whole display that the
// window manager leaves alone, never takes the focus and lets clicks reach the window below, even
// on the marks it draws. Pictures of the overlay and the panel are kept as artefacts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "AppTestApplication.hpp"
#include "agent/ScreenInventorySnapshot.hpp"
#include "app/core/CoordinateSpace.hpp"
#include "app/inventory/InventoryLabelView.hpp"
#include "app/inventory/ScreenInventoryOverlay.hpp"
#include "app/inventory/ScreenInventoryOverlayView.hpp"
#include "app/inventory/ScreenInventoryPanel.hpp"
#include "e2e/Desktop.hpp"
#include "e2e/Subprocess.hpp"

// Xlib defines macros (None, Bool, Status) that clash with Qt and GoogleTest: include it last.
#include <X11/Xlib.h>

namespace quorlane {
namespace app_ScreenInventoryOverlayTests {

using namespace std::chrono_literals;

// Deleter that lets a unique_ptr own the Xlib connection. unique_ptr does not call it for a null
// pointer, so a fixture whose SetUp ended before XOpenDisplay closes nothing.
struct InventoryDisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// Window id 0 makes grabWindow take the whole screen, so the picture shows the overlay together
// with what lies under it. The result of save is not checked: a picture that cannot be written
// does not fail the test.
void keepScreenshot(const std::string& name) {
    const std::filesystem::path artifacts = QUORLANE_ARTIFACT_DIR;
    std::filesystem::create_directories(artifacts);
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString((artifacts / name).string()));
}

// The item's point is derived as the centre of its box: a box at (40, 60) of 700 by 500 gives
// (390, 310).
ScreenInventoryItem inventoryItem(std::string id, std::string label, Rect box, std::string source) {
    ScreenInventoryItem out;
    out.id = std::move(id);
    out.label = std::move(label);
    out.desktopBox = box;
    out.desktopPoint = {box.origin.x + box.size.width / 2, box.origin.y + box.size.height / 2};
    out.sourceTaskID = std::move(source);
    return out;
}

class ScreenInventoryOverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUORLANE_REQUIRE_DESKTOP();
        test::qtApplication();
        // A connection of the test's own, apart from Qt's, so the checks read the server's state
        // and not what Qt believes about its windows. The null name selects the display from
        // DISPLAY.
        x_.reset(XOpenDisplay(nullptr));
        ASSERT_NE(x_, nullptr);
    }

    // Waits up to 5 s for a condition. The windows under test belong to this process, so each
    // round must run Qt's events before the condition is read; without that, maps, moves and
    // clicks would never be handled. XSync then waits until the server has worked through this
    // connection's requests, and False keeps its queued events.
    bool until(const std::function<bool()>& condition) {
        return e2e::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                XSync(x_.get(), False);
                return condition();
            },
            5s, 10ms);
    }

    // The window's frame in root coordinates. The x and y in XWindowAttributes are relative to the
    // parent, which may be a window manager's frame, so the origin comes from translating the
    // window's (0, 0) to the root; only the size is taken from the attributes.
    Rect rootFrame(const QWidget* window) {
        XWindowAttributes a{};
        XGetWindowAttributes(x_.get(), static_cast<Window>(window->winId()), &a);
        int x = 0;
        int y = 0;
        Window child = 0;
        XTranslateCoordinates(x_.get(), static_cast<Window>(window->winId()), DefaultRootWindow(x_.get()), 0, 0, &x,
                              &y, &child);
        return Rect{{double(x), double(y)}, {double(a.width), double(a.height)}};
    }

    XWindowAttributes attributes(const QWidget* window) {
        XWindowAttributes a{};
        XGetWindowAttributes(x_.get(), static_cast<Window>(window->winId()), &a);
        return a;
    }

    Window focus() {
        Window w = 0;
        int revert = 0;
        XGetInputFocus(x_.get(), &w, &revert);
        return w;
    }

    // The top-level window that receives input at a root point.
    Window inputWindowAt(int x, int y) {
        int rx = 0;
        int ry = 0;
        Window child = 0;
        // Source and destination are both the root, so the coordinates come back unchanged and
        // only the child matters. It is a direct child of the root: for a window the window
        // manager has framed that is the frame, not the window's own id, so compare against it
        // with care.
        XTranslateCoordinates(x_.get(), DefaultRootWindow(x_.get()), DefaultRootWindow(x_.get()), x, y, &rx, &ry,
                              &child);
        return child;
    }

    std::unique_ptr<Display, InventoryDisplayCloser> x_;
};

TEST_F(ScreenInventoryOverlayTest, CoversTheDisplayLetsClicksThroughAndNeverTakesFocus) {
    // The window a person works in, under the overlay.
    QPushButton target(QStringLiteral("Window below"));
    target.setWindowTitle(QStringLiteral("Inventory click target"));
    // Counted on this thread while until() runs Qt's events, so it needs no lock.
    int presses = 0;
    QObject::connect(&target, &QPushButton::pressed, [&] { ++presses; });
    target.setGeometry(300, 260, 360, 220);
    target.show();
    target.activateWindow();
    ASSERT_TRUE(until([&] { return attributes(&target).map_state == IsViewable; }));
    ASSERT_TRUE(until([&] { return focus() == static_cast<Window>(target.winId()) || QApplication::activeWindow(); }));
    // Measured only once the window is viewable, because a window manager may place it elsewhere
    // than setGeometry asked. The items and the click point below are derived from this frame.
    const Rect below = rootFrame(&target);
    const Window focusBefore = focus();

    const Rect display = CoordinateSpace::fromLogical(QGuiApplication::primaryScreen()->geometry());
    ScreenInventorySnapshot snapshot;
    snapshot.profileID = "ui";
    snapshot.profileName = "UI Elements";
    snapshot.displayBounds = display;
    snapshot.pixelSize = display.size;
    // The first item's box is the lower window's own frame, which puts an outline along its edges.
    // "Edge" ends 2 short of the display's right side (width - 10 + 8) and "Top" starts 3 below
    // the upper one, so marks close to the border are drawn too.
    snapshot.items = {
        inventoryItem("window-1", "Inventory click target", below, "windows"),
        inventoryItem("ui-1", "Save", {{below.origin.x + 20, below.origin.y + 30}, {90, 28}}, "ui-inventory"),
        inventoryItem("ui-2", "Edge", {{display.size.width - 10, 400}, {8, 30}}, "ui-inventory"),
        inventoryItem("ui-3", "Top", {{900, 3}, {120, 24}}, "ui-inventory"),
    };

    ScreenInventoryOverlay overlay;
    overlay.show(snapshot, 8);
    QWidget* window = overlay.window();
    ASSERT_TRUE(until([&] { return attributes(window).map_state == IsViewable; }));
    // override_redirect is the X attribute that keeps a window manager from placing, framing or
    // restacking a window.
    EXPECT_TRUE(attributes(window).override_redirect);
    EXPECT_TRUE(until([&] { return rootFrame(window) == display; }));
    // No compositing manager runs in the test desktop: the window is cut down to its marks.
    EXPECT_TRUE(overlay.isMasked());
    EXPECT_EQ(focus(), focusBefore);

    // A click on the outline drawn over the window's left edge reaches that window.
    const int x = int(below.origin.x) + 1;
    // Halfway down the left edge, one pixel in: for a frame at (300, 260) of 360 by 220 the click
    // goes to (301, 370).
    const int y = int(below.origin.y + below.size.height / 2);
    EXPECT_NE(inputWindowAt(x, y), static_cast<Window>(window->winId()));
    auto run = e2e::run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    ASSERT_EQ(run.exitCode, 0);
    // The click comes from another process, so the press is counted only when until() handles the
    // event.
    EXPECT_TRUE(until([&] { return presses == 1; }));
    EXPECT_EQ(focus(), focusBefore);
    EXPECT_TRUE(overlay.isVisible());
    QCoreApplication::processEvents();
    keepScreenshot("screen-inventory-overlay.png");

    overlay.hide();
    EXPECT_TRUE(until([&] { return attributes(window).map_state != IsViewable; }));
    target.hide();
}

// Ten thousand items from a broken or hostile model: a few hundred are drawn, the header says how many.
TEST_F(ScreenInventoryOverlayTest, AHugeInventoryDrawsItsFirstItemsAndStatesTheCount) {
    const Rect display = CoordinateSpace::fromLogical(QGuiApplication::primaryScreen()->geometry());
    ScreenInventorySnapshot snapshot;
    snapshot.profileID = "ui";
    snapshot.profileName = "UI Elements";
    snapshot.displayBounds = display;
    snapshot.pixelSize = display.size;
    // The boxes stay on a bounded area and overlap heavily: x runs from 10 to 1009 and starts
    // again, y grows by one every 20 items, and the last item (i = 9999) lies at (1009, 509).
    for (int i = 0; i < 10'000; ++i)
        snapshot.items.push_back(inventoryItem("ui-" + std::to_string(i + 1), "Button",
                                               {{double(10 + i % 1000), double(10 + i / 20)}, {40, 20}}, "ui-inventory"));
    ScreenInventoryOverlay overlay;
    overlay.show(snapshot, 8);
    QWidget* window = overlay.window();
    ASSERT_TRUE(until([&] { return attributes(window).map_state == IsViewable; }));
    // An outline and a badge per drawn item, and the header.
    const auto views = overlay.view()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // With the 300 items the header reports as shown, this is 601 widgets. Only direct children
    // are counted, so widgets nested inside a mark would not change the number.
    EXPECT_EQ(views.size(), qsizetype(2 * ScreenInventoryOverlayView::maximumShownItems + 1));
    EXPECT_EQ(overlay.view()->header()->text(), QStringLiteral("UI Elements: 10000 items (300 shown)"));
    overlay.hide();
}

TEST_F(ScreenInventoryOverlayTest, ThePanelOnTheDesktop) {
    ScreenInventoryPanel panel;
    ScreenInventorySnapshot snapshot;
    snapshot.profileID = "ui";
    snapshot.profileName = "UI Elements";
    // Fixed bounds, not the real screen's: nothing here compares the panel with the display. The
    // test checks that the panel is mapped, titled and unmapped again.
    snapshot.displayBounds = {{0, 0}, {1600, 1000}};
    snapshot.items = {
        inventoryItem("window-1", "Terminal", {{40, 60}, {700, 500}}, "windows"),
        inventoryItem("ui-1", "Save", {{600, 340}, {80, 40}}, "ui-inventory"),
        inventoryItem("ui-2", "Sidebar", {{0, 80}, {220, 800}}, "layout"),
    };
    panel.show(snapshot);
    QWidget* window = panel.window();
    ASSERT_TRUE(until([&] { return attributes(window).map_state == IsViewable; }));
    EXPECT_EQ(window->windowTitle(), "Screen Inventory");
    // Lets Qt handle events still pending, such as paints, before the picture is taken.
    QCoreApplication::processEvents();
    keepScreenshot("screen-inventory-panel.png");
    panel.hide();
    EXPECT_TRUE(until([&] { return attributes(window).map_state != IsViewable; }));
}

}  // namespace app_ScreenInventoryOverlayTests
using namespace app_ScreenInventoryOverlayTests;
}  // namespace quorlane
