// The tray application on a desktop without a tray: one warning, a window that stands in for the
// icon and opens the menu, brought back by another launch; and the icon docks once a tray
// appears. The desktop is a private X server with openbox and, later, trayer.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/Desktop.hpp"
#include "e2e/PrivateXServer.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"

namespace quorlane::e2e {
namespace e2e_ShellTrayHostTests {

using namespace std::chrono_literals;

constexpr const char* noTrayWarning = "no system tray on this desktop";

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Visible windows on the private server that match the xdotool search criteria.
std::vector<std::string> windows(const PrivateXServer& server, const std::vector<std::string>& criteria) {
    std::vector<std::string> argv{"xdotool", "search", "--onlyvisible"};
    argv.insert(argv.end(), criteria.begin(), criteria.end());
    const auto found = run(server.command(argv), 5s);
    std::vector<std::string> ids;
    for (std::size_t at = 0; at < found.output.size();) {
        const auto end = found.output.find('\n', at);
        ids.push_back(found.output.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    std::erase(ids, "");
    return ids;
}

bool noticeShown(const PrivateXServer& server) {
    return !windows(server, {"--name", "^Quorlane is running$"}).empty();
}

// What starts the application on `server`.
std::vector<std::string> onServer(const PrivateXServer& server) { return {"-u XAUTHORITY", "DISPLAY=" + server.display()}; }

// Starts `server`, a private desktop with a window manager and no tray, and the application of
// `shell`, onboarded, on it into `app`; a fatal failure when either does not start.
void startWithoutATray(PrivateXServer& server, const ShellHarness& shell, std::optional<Subprocess>& app) {
    ASSERT_TRUE(server.start(true));
    shell.markOnboarded();
    auto started = shell.start({}, onServer(server));
    ASSERT_TRUE(started) << started.error();
    app.emplace(std::move(*started));
}

// The default button of the notice `notice` (Return) opens the tray menu, and Escape closes it.
void openAndCloseTheMenuFrom(const std::string& notice, const PrivateXServer& server, const ShellHarness& shell) {
    ASSERT_EQ(run(server.command({"xdotool", "windowactivate", "--sync", notice}), 5s).exitCode, 0);
    ASSERT_EQ(run(server.command({"xdotool", "key", "Return"}), 5s).exitCode, 0);
    EXPECT_TRUE(shell.waitForMenu([](const nlohmann::json& m) { return m.at("menuVisible").get<bool>(); }));
    run(server.command({"xdotool", "key", "Escape"}), 5s);
    ASSERT_TRUE(shell.waitForMenu([](const nlohmann::json& m) { return !m.at("menuVisible").get<bool>(); }));
}

TEST(ShellTrayHost, WithoutATrayTheApplicationSaysSoStaysReachableAndDocksWhenATrayAppears) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    PrivateXServer server;
    ShellHarness shell;
    std::optional<Subprocess> app;
    ASSERT_NO_FATAL_FAILURE(startWithoutATray(server, shell, app));

    ASSERT_TRUE(shell.waitForLog(noTrayWarning, 15s)) << shell.log();
    ASSERT_TRUE(waitUntil([&] { return noticeShown(server); }, 5s)) << shell.log();

    // The notice's default button opens the tray menu.
    const auto notice = windows(server, {"--name", "^Quorlane is running$"});
    ASSERT_FALSE(notice.empty());
    const auto icon = run(server.command({"xprop", "-id", notice.front(), "_NET_WM_ICON"}), 5s);
    EXPECT_NE(icon.output.find("Icon (16 x 16)"), std::string::npos) << "the notice has no application icon";
    ASSERT_NO_FATAL_FAILURE(openAndCloseTheMenuFrom(notice.front(), server, shell));

    // Closed, the notice comes back when the application is started again.
    // (xdotool's windowclose destroys the window under the toolkit; the window manager closes it.)
    ASSERT_EQ(run(server.command({"xdotool", "windowactivate", "--sync", notice.front()}), 5s).exitCode, 0);
    ASSERT_EQ(run(server.command({"xdotool", "key", "alt+F4"}), 5s).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return !noticeShown(server); }, 5s));
    const auto again = run(shell.command({}, onServer(server)), 20s);
    ASSERT_EQ(again.exitCode, 0) << again.error;
    EXPECT_TRUE(waitUntil([&] { return noticeShown(server); }, 5s)) << shell.log();

    // A tray appears: the icon docks into it and the notice goes.
    ASSERT_TRUE(server.startClient({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                    "--height", "24", "--SetDockType", "true", "--expand", "true", "--transparent",
                                    "false"}));
    ASSERT_TRUE(shell.waitForLog("a system tray appeared", 15s)) << shell.log();
    EXPECT_TRUE(waitUntil([&] { return !noticeShown(server); }, 5s));
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto found = windows(server, {"--class", "quorlane"});
            if (found.empty()) return false;
            const auto geometry = run(server.command({"xdotool", "getwindowgeometry", found.front()}), 5s);
            return geometry.output.find("Geometry: ") != std::string::npos;
        },
        10s));
    EXPECT_EQ(count(shell.log(), noTrayWarning), 1u) << shell.log();
    EXPECT_EQ(app->stop(5s), 0);
}

// The notice destroyed by another program (no close request) is gone, the program answers (its
// menu opens from the shortcut a second launch offers), and the next launch shows a new notice
// that opens the menu and closes on Escape.
TEST(ShellTrayHost, ANoticeAnotherProgramDestroysIsShownAnewByTheNextLaunch) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    PrivateXServer server;
    ShellHarness shell;
    std::optional<Subprocess> app;
    ASSERT_NO_FATAL_FAILURE(startWithoutATray(server, shell, app));
    ASSERT_TRUE(waitUntil([&] { return noticeShown(server); }, 20s)) << shell.log();
    const auto first = windows(server, {"--name", "^Quorlane is running$"});
    ASSERT_FALSE(first.empty());

    ASSERT_EQ(run(server.command({"xdotool", "windowclose", first.front()}), 5s).exitCode, 0);
    ASSERT_TRUE(shell.waitForLog("the no-tray notice was destroyed by another program", 10s)) << shell.log();
    EXPECT_FALSE(noticeShown(server));
    ASSERT_FALSE(app->waitFor(0ms).has_value()) << "the program ended\n" << shell.log();

    const auto again = run(shell.command({}, onServer(server)), 20s);
    ASSERT_EQ(again.exitCode, 0) << again.error;
    ASSERT_TRUE(waitUntil([&] { return noticeShown(server); }, 10s)) << "no new notice\n" << shell.log();
    const auto second = windows(server, {"--name", "^Quorlane is running$"});
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second.front(), first.front());
    ASSERT_NO_FATAL_FAILURE(openAndCloseTheMenuFrom(second.front(), server, shell));
    // Escape closes the notice itself, as it closes every other window.
    ASSERT_EQ(run(server.command({"xdotool", "windowactivate", "--sync", second.front()}), 5s).exitCode, 0);
    run(server.command({"xdotool", "key", "Escape"}), 5s);
    EXPECT_TRUE(waitUntil([&] { return !noticeShown(server); }, 5s)) << "Escape left the notice open";
    EXPECT_EQ(app->stop(5s), 0);
}

// The Welcome of a first launch destroyed by another program counts as dismissed: the launch
// goes on and is not asked again.
TEST(ShellTrayHost, AWelcomeAnotherProgramDestroysLetsTheLaunchComplete) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    ShellHarness shell;
    auto app = shell.start();
    ASSERT_TRUE(app) << app.error();
    const std::string welcome = waitForWindowNamed("Welcome to Quorlane", 20s);
    ASSERT_FALSE(welcome.empty()) << shell.log();
    EXPECT_EQ(shell.log().find("launched (version "), std::string::npos) << "launched before the Welcome was answered";
    ASSERT_EQ(run({"xdotool", "windowclose", welcome}).exitCode, 0);
    ASSERT_TRUE(shell.waitForLog("launched (version ", 10s)) << shell.log();
    EXPECT_TRUE(shell.waitForMenu([](const nlohmann::json& m) { return m.contains("menuVisible"); }));
    EXPECT_EQ(app->stop(5s), 0);

    auto second = shell.start();
    ASSERT_TRUE(second) << second.error();
    ASSERT_TRUE(waitUntil([&] { return count(shell.log(), "launched (version ") == 2; }, 20s)) << shell.log();
    EXPECT_FALSE(findWindow({"--name", "^Welcome to Quorlane$"})) << "the Welcome came back";
    EXPECT_EQ(second->stop(5s), 0);
}

}  // namespace
using namespace e2e_ShellTrayHostTests;
}  // namespace quorlane::e2e
