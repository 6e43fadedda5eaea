// The tray application when its X server goes away under it: the process ends with status 1 and
// one line saying why, never a crash, and the configuration stays as it was. Each run gets an X
// server of its own, so the shared desktop of the other tests stays up.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/Desktop.hpp"
#include "e2e/PrivateXServer.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"

namespace quorlane::e2e {
namespace e2e_ShellDisplayLossTests {

using namespace std::chrono_literals;

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

TEST(ShellDisplayLoss, LosingTheXServerEndsTheApplicationCleanly) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    // The crash this guards against came from a race, so one run proves little.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ShellHarness shell;
        shell.markOnboarded();
        std::filesystem::create_directories(shell.appConfigFolder());
        const std::string configuration = R"({"moveEnabled": false})";
        std::ofstream(shell.appConfigFolder() / "config.json") << configuration;

        PrivateXServer server;
        ASSERT_TRUE(server.start());
        auto app = shell.start({}, {"-u XAUTHORITY", "DISPLAY=" + server.display()});
        ASSERT_TRUE(app) << app.error();
        ASSERT_TRUE(shell.waitForLog("launched (version")) << shell.log();
        // The window manager's event tap runs on a connection and thread of its own.
        ASSERT_TRUE(shell.waitForLog("event tap installed")) << shell.log();

        ::kill(server.server().pid(), SIGKILL);
        server.server().waitFor(5s);
        const auto status = app->waitFor(10s);
        ASSERT_TRUE(status) << "still running after its X server went away\n" << shell.log();
        EXPECT_EQ(*status, 1) << shell.log();
        EXPECT_EQ(occurrences(shell.log(), "lost the connection to the X server"), 1u) << shell.log();
        EXPECT_EQ(fileText(shell.appConfigFolder() / "config.json"), configuration);
    }
}

}  // namespace
using namespace e2e_ShellDisplayLossTests;
}  // namespace quorlane::e2e
