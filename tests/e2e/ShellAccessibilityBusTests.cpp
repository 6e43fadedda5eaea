// The tray application and the accessibility bus: a bus that does not answer (its daemon or its
// launcher stopped, or a socket that takes connections and says nothing), at the start or mid-run,
// leaves the program and its dictation working; the program's windows are on the bus whether it
// was named by AT_SPI_BUS_ADDRESS or found through the session's launcher, and once a silent bus
// answers.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/Desktop.hpp"
#include "e2e/PrivateAccessibilitySession.hpp"
#include "e2e/PrivateXServer.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/SilentBus.hpp"
#include "e2e/SpeechTakes.hpp"
#include "e2e/Subprocess.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/TempDir.hpp"

namespace quorlane::e2e {
namespace e2e_ShellAccessibilityBusTests {

using namespace std::chrono_literals;

// Whether a connection of the process serves the root of an accessible application on the bus,
// as a screen reader reads it.
bool onTheBus(const std::string& bus, pid_t pid) {
    const auto names = run({"dbus-send", "--bus=" + bus, "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"});
    std::istringstream lines(names.output);
    for (std::string word; lines >> word;) {
        if (word.size() < 4 || word.substr(0, 2) != "\":") continue;
        const std::string name = word.substr(1, word.size() - 2);
        const auto owner = run({"dbus-send", "--bus=" + bus, "--print-reply=literal", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                "string:" + name});
        if (owner.output.find("uint32 " + std::to_string(pid)) == std::string::npos) continue;
        if (busAnswers(bus, {"--dest=" + name, "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Accessible.GetChildren"}))
            return true;
    }
    return false;
}

// A bus that keeps silent at the start, named by AT_SPI_BUS_ADDRESS or found through the session's
// launcher: the program comes up, and a screen reader finds it once the bus answers. The root
// window names the silent bus too, as the launcher of a person's desktop writes it there.
TEST(ShellAccessibilityBus, ASilentBusAtStartLeavesTheProgramWorkingAndReadOnceItAnswers) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    for (const bool givenByAddress : {false, true}) {
        SCOPED_TRACE(givenByAddress ? "AT_SPI_BUS_ADDRESS and the root window name a socket that never answers"
                                    : "the session's launcher and the root window name a stopped bus daemon");
        std::string problem;
        PrivateAccessibilitySession session;
        ASSERT_TRUE(session.start(problem)) << problem;
        std::unique_ptr<SilentBus> socket;
        std::vector<std::string> extra;
        if (givenByAddress) {
            socket = SilentBus::start(SilentBus::Kind::acceptingSocket, problem);
            ASSERT_TRUE(socket) << problem;
            ASSERT_TRUE(session.nameBusOnDisplay(socket->address()));
            extra = {"AT_SPI_BUS_ADDRESS=" + socket->address()};
        } else {
            session.stop(PrivateAccessibilitySession::Part::daemon);
        }
        ShellHarness shell;
        shell.markOnboarded();
        auto app = session.startProgram(shell, {}, extra);
        ASSERT_TRUE(app) << app.error();
        EXPECT_TRUE(shell.waitForMenu([](const nlohmann::json&) { return true; }, 30s))
            << "the control socket does not answer\n" << shell.log();
        EXPECT_TRUE(shell.waitForLog("the accessibility bus does not answer")) << shell.log();
        EXPECT_FALSE(app->waitFor(0ms)) << shell.log();
        if (givenByAddress) continue;

        session.resume(PrivateAccessibilitySession::Part::daemon);
        EXPECT_TRUE(waitUntil([&] { return onTheBus(session.busAddress(), app->pid()); }, 40s, 200ms)) << shell.log();
        EXPECT_TRUE(shell.waitForLog("screen readers can read the program now")) << shell.log();
    }
}

// The session's launcher stopped before the start (AT_SPI_BUS_ADDRESS unset, as on most desktops):
// the program is up and answering while the launcher still says nothing, and is on the bus once
// the launcher goes on.
TEST(ShellAccessibilityBus, AStoppedLauncherHoldsNeitherTheStartNorScreenReadersAfterIt) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    std::string problem;
    PrivateAccessibilitySession session;
    ASSERT_TRUE(session.start(problem)) << problem;
    session.stop(PrivateAccessibilitySession::Part::launcher);
    ShellHarness shell;
    shell.markOnboarded();
    auto app = session.startProgram(shell);
    ASSERT_TRUE(app) << app.error();
    // D-Bus's own time-out is 25 s: a start that waits on the launcher answers later than this.
    ASSERT_TRUE(shell.waitForMenu(
        [](const nlohmann::json& menu) { return menuItem(menu, {"\u25CF Active"}) != nullptr; }, 20s))
        << "the start waits on the stopped launcher\n" << shell.log();
    EXPECT_EQ(shell.log().find("until it is started again"), std::string::npos) << shell.log();

    session.resume(PrivateAccessibilitySession::Part::launcher);
    EXPECT_TRUE(waitUntil([&] { return onTheBus(session.busAddress(), app->pid()); }, 40s, 200ms)) << shell.log();
    EXPECT_FALSE(app->waitFor(0ms)) << shell.log();
}

#if defined(QUORLANE_EXECUTABLE) && defined(QUORLANE_INSERTION_TARGET)
std::size_t linesWith(const std::string& log, const std::string& piece) {
    std::size_t count = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find(piece) != std::string::npos) ++count;
    return count;
}
#endif

// Dictation needs the X server to paste, not the accessibility bus: with the bus silent from the
// start, with its daemon or its launcher stopped mid-run, every take lands (pasted when the
// "Accessibility" strategy cannot reach the bus) and nothing speaks of a permission taken away.
TEST(ShellAccessibilityBus, TakesLandThroughThePasteWhileTheBusIsSilent) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE) || !defined(QUORLANE_INSERTION_TARGET)
    GTEST_SKIP() << "the application or the insertion target is not built";
#else
    using Part = PrivateAccessibilitySession::Part;
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_TRUE(writeSpeech(speech, "Is the bus there?"));
    std::mutex mutex;
    std::size_t uploads = 0;
    test::LocalHTTPServer endpoint;
    endpoint.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(mutex);
        ++uploads;
        response.set_content(nlohmann::json{{"text", "Take " + std::to_string(uploads) + "."}}.dump(),
                             "application/json");
    });
    endpoint.start();

    std::string problem;
    PrivateAccessibilitySession session;
    ASSERT_TRUE(session.start(problem, {.windowManager = true})) << problem;
    // The target window, the hotkey and the paste are on the session's display.
    PrivateXServer::UseDisplay onSessionDisplay(session.server());
    InsertionTarget target;
    ASSERT_NO_FATAL_FAILURE(target.open(folder.path() / "typed.txt"));
    ShellHarness shell;
    shell.markOnboarded();
    nlohmann::json configuration;
    configuration["speechToText"] = localEndpointSpeechSettings(endpoint.url("/v1"));
    configuration["speechToText"]["injectStrategy"] = "accessibility";
    shell.writeConfiguration(configuration);

    session.stop(Part::daemon);
    auto app = session.startProgram(shell);
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(shell.waitForLog("stt runtime started", 30s)) << shell.log();

    struct Phase {
        const char* what;
        std::optional<Part> resumed;
        std::optional<Part> stopped;
    };
    const Phase phases[] = {
        {"the bus daemon stopped before the start", std::nullopt, std::nullopt},
        {"the bus daemon stopped mid-run", Part::daemon, Part::daemon},
        {"the launcher stopped mid-run", Part::daemon, Part::launcher},
    };
    int take = 0;
    for (const auto& phase : phases) {
        SCOPED_TRACE(phase.what);
        if (phase.resumed) {
            session.resume(*phase.resumed);
            // The program's client has the bus again before it goes silent once more.
            ASSERT_TRUE(shell.waitForLog("screen readers can read the program now", 40s)) << shell.log();
        }
        if (phase.stopped) session.stop(*phase.stopped);
        // Another launch, or the person coming back to the program, reads the permissions again.
        ASSERT_TRUE(shell.control({"activate"})) << shell.log();
        ASSERT_TRUE(target.activate());
        holdHotkeyOver(speech);
        const std::string expected = "Take " + std::to_string(++take) + ".";
        EXPECT_TRUE(waitUntil([&] { return target.typed().find(expected) != std::string::npos; }, 30s))
            << "typed '" << target.typed() << "'\n" << shell.log();
        const auto menu = shell.menu();
        ASSERT_TRUE(menu) << shell.log();
        EXPECT_TRUE(menuItem(*menu, {"\u25CF Active"})) << menu->dump(1);
        EXPECT_FALSE(menuItem(*menu, {"\u26A0 Permission revoked"})) << menu->dump(1);
    }
    EXPECT_EQ(linesWith(shell.log(), "GATED"), 0u) << shell.log();
    EXPECT_LE(linesWith(shell.log(), "the accessibility bus does not answer"), 4u) << shell.log();
    EXPECT_EQ(app->stop(5s), 0);
#endif
}

TEST(ShellAccessibilityBus, TheProgramIsOnTheBusWithAndWithoutItsAddressGiven) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    const std::string bus = environment("AT_SPI_BUS_ADDRESS");
    ASSERT_FALSE(bus.empty());
    for (const bool given : {true, false}) {
        SCOPED_TRACE(given ? "AT_SPI_BUS_ADDRESS set" : "found through org.a11y.Bus");
        ShellHarness shell;
        shell.markOnboarded();
        auto app = shell.start({}, given ? std::vector<std::string>{} : std::vector<std::string>{"-u AT_SPI_BUS_ADDRESS"});
        ASSERT_TRUE(app) << app.error();
        ASSERT_TRUE(shell.waitForMenu([](const nlohmann::json&) { return true; }, 30s)) << shell.log();
        EXPECT_TRUE(waitUntil([&] { return onTheBus(bus, app->pid()); }, 20s, 200ms)) << shell.log();
    }
}

}  // namespace e2e_ShellAccessibilityBusTests
using namespace e2e_ShellAccessibilityBusTests;
}  // namespace quorlane::e2e
