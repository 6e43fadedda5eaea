// The window-search adapters on the private desktop: capture of real windows (covered ones too),
// their text read back by recognition, and the tabs of a Qt tab widget through AT-SPI.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <chrono>
#include <string>
#include <vector>

#include "base/PngCodec.hpp"
#include "base/Text.hpp"
#include "e2e/Desktop.hpp"
#include "e2e/Subprocess.hpp"
#include "platform/accessibility/AtspiTabEnumerator.hpp"
#include "platform/search/TesseractTextRecognizer.hpp"
#include "platform/search/X11WindowCapturer.hpp"
#include "platform/x11/X11WindowEnumerator.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace app_WindowSearchAdapterTests {

using namespace std::chrono_literals;

const std::string fixtureProgram = QUORLANE_INSERTION_TARGET;

class WindowSearchAdapterTest : public ::testing::Test {
protected:
    void SetUp() override { QUORLANE_REQUIRE_DESKTOP(); }

    // Starts a fixture window (found by its title) and moves it to the top-left corner.
    std::pair<e2e::Subprocess, WindowInfo> startWindow(std::vector<std::string> arguments, const std::string& title) {
        std::vector<std::string> argv{"env", "-u", "AT_SPI_BUS_ADDRESS", fixtureProgram};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        argv.insert(argv.end(), {"--title", title});
        auto process = e2e::Subprocess::start(argv);
        EXPECT_TRUE(process.has_value());
        const auto found = e2e::run({"xdotool", "search", "--sync", "--onlyvisible", "--name", title});
        const auto id = found.output.substr(0, found.output.find('\n'));
        e2e::run({"xdotool", "windowmove", "--sync", id, "40", "40"});
        e2e::run({"xdotool", "windowactivate", "--sync", id});
        std::optional<WindowInfo> info;
        e2e::waitUntil(
            [&] {
                for (const auto& w : enumerator.windows())
                    if (w.title == title && w.frame.minX() < 60) info = w;
                return info.has_value();
            },
            5s);
        EXPECT_TRUE(info.has_value()) << title;
        return {std::move(*process), info.value_or(WindowInfo{})};
    }

    static std::size_t threadCount() {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
    }

    static std::string joinedLower(const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& line : lines) text += Text::lowercased(line) + "\n";
        return text;
    }

    X11WindowEnumerator enumerator;
    test::TempDir dir;
};

TEST_F(WindowSearchAdapterTest, ACoveredWindowIsCapturedAndItsTextRead) {
    auto [first, firstWindow] = startWindow({"text", "--text", "Quarterly budget spreadsheet"}, "Fixture budget");
    auto [second, secondWindow] = startWindow({"text", "--text", "Holiday photo album"}, "Fixture album");

    X11WindowCapturer capturer(0.5);
    auto image = capturer.snapshot(firstWindow, {});
    ASSERT_TRUE(image.has_value());
    ASSERT_NE(image->handle.asPng(), nullptr);
    const auto decoded = decodePng(image->handle.asPng()->bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_GE(decoded->width, 600);  // 2 x 0.5: the window's own pixel size
    EXPECT_EQ(image->windowRef, firstWindow);

    TesseractTextRecognizer recognizer;
    const auto threads = threadCount();
    const auto text = joinedLower(recognizer.recognizeText(*image, {}));
    // Each engine reads on its own worker: no OpenMP team, whose spinning members starve each
    // other on a busy machine.
    EXPECT_EQ(threadCount(), threads);
    EXPECT_NE(text.find("budget"), std::string::npos) << text;
    EXPECT_NE(text.find("spreadsheet"), std::string::npos) << text;
    EXPECT_EQ(text.find("album"), std::string::npos) << "the covering window was read: " << text;

    const auto readings = recognizer.recognitions();
    EXPECT_EQ(joinedLower(recognizer.recognizeText(*image, {})), text);
    EXPECT_EQ(recognizer.recognitions(), readings);  // the unchanged image came from the cache
}

// A small capture scale halves the window's pixels, and its text with them: 11 pt text arrives
// about 7 px high, which Tesseract hardly reads unless the image is enlarged again.
TEST_F(WindowSearchAdapterTest, AWindowCapturedAtHalfSizeIsStillRead) {
    auto [process, window] = startWindow(
        {"text", "--text", "Quarterly budget spreadsheet for the warehouse", "--point-size", "11"}, "Fixture half size");
    X11WindowCapturer capturer(0.25);
    auto image = capturer.snapshot(window, {});
    ASSERT_TRUE(image.has_value());
    ASSERT_NE(image->pixels, nullptr);
    EXPECT_LE(image->pixels->width, window.frame.size.width / 2 + 1);
    const auto text = joinedLower(TesseractTextRecognizer().recognizeText(*image, {}));
    EXPECT_NE(text.find("budget"), std::string::npos) << text;
    EXPECT_NE(text.find("spreadsheet"), std::string::npos) << text;
    EXPECT_NE(text.find("warehouse"), std::string::npos) << text;
}

TEST_F(WindowSearchAdapterTest, AClosedWindowHasDisappeared) {
    auto [process, window] = startWindow({"text", "--text", "Soon gone"}, "Fixture closing");
    process.stop();
    X11WindowCapturer capturer(0.5);
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            const auto image = capturer.snapshot(window, {});
            return !image && image.error() == CaptureError::windowDisappeared(window.windowID);
        },
        5s));
}

TEST_F(WindowSearchAdapterTest, TabsOfAQtTabWidgetAreListedAndSelected) {
    const auto current = dir.path() / "current";
    auto [process, window] =
        startWindow({"tabs", "--tabs", "Alpha notes,Beta report,Gamma chart", "--out", current.string()}, "Fixture tabs");
    AtspiTabEnumerator tabs([](const WindowInfo&) { return true; });
    std::vector<TabInfo> listed;
    ASSERT_TRUE(e2e::waitUntil([&] { return (listed = tabs.tabs(window, {})).size() == 3; }, 5s, 100ms));
    EXPECT_EQ(listed[0].title, "Alpha notes");
    EXPECT_EQ(listed[2].title, "Gamma chart");
    EXPECT_FALSE(listed[2].isSelected);  // Qt 6.4 marks no tab selected, so none is asserted to be

    EXPECT_TRUE(tabs.selectTab(listed[2], window));
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            std::ifstream in(current);
            std::string name;
            std::getline(in, name);
            return name == "Gamma chart";
        },
        3s));

    TabInfo missing = listed[0];
    missing.index = 5;
    EXPECT_FALSE(tabs.selectTab(missing, window));
}

}  // namespace app_WindowSearchAdapterTests
using namespace app_WindowSearchAdapterTests;
}  // namespace quorlane
