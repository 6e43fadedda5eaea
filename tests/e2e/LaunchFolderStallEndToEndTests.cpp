// A folder the launch touches stops answering before the launch (a bindfs whose daemon is stopped,
// as a network home after a suspend): the tray shows and answers, says which folder does not
// answer, and Quit from the tray ends the process in an orderly way. With the configuration
// folder stopped the program runs on its defaults and never writes over the person's file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/Desktop.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"
#include "support/ScopedEnv.hpp"
#include "support/StallableMount.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace e2e_LaunchFolderStallEndToEndTests {

using namespace std::chrono_literals;

enum class Stalled { state, cache, configuration };

struct Case {
    Stalled folder;
    const char* name;  // as the program names it
};

constexpr Case cases[] = {
    {Stalled::state, "state folder"},
    {Stalled::cache, "cache folder"},
    {Stalled::configuration, "configuration folder"},
};

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Under the address sanitizer the leak check at exit stops every thread first, and a thread left in
// a request the stopped daemon never answers cannot stop: the check would hold the exit.
std::optional<std::string> optionsWithoutLeakCheck() {
    const char* options = std::getenv("ASAN_OPTIONS");
    if (options == nullptr || *options == '\0') return std::nullopt;
    return std::string(options) + ":detect_leaks=0";
}

TEST(LaunchFolderStall, ALaunchWithAFolderNotAnsweringShowsItsTraySaysWhichAndQuits) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE)
    GTEST_SKIP() << "the application is not built";
#else
    for (const Case& stalled : cases) {
        SCOPED_TRACE(stalled.name);
        e2e::ShellHarness shell;
        test::TempDir caches;
        test::TempDir behind;
        const auto cacheHome = caches.path() / "cache";
        std::filesystem::create_directories(cacheHome);
        shell.markOnboarded();
        const nlohmann::json persons = {{"moveEnabled", false}};
        shell.writeConfiguration(persons);
        std::filesystem::path folder;
        switch (stalled.folder) {
            case Stalled::state: folder = shell.stateFolder() / "quorlane"; break;
            case Stalled::cache: folder = cacheHome; break;
            case Stalled::configuration: folder = shell.appConfigFolder(); break;
        }
        // What the folder holds goes behind the mount, as it was.
        std::filesystem::create_directories(folder);
        std::filesystem::copy(folder, behind.path(), std::filesystem::copy_options::recursive);
        std::filesystem::remove_all(folder);  // a FUSE mount goes only on an empty folder
        const auto personsFile = behind.path() / "config.json";
        const std::string personsText =
            stalled.folder == Stalled::configuration ? fileText(personsFile) : std::string();
        std::optional<e2e::Subprocess> app;
        // After the program: it goes first, letting the daemon go on before the program is ended.
        test::StallableMount mount(behind.path(), folder);
        if (mount.problem()) GTEST_SKIP() << *mount.problem();
        mount.stall();
        std::optional<test::ScopedEnv> leakCheck;
        if (const auto options = optionsWithoutLeakCheck()) leakCheck.emplace("ASAN_OPTIONS", options->c_str());

        auto started = shell.start({}, {"XDG_CACHE_HOME=" + cacheHome.string()});
        ASSERT_TRUE(started) << started.error();
        app.emplace(std::move(*started));
        // Its instance lock, which names the control socket, is kept in the runtime folder then.
        if (stalled.folder == Stalled::state) shell.useStateFolder(shell.runtimeFolder());
        ASSERT_TRUE(shell.waitForLog("launched (version ", 30s)) << shell.log();
        // The tray answers: its menu comes back over the control socket, which the interface thread serves.
        EXPECT_TRUE(shell.waitForMenu([](const nlohmann::json&) { return true; }, 10s)) << shell.log();
        EXPECT_TRUE(shell.waitForLog("The " + std::string(stalled.name) + " (" + folder.string() + ") does not answer", 10s))
            << shell.log();

        if (stalled.folder == Stalled::configuration) {
            // Back for a moment: the person is told to start again for their settings; stopped
            // again, the quit goes on without it.
            mount.go();
            EXPECT_TRUE(shell.waitForLog("(" + folder.string() + ") answers again; quit Quorlane and start it again", 20s))
                << shell.log();
            mount.stall();
        }

        const auto asked = std::chrono::steady_clock::now();
        ASSERT_EQ(shell.control({"menu-trigger Quit Quorlane"}).value_or(""), "ok\n") << shell.log();
        // A hang guard well short of the quit's 45 s backstop; a request the daemon read before it
        // stopped holds its thread, which only the disk ends.
        const auto status = app->waitForEndBesideAHeldRequest(30s, [&] { mount.go(); });
        std::printf("quit with the %s stalled -> process ended: %.2f s\n", stalled.name,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
        ASSERT_TRUE(status) << "still running\n" << shell.log();
        EXPECT_EQ(*status, 0) << shell.log();
        EXPECT_EQ(shell.log().find("ending the process"), std::string::npos) << shell.log();
        mount.go();
        if (stalled.folder == Stalled::configuration) {
            EXPECT_EQ(fileText(personsFile), personsText) << shell.log();
        }
    }
#endif
}

}  // namespace e2e_LaunchFolderStallEndToEndTests
}  // namespace quorlane
