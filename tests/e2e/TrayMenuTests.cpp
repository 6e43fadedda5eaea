// The tray icon and its menu on a real desktop (Xvfb, openbox, trayer): what the menu shows, a
// click that opens it (with a screenshot kept under the build tree), commands driven through the
// rendered items, the welcome alert of the first run, and the ways the application ends.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/PngCodec.hpp"
#include "e2e/Desktop.hpp"
#include "e2e/HeldKeys.hpp"
#include "e2e/Screenshot.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"

namespace quorlane::e2e {
namespace e2e_TrayMenuTests {

using namespace std::chrono_literals;
using nlohmann::json;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string titleOf(const json& snapshot, const std::vector<std::string>& path) {
    const json* item = menuItem(snapshot, path);
    return item ? item->at("title").get<std::string>() : "<missing>";
}

bool flag(const json& snapshot, const std::vector<std::string>& path, const char* name) {
    const json* item = menuItem(snapshot, path);
    return item && item->at(name).get<bool>();
}

std::optional<std::string> windowNamed(const std::string& name) {
    const auto found = run({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}, 5s);
    if (!found.exitCode || *found.exitCode != 0 || found.output.empty()) return std::nullopt;
    return found.output.substr(0, found.output.find('\n'));
}

// Pixels that differ between two screenshots inside a rectangle.
int changedPixels(RgbaImage& a, RgbaImage& b, int x0, int y0, int x1, int y1) {
    int changed = 0;
    for (int y = std::max(0, y0); y < std::min({y1, a.height, b.height}); ++y)
        for (int x = std::max(0, x0); x < std::min({x1, a.width, b.width}); ++x)
            if (std::memcmp(a.pixel(x, y), b.pixel(x, y), 3) != 0) ++changed;
    return changed;
}

class TrayMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUORLANE_REQUIRE_DESKTOP();
        if (environment("QUORLANE_DESKTOP_TRAY") != "1") GTEST_SKIP() << "needs the desktop's tray (with-desktop --tray)";
        if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    }

    std::optional<Subprocess> launch(const std::vector<std::string>& extra = {}) {
        auto process = shell.start({}, extra);
        if (!process) {
            ADD_FAILURE() << process.error();
            return std::nullopt;
        }
        return std::move(*process);
    }

    // Presses Return in the welcome alert until the application has gone on with its launch. The
    // alert's window may be replaced while it is being mapped, so each try looks it up again.
    std::optional<json> dismissWelcome() {
        std::optional<json> active;
        waitUntil(
            [&] {
                if (const auto alert = windowNamed("Welcome to Quorlane")) pressKeyIn(*alert, "Return");
                active = shell.waitForMenu(
                    [](const json& m) { return titleOf(m, {"● Active"}) == "● Active"; }, 1s);
                return active.has_value();
            },
            20s, 100ms);
        return active;
    }

    std::optional<json> waitUntilActive() {
        return shell.waitForMenu([](const json& m) {
            return m.at("trayVisible").get<bool>() && titleOf(m, {"● Active"}) == "● Active";
        });
    }

    ShellHarness shell;
};

TEST_F(TrayMenuTest, TheMenuShowsTheStateAndOpensFromTheTrayIcon) {
    shell.markOnboarded();
    auto app = launch();
    ASSERT_TRUE(app);
    const auto menu = waitUntilActive();
    ASSERT_TRUE(menu) << shell.log();

    const json& items = menu->at("items");
    EXPECT_EQ(items.at(0).at("title"), "● Active");
    EXPECT_FALSE(items.at(0).at("enabled").get<bool>());
    EXPECT_TRUE(items.at(1).at("separator").get<bool>());
    EXPECT_EQ(items.at(2).at("title"), "Gestures");
    EXPECT_EQ(titleOf(*menu, {"Move  ("}), "Move  (Alt+Super)");
    EXPECT_TRUE(flag(*menu, {"Move  ("}, "checked"));
    EXPECT_EQ(titleOf(*menu, {"Resize  ("}), "Resize  (Ctrl+Super)");
    EXPECT_EQ(titleOf(*menu, {"Move Chord"}), "Move Chord: Alt+Super");
    EXPECT_TRUE(flag(*menu, {"Move Chord", "Alt"}, "checked"));
    EXPECT_FALSE(flag(*menu, {"Move Chord", "Ctrl"}, "checked"));
    EXPECT_TRUE(flag(*menu, {"Snapping", "Enabled"}, "checked"));
    EXPECT_TRUE(flag(*menu, {"Snapping", "Quarters (corners)"}, "checked"));
    EXPECT_TRUE(flag(*menu, {"Snapping", "Side Size", "Half (½)"}, "checked"));
    // Dictation and window search are registered; the agent has no runtime in this build and keeps
    // its submenu out of sight.
    EXPECT_TRUE(flag(*menu, {"Speech to Text"}, "visible"));
    EXPECT_TRUE(flag(*menu, {"Window Search"}, "visible"));
    EXPECT_FALSE(flag(*menu, {"Agent (experimental)"}, "visible"));
    EXPECT_TRUE(flag(*menu, {"Settings…"}, "enabled"));
    EXPECT_FALSE(flag(*menu, {"Start at Login"}, "checked"));
    EXPECT_EQ(titleOf(*menu, {"Accessibility:"}), "Accessibility: granted ✓");
    EXPECT_TRUE(flag(*menu, {"Accessibility:"}, "checked"));
    EXPECT_FALSE(flag(*menu, {"Accessibility:"}, "enabled"));
    EXPECT_TRUE(menuItem(*menu, {"Open Config File…"}));
    EXPECT_TRUE(titleOf(*menu, {"About "}).starts_with("About Quorlane  —  "));
    EXPECT_EQ(items.back().at("title"), "Quit Quorlane");
    EXPECT_FALSE(menu->at("menuVisible").get<bool>());

    // A click on the icon in the tray opens the menu.
    const auto icon = findWindow({"--class", "quorlane"});
    ASSERT_TRUE(icon) << "the tray icon is not docked";
    auto before = screenshot();
    ASSERT_TRUE(before);
    const int cx = icon->x + icon->width / 2;
    const int cy = icon->y + icon->height / 2;
    // No --sync: xdotool would wait for a motion that never comes when the pointer is already there
    // (a second run on the same desktop).
    const auto click = run({"xdotool", "mousemove", std::to_string(cx), std::to_string(cy), "click", "1"});
    ASSERT_TRUE(click.exitCode && *click.exitCode == 0) << click.error;
    ASSERT_TRUE(shell.waitForMenu([](const json& m) { return m.at("menuVisible").get<bool>(); }));
    // Let the popup draw before the picture is taken.
    std::optional<RgbaImage> after;
    ASSERT_TRUE(waitUntil(
        [&] {
            after = screenshot();
            return after && changedPixels(*before, *after, cx - 400, cy, cx + 400, cy + 700) > 5000;
        },
        5s, 100ms))
        << "the open menu does not show on the screen";
    const std::filesystem::path artifacts = QUORLANE_ARTIFACT_DIR;
    std::filesystem::create_directories(artifacts);
    const auto png = encodePng(*after);
    ASSERT_TRUE(png);
    std::ofstream(artifacts / "tray-menu.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    EXPECT_GT(std::filesystem::file_size(artifacts / "tray-menu.png"), 1000u);

    run({"xdotool", "key", "Escape"});
    EXPECT_TRUE(shell.waitForMenu([](const json& m) { return !m.at("menuVisible").get<bool>(); }));

    // SIGTERM ends the application the way Quit does.
    EXPECT_EQ(app->stop(5s), 0);
    EXPECT_NE(shell.log().find("termination requested"), std::string::npos);
    EXPECT_NE(shell.log().find("shared input event hub stopped"), std::string::npos) << shell.log();
}

TEST_F(TrayMenuTest, MenuCommandsChangeTheSettingsAndTheMenuFollows) {
    shell.markOnboarded();
    // Stands in for the desktop's opener: records what it was asked to open, whole (the record
    // appears by a rename, never half written).
    const auto opened = shell.binFolder() / "opened.txt";
    {
        std::ofstream script(shell.binFolder() / "xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << opened.string() << ".part' && mv '"
               << opened.string() << ".part' '" << opened.string() << "'\n";
    }
    ::chmod((shell.binFolder() / "xdg-open").c_str(), 0755);
    auto app = launch();
    ASSERT_TRUE(app);
    ASSERT_TRUE(waitUntilActive()) << shell.log();
    const auto configFile = shell.appConfigFolder() / "config.json";
    ASSERT_FALSE(std::filesystem::exists(configFile));

    // "Open Config File…" first writes the configuration in force, then shows its folder.
    ASSERT_EQ(shell.control({"menu-trigger Open Config File…"}).value_or(""), "ok\n");
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(opened); }, 10s)) << shell.log();
    EXPECT_EQ(readFile(opened), "1\n" + shell.appConfigFolder().string() + "\n");
    const auto written = nlohmann::json::parse(readFile(configFile), nullptr, false);
    ASSERT_FALSE(written.is_discarded());
    EXPECT_EQ(written.at("moveEnabled"), true);

    ASSERT_EQ(shell.control({"menu-trigger Snapping > Quarters (corners)"}).value_or(""), "ok\n");
    auto menu = shell.waitForMenu([](const json& m) { return !flag(m, {"Snapping", "Quarters (corners)"}, "checked"); });
    ASSERT_TRUE(menu);
    EXPECT_TRUE(flag(*menu, {"Snapping", "Halves (edges)"}, "checked"));
    // Saved off the GUI thread: in the file a moment after the menu shows it.
    EXPECT_TRUE(waitUntil([&] {
        const auto saved = nlohmann::json::parse(readFile(configFile), nullptr, false);
        return saved.is_object() && saved.value("snap", json::object()).value("zones", json()) ==
                                        json::parse(R"(["halves", "maximize"])");
    }, 10s)) << readFile(configFile);

    ASSERT_EQ(shell.control({"menu-trigger Move Chord > Alt"}).value_or(""), "ok\n");
    menu = shell.waitForMenu([](const json& m) { return titleOf(m, {"Move  ("}) == "Move  (Super)"; });
    ASSERT_TRUE(menu);
    EXPECT_EQ(titleOf(*menu, {"Move Chord"}), "Move Chord: Super");
    // The last modifier of a chord cannot be taken away.
    ASSERT_EQ(shell.control({"menu-trigger Move Chord > Super"}).value_or(""), "ok\n");
    menu = shell.menu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(titleOf(*menu, {"Move Chord"}), "Move Chord: Super");

    const auto autostart = shell.configFolder() / "autostart" / "quorlane.desktop";
    ASSERT_EQ(shell.control({"menu-trigger Start at Login"}).value_or(""), "ok\n");
    ASSERT_TRUE(shell.waitForMenu([](const json& m) { return flag(m, {"Start at Login"}, "checked"); }));
    const std::string entry = readFile(autostart);
    EXPECT_NE(entry.find("Exec=\"" + ShellHarness::executable() + "\""), std::string::npos) << entry;
    ASSERT_EQ(shell.control({"menu-trigger Start at Login"}).value_or(""), "ok\n");
    ASSERT_TRUE(shell.waitForMenu([](const json& m) { return !flag(m, {"Start at Login"}, "checked"); }));
    EXPECT_FALSE(std::filesystem::exists(autostart));

    EXPECT_EQ(shell.control({"menu-trigger Accessibility:"}).value_or(""), "disabled\n");
    EXPECT_EQ(shell.control({"menu-trigger No Such Item"}).value_or(""), "not found\n");

    // Quit from the menu ends the process normally.
    ASSERT_EQ(shell.control({"menu-trigger Quit Quorlane"}).value_or(""), "ok\n");
    const auto status = app->waitFor(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
}

// Unticking Start at Login over an autostart entry of the person's own keeps their entry; the tick
// stays true to it, and the reason is said on screen.
// A program opened from the tray runs in the environment the person started Quorlane with: the
// bus they named, a variable of their own, and none of the variables Quorlane sets for itself.
TEST_F(TrayMenuTest, ProgramsOpenedFromTheTrayGetThePersonsEnvironment) {
    shell.markOnboarded();
    const auto dumped = shell.binFolder() / "environment.txt";
    {
        std::ofstream script(shell.binFolder() / "xdg-open");
        script << "#!/bin/sh\nenv > '" << dumped.string() << ".part' && mv '" << dumped.string() << ".part' '"
               << dumped.string() << "'\n";
    }
    ::chmod((shell.binFolder() / "xdg-open").c_str(), 0755);
    // The bus the desktop names (the test desktop exports it), or one named here.
    std::string bus = environment("AT_SPI_BUS_ADDRESS");
    if (bus.empty()) bus = "unix:path=/nonexistent/quorlane-test-bus";
    auto app = launch({"-u QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "-u QT_QPA_PLATFORM", "-u HF_HOME",
                       "AT_SPI_BUS_ADDRESS=" + bus, "QUORLANE_TEST_PERSONS_OWN=kept"});
    ASSERT_TRUE(app);
    ASSERT_TRUE(waitUntilActive()) << shell.log();

    ASSERT_EQ(shell.control({"menu-trigger Open Config File…"}).value_or(""), "ok\n");
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(dumped); }, 10s)) << shell.log();
    std::map<std::string, std::string> seen;
    std::istringstream lines(readFile(dumped));
    for (std::string line; std::getline(lines, line);)
        if (const auto equals = line.find('='); equals != std::string::npos)
            seen[line.substr(0, equals)] = line.substr(equals + 1);
    EXPECT_EQ(seen["AT_SPI_BUS_ADDRESS"], bus);
    EXPECT_EQ(seen["QUORLANE_TEST_PERSONS_OWN"], "kept");
    for (const char* added : {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QT_QPA_PLATFORM", "HF_HOME"})
        EXPECT_FALSE(seen.contains(added)) << added << "=" << seen[added];
    EXPECT_EQ(app->stop(5s), 0) << shell.log();
}

TEST_F(TrayMenuTest, UntickingStartAtLoginOverTheirOwnEntryKeepsItAndSaysWhy) {
    shell.markOnboarded();
    const auto autostart = shell.configFolder() / "autostart" / "quorlane.desktop";
    std::filesystem::create_directories(autostart.parent_path());
    const std::string own = "[Desktop Entry]\nType=Application\nExec=env LANG=de_DE.UTF-8 quorlane\n";
    std::ofstream(autostart) << own;
    auto app = launch();
    ASSERT_TRUE(app);
    ASSERT_TRUE(waitUntilActive()) << shell.log();
    ASSERT_TRUE(shell.waitForMenu([](const json& m) { return flag(m, {"Start at Login"}, "checked"); }));

    ASSERT_EQ(shell.control({"menu-trigger Start at Login"}).value_or(""), "ok\n");
    ASSERT_TRUE(shell.waitForLog("login item notice: Quorlane still starts at login: " + autostart.string() +
                                 " is an entry of your own"))
        << shell.log();
    const auto menu = shell.menu();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(flag(*menu, {"Start at Login"}, "checked"));
    EXPECT_EQ(readFile(autostart), own);
    EXPECT_EQ(app->stop(10s), 0);
}

TEST_F(TrayMenuTest, TheFirstRunWelcomesBeforeAnythingStartsAndResetStartsOver) {
    auto first = launch();
    ASSERT_TRUE(first);
    std::optional<std::string> alert;
    ASSERT_TRUE(waitUntil([&] { return (alert = windowNamed("Welcome to Quorlane")).has_value(); }, 15s)) << shell.log();
    // While the alert is up the launch event has not been sent: nothing is started yet.
    const auto waiting = shell.menu();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(titleOf(*waiting, {"…"}), "…");
    EXPECT_EQ(shell.log().find("event tap installed"), std::string::npos);

    ASSERT_TRUE(dismissWelcome()) << shell.log();
    const auto preferences = nlohmann::json::parse(readFile(shell.appConfigFolder() / "preferences.json"), nullptr, false);
    EXPECT_EQ(preferences.value("com.kezo.quorlane.hasOnboarded", false), true);
    EXPECT_EQ(first->stop(5s), 0) << shell.log();

    // The second run goes straight to work, and a reset value other than "1" changes nothing.
    {
        std::ofstream(shell.appConfigFolder() / "config.json") << R"({"moveEnabled": false})";
    }
    auto second = launch({"QUORLANE_RESET=true"});
    ASSERT_TRUE(second);
    const auto menu = waitUntilActive();
    ASSERT_TRUE(menu);
    EXPECT_FALSE(flag(*menu, {"Move  ("}, "checked"));
    EXPECT_FALSE(windowNamed("Welcome to Quorlane"));
    EXPECT_EQ(second->stop(5s), 0);

    // QUORLANE_RESET=1 forgets the configuration and the welcome.
    auto third = launch({"QUORLANE_RESET=1"});
    ASSERT_TRUE(third);
    ASSERT_TRUE(waitUntil([&] { return (alert = windowNamed("Welcome to Quorlane")).has_value(); }, 15s)) << shell.log();
    EXPECT_NE(shell.log().find("QUORLANE_RESET=1 — wiped persisted config and app preferences"), std::string::npos);
    const auto reset = dismissWelcome();
    ASSERT_TRUE(reset);
    EXPECT_TRUE(flag(*reset, {"Move  ("}, "checked"));
    EXPECT_EQ(third->stop(5s), 0);
}

}  // namespace
using namespace e2e_TrayMenuTests;
}  // namespace quorlane::e2e
