// The settings window on a real desktop: opened by a control URL, each pane chosen in the
// sidebar and kept as a screenshot under the build tree, and a hand edit of config.json that
// shows in the open window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/PngCodec.hpp"
#include "e2e/Desktop.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"

// Xlib defines macros (None, Bool, Status) that clash with GoogleTest: include it last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quorlane::e2e {
namespace e2e_SettingsWindowTests {

using namespace std::chrono_literals;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// The whole screen, with the window on it and its frame.
std::optional<RgbaImage> capture() {
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) return std::nullopt;
    const Window root = DefaultRootWindow(display.get());
    XWindowAttributes attributes{};
    XGetWindowAttributes(display.get(), root, &attributes);
    XImage* image = XGetImage(display.get(), root, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    RgbaImage out{attributes.width, attributes.height,
                  std::vector<std::uint8_t>(static_cast<std::size_t>(attributes.width) * attributes.height * 4)};
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            std::uint8_t* px = out.pixel(x, y);
            px[0] = static_cast<std::uint8_t>((p & image->red_mask) >> 16);
            px[1] = static_cast<std::uint8_t>((p & image->green_mask) >> 8);
            px[2] = static_cast<std::uint8_t>(p & image->blue_mask);
            px[3] = 255;
        }
    XDestroyImage(image);
    return out;
}

bool keep(const RgbaImage& image, const std::string& name) {
    const std::filesystem::path artifacts = QUORLANE_ARTIFACT_DIR;
    std::filesystem::create_directories(artifacts);
    const auto png = encodePng(image);
    if (!png) return false;
    std::ofstream(artifacts / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    return std::filesystem::file_size(artifacts / name) > 1000;
}

TEST(SettingsWindow, EachPaneOnTheDesktopAndAHandEditShows) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    ShellHarness shell;
    shell.markOnboarded();
    auto process = shell.start();
    ASSERT_TRUE(process) << process.error();
    ASSERT_TRUE(shell.waitForLog("launched (version ")) << shell.log();

    ASSERT_TRUE(shell.control({"url quorlane://mm/open"})) << shell.log();
    std::optional<WindowBox> window;
    ASSERT_TRUE(waitUntil([&] { return (window = findWindow({"--name", "^Quorlane Settings$"})).has_value(); }, 10s, 100ms))
        << shell.log();
    EXPECT_EQ(window->width, 760);
    run({"xdotool", "windowactivate", "--sync", window->id});

    // This build registers no feature runtime, so the sidebar holds General and Gestures: the
    // first row, then the one below it with the arrow key.
    run({"xdotool", "mousemove", "--window", window->id, "60", "12", "click", "1"});
    for (const char* pane : {"general", "gestures"}) {
        std::this_thread::sleep_for(600ms);
        const auto image = capture();
        ASSERT_TRUE(image);
        EXPECT_TRUE(keep(*image, std::string("settings-") + pane + ".png")) << pane;
        if (std::string_view(pane) == "general") run({"xdotool", "key", "Down"});
    }

    // An edit of the file by hand reaches the open window (and is saved back in order).
    const auto file = shell.appConfigFolder() / "config.json";
    std::filesystem::create_directories(shell.appConfigFolder());
    std::ofstream(file) << R"({"moveEnabled": false, "resizeAnchor": "nearestCorner"})";
    EXPECT_TRUE(shell.waitForLog("config.json was edited; taking in the new settings")) << shell.log();
    std::this_thread::sleep_for(600ms);
    const auto image = capture();
    ASSERT_TRUE(image);
    EXPECT_TRUE(keep(*image, "settings-gestures-after-hand-edit.png"));
    std::ifstream saved(file);
    const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"nearestCorner\""), std::string::npos) << text;
}

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SettingsWindow, TheWheelOverTheGesturesPaneChangesNoSetting) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    ShellHarness shell;
    shell.markOnboarded();
    const auto file = shell.appConfigFolder() / "config.json";
    std::filesystem::create_directories(shell.appConfigFolder());
    std::ofstream(file) << R"({"resizeAnchor": "bottomRight"})";
    auto process = shell.start();
    ASSERT_TRUE(process) << process.error();
    ASSERT_TRUE(shell.waitForLog("launched (version ")) << shell.log();
    ASSERT_TRUE(shell.control({"url quorlane://mm/open"})) << shell.log();
    std::optional<WindowBox> window;
    ASSERT_TRUE(waitUntil([&] { return (window = findWindow({"--name", "^Quorlane Settings$"})).has_value(); }, 10s, 100ms))
        << shell.log();
    run({"xdotool", "windowactivate", "--sync", window->id});
    run({"xdotool", "mousemove", "--window", window->id, "60", "12", "click", "1"});
    std::this_thread::sleep_for(300ms);
    run({"xdotool", "key", "Down"});  // the Gestures pane: two drop-downs among toggles and buttons
    std::this_thread::sleep_for(600ms);
    const std::string before = fileText(file);

    // Real wheel turns down across the whole pane, one grid point at a time, the mouse never clicked.
    std::vector<std::string> sweep{"xdotool"};
    for (int y = 40; y < window->height - 10; y += 12)
        for (int x = 220; x < window->width - 10; x += 40)
            for (const auto& word : {std::string("mousemove"), std::string("--window"), window->id, std::to_string(x),
                                     std::to_string(y), std::string("click"), std::string("5")})
                sweep.push_back(word);
    run(sweep, 60s);
    std::this_thread::sleep_for(800ms);
    const auto image = capture();
    ASSERT_TRUE(image);
    EXPECT_TRUE(keep(*image, "settings-gestures-after-wheel.png"));
    EXPECT_EQ(fileText(file), before);
}

}  // namespace e2e_SettingsWindowTests
using namespace e2e_SettingsWindowTests;
}  // namespace quorlane::e2e
