// The tray application on a desktop without a tray: one warning, a window that stands in for the
// icon and opens the menu, brought back by another launch; and the icon docks once a tray
// appears. The desktop is a private X server with openbox and, later, trayer.
#include <gtest/gtest.h>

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

TEST(ShellTrayHost, WithoutATrayTheApplicationSaysSoStaysReachableAndDocksWhenATrayAppears) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    PrivateXServer server;
    ASSERT_TRUE(server.start(true));
    ShellHarness shell;
    shell.markOnboarded();
    const std::vector<std::string> onServer{"-u XAUTHORITY", "DISPLAY=" + server.display()};
    auto app = shell.start({}, onServer);
    ASSERT_TRUE(app) << app.error();

    ASSERT_TRUE(shell.waitForLog(noTrayWarning, 15s)) << shell.log();
    ASSERT_TRUE(waitUntil([&] { return noticeShown(server); }, 5s)) << shell.log();

    // The notice's default button opens the tray menu.
    const auto notice = windows(server, {"--name", "^Quorlane is running$"});
    ASSERT_FALSE(notice.empty());
    const auto icon = run(server.command({"xprop", "-id", notice.front(), "_NET_WM_ICON"}), 5s);
    EXPECT_NE(icon.output.find("Icon (16 x 16)"), std::string::npos) << "the notice has no application icon";
    ASSERT_EQ(run(server.command({"xdotool", "windowactivate", "--sync", notice.front()}), 5s).exitCode, 0);
    ASSERT_EQ(run(server.command({"xdotool", "key", "Return"}), 5s).exitCode, 0);
    EXPECT_TRUE(shell.waitForMenu([](const nlohmann::json& m) { return m.at("menuVisible").get<bool>(); }));
    run(server.command({"xdotool", "key", "Escape"}), 5s);
    ASSERT_TRUE(shell.waitForMenu([](const nlohmann::json& m) { return !m.at("menuVisible").get<bool>(); }));

    // Closed, the notice comes back when the application is started again.
    // (xdotool's windowclose destroys the window under the toolkit; the window manager closes it.)
    ASSERT_EQ(run(server.command({"xdotool", "windowactivate", "--sync", notice.front()}), 5s).exitCode, 0);
    ASSERT_EQ(run(server.command({"xdotool", "key", "alt+F4"}), 5s).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return !noticeShown(server); }, 5s));
    const auto again = run(shell.command({}, onServer), 20s);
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

}  // namespace
using namespace e2e_ShellTrayHostTests;
}  // namespace quorlane::e2e
