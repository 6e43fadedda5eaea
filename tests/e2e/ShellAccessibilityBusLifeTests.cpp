// The tray application on a desktop that names its accessibility bus as a person's does: the
// launcher knows the display, so the root window's AT_SPI_BUS names the bus too. A bus daemon hung
// before the start holds neither the start nor dictation; a daemon killed mid-run takes nothing
// away; a registry that restarts, or a bus that replaces a dead one, reads the program again.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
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
#include "e2e/SpeechTakes.hpp"
#include "e2e/Subprocess.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/TempDir.hpp"

namespace quorlane::e2e {
namespace e2e_ShellAccessibilityBusLifeTests {

using namespace std::chrono_literals;

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Connection = std::unique_ptr<GDBusConnection, ObjectUnref>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// A client of one bus, as a screen reader is; every call gives up after two seconds.
class BusClient {
public:
    explicit BusClient(const std::string& address) {
        connection_.reset(g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
    }
    explicit operator bool() const { return connection_ != nullptr; }

    Variant call(const std::string& name, const std::string& path, const char* interface, const char* method,
                 GVariant* arguments = nullptr) const {
        if (!connection_) {
            if (arguments != nullptr) g_variant_unref(g_variant_ref_sink(arguments));
            return nullptr;
        }
        return Variant(g_dbus_connection_call_sync(connection_.get(), name.c_str(), path.c_str(), interface, method,
                                                   arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
    }

    std::optional<std::string> owner(const std::string& name) const {
        auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                          g_variant_new("(s)", name.c_str()));
        if (!reply) return std::nullopt;
        const gchar* unique = nullptr;
        g_variant_get(reply.get(), "(&s)", &unique);
        return std::string(unique);
    }

    pid_t pidOf(const std::string& name) const {
        auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()));
        guint32 pid = 0;
        if (reply) g_variant_get(reply.get(), "(u)", &pid);
        return static_cast<pid_t>(pid);
    }

    // The (bus name, path) references of an accessible's children.
    std::vector<std::pair<std::string, std::string>> children(const std::string& name, const std::string& path) const {
        std::vector<std::pair<std::string, std::string>> found;
        auto reply = call(name, path, "org.a11y.atspi.Accessible", "GetChildren");
        if (!reply) return found;
        GVariantIter* iter = nullptr;
        g_variant_get(reply.get(), "(a(so))", &iter);
        const gchar* child = nullptr;
        const gchar* childPath = nullptr;
        while (g_variant_iter_next(iter, "(&s&o)", &child, &childPath)) found.emplace_back(child, childPath);
        g_variant_iter_free(iter);
        return found;
    }

    std::string accessibleName(const std::string& name, const std::string& path) const {
        auto reply = call(name, path, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.a11y.atspi.Accessible", "Name"));
        if (!reply) return {};
        GVariant* inner = nullptr;
        g_variant_get(reply.get(), "(v)", &inner);
        Variant value(inner);
        return g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) ? g_variant_get_string(inner, nullptr) : "";
    }

private:
    Connection connection_;
};

const std::string registryName = "org.a11y.atspi.Registry";
const std::string rootPath = "/org/a11y/atspi/accessible/root";

// Whether the registry on `bus` lists an application served by a connection of `pid`.
// How many times the registry lists the program: a screen reader shows it as often.
std::size_t timesListed(const std::string& bus, pid_t pid) {
    const BusClient client(bus);
    std::size_t listed = 0;
    for (const auto& [name, path] : client.children(registryName, rootPath))
        if (client.pidOf(name) == pid) ++listed;
    return listed;
}
bool listedByRegistry(const std::string& bus, pid_t pid) { return timesListed(bus, pid) > 0; }

// The accessibles under the program's window titled `title`, read over `bus` as a screen reader
// reads them (at most a few hundred): how many, and how many have a name.
struct WindowRead {
    int nodes = 0;
    int named = 0;
};
WindowRead readWindow(const std::string& bus, pid_t pid, const std::string& title) {
    const BusClient client(bus);
    WindowRead read;
    for (const auto& [app, appPath] : client.children(registryName, rootPath)) {
        if (client.pidOf(app) != pid) continue;
        for (const auto& [name, path] : client.children(app, rootPath)) {
            if (client.accessibleName(name, path).find(title) == std::string::npos) continue;
            std::vector<std::pair<std::string, std::string>> pending{{name, path}};
            while (!pending.empty() && read.nodes < 400) {
                const auto [nodeName, nodePath] = pending.back();
                pending.pop_back();
                ++read.nodes;
                if (!client.accessibleName(nodeName, nodePath).empty()) ++read.named;
                for (auto& child : client.children(nodeName, nodePath)) pending.push_back(std::move(child));
            }
        }
    }
    return read;
}

using Part = PrivateAccessibilitySession::Part;
constexpr PrivateAccessibilitySession::Options withWindowManager{.ownDisplay = true, .windowManager = true};

#if defined(QUORLANE_EXECUTABLE) && defined(QUORLANE_INSERTION_TARGET)
// A speech endpoint whose n-th upload is heard as "Take n.".
class CountingEndpoint {
public:
    CountingEndpoint() {
        server_.routes().Post("/v1/audio/transcriptions", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            ++uploads_;
            response.set_content(nlohmann::json{{"text", "Take " + std::to_string(uploads_) + "."}}.dump(),
                                 "application/json");
        });
        server_.start();
    }
    std::string url() const { return server_.url("/v1"); }

private:
    std::mutex mutex_;
    int uploads_ = 0;
    test::LocalHTTPServer server_;
};

std::size_t linesWith(const std::string& log, const std::string& piece) {
    std::size_t count = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find(piece) != std::string::npos) ++count;
    return count;
}

// One take on the session's display into the target: it lands, and dictation is neither gated
// nor said to have lost a permission. The permissions are read again first, as when the person
// comes back to the program.
void takeLands(const ShellHarness& shell, const InsertionTarget& target, const std::filesystem::path& speech, int take) {
    ASSERT_TRUE(shell.control({"activate"})) << shell.log();
    ASSERT_TRUE(target.activate());
    holdHotkeyOver(speech);
    const std::string expected = "Take " + std::to_string(take) + ".";
    EXPECT_TRUE(waitUntil([&] { return target.typed().find(expected) != std::string::npos; }, 30s))
        << "typed '" << target.typed() << "'\n" << shell.log();
    const auto menu = shell.menu();
    ASSERT_TRUE(menu) << shell.log();
    EXPECT_TRUE(menuItem(*menu, {"\u25CF Active"})) << menu->dump(1);
    EXPECT_FALSE(menuItem(*menu, {"\u26A0 Permission revoked \u2014 re-grant to resume"})) << menu->dump(1);
}
#endif

// The bus daemon hung before the start, named by the root window and by the launcher: the
// program is up well within D-Bus's own time-out (25 s), dictation pastes, and a screen reader
// finds the program once the daemon goes on.
TEST(ShellAccessibilityBusLife, AHungBusDaemonHoldsNeitherTheStartNorATake) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE) || !defined(QUORLANE_INSERTION_TARGET)
    GTEST_SKIP() << "the application or the insertion target is not built";
#else
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_TRUE(writeSpeech(speech, "Is the bus there?"));
    CountingEndpoint endpoint;
    std::string problem;
    PrivateAccessibilitySession session;
    ASSERT_TRUE(session.start(problem, withWindowManager)) << problem;
    // The target is a Qt program too, so it starts while the bus answers.
    const PrivateXServer::UseDisplay display(session.server());
    InsertionTarget target;
    ASSERT_NO_FATAL_FAILURE(target.open(folder.path() / "typed.txt"));
    session.stop(Part::daemon);

    ShellHarness shell;
    shell.markOnboarded();
    nlohmann::json configuration;
    configuration["speechToText"] = localEndpointSpeechSettings(endpoint.url());
    shell.writeConfiguration(configuration);
    auto app = session.startProgram(shell);
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(shell.waitForMenu(
        [](const nlohmann::json& menu) { return menuItem(menu, {"\u25CF Active"}) != nullptr; }, 20s))
        << "the start waits on the hung bus daemon\n" << shell.log();
    EXPECT_TRUE(shell.waitForLog("its accessibility bridge takes the bus from the program")) << shell.log();
    ASSERT_NO_FATAL_FAILURE(takeLands(shell, target, speech, 1));

    session.resume(Part::daemon);
    EXPECT_TRUE(waitUntil([&] { return listedByRegistry(session.busAddress(), app->pid()); }, 40s, 200ms))
        << shell.log();
    EXPECT_EQ(linesWith(shell.log(), "GATED"), 0u) << shell.log();
    EXPECT_FALSE(app->waitFor(0ms)) << shell.log();
#endif
}

// The bus daemon killed mid-run (its launcher ends with it), with "Insert directly" and with the
// paste: takes right after, once the program has seen the bus go, and after that all land; a new
// launcher's bus then has the program again.
TEST(ShellAccessibilityBusLife, AKilledBusDaemonTakesNothingAwayAndANewBusHasTheProgram) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE) || !defined(QUORLANE_INSERTION_TARGET)
    GTEST_SKIP() << "the application or the insertion target is not built";
#else
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_TRUE(writeSpeech(speech, "Is the bus there?"));
    for (const char* strategy : {"pasteAndRestore", "accessibility"}) {
        SCOPED_TRACE(strategy);
        CountingEndpoint endpoint;
        std::string problem;
        PrivateAccessibilitySession session;
        ASSERT_TRUE(session.start(problem, withWindowManager)) << problem;
        ShellHarness shell;
        shell.markOnboarded();
        nlohmann::json configuration;
        configuration["speechToText"] = localEndpointSpeechSettings(endpoint.url());
        configuration["speechToText"]["injectStrategy"] = strategy;
        shell.writeConfiguration(configuration);
        auto app = session.startProgram(shell);
        ASSERT_TRUE(app) << app.error();
        ASSERT_TRUE(shell.waitForLog("stt runtime started", 30s)) << shell.log();
        ASSERT_TRUE(waitUntil([&] { return listedByRegistry(session.busAddress(), app->pid()); }, 30s, 200ms))
            << shell.log();

        const PrivateXServer::UseDisplay display(session.server());
        InsertionTarget target;
        ASSERT_NO_FATAL_FAILURE(target.open(folder.path() / "typed.txt"));
        ASSERT_TRUE(session.kill(Part::daemon));
        ASSERT_NO_FATAL_FAILURE(takeLands(shell, target, speech, 1));
        ASSERT_TRUE(shell.waitForLog("the accessibility bus closed", 30s)) << shell.log();
        ASSERT_NO_FATAL_FAILURE(takeLands(shell, target, speech, 2));
        ASSERT_NO_FATAL_FAILURE(takeLands(shell, target, speech, 3));
        EXPECT_EQ(linesWith(shell.log(), "GATED"), 0u) << shell.log();
        // The bridge is off while it has no bus: keys are not sent to nowhere.
        EXPECT_EQ(linesWith(shell.log(), "keyEventError"), 0u) << shell.log();

        ASSERT_TRUE(session.startLauncher(problem)) << problem;
        EXPECT_TRUE(waitUntil([&] { return listedByRegistry(session.busAddress(), app->pid()); }, 40s, 200ms))
            << shell.log();
        EXPECT_FALSE(app->waitFor(0ms)) << shell.log();
    }
#endif
}

// The registry killed and activated again by the next caller, as a screen reader does: the program
// is listed again and its Settings window is read over the bus.
TEST(ShellAccessibilityBusLife, ARestartedRegistryListsTheProgramAgain) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    std::string problem;
    PrivateAccessibilitySession session;
    ASSERT_TRUE(session.start(problem)) << problem;
    ShellHarness shell;
    shell.markOnboarded();
    auto app = session.startProgram(shell);
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(shell.waitForMenu([](const nlohmann::json&) { return true; }, 30s)) << shell.log();
    ASSERT_TRUE(waitUntil([&] { return listedByRegistry(session.busAddress(), app->pid()); }, 30s, 200ms))
        << shell.log();
    // The program's first join may be what starts the registry: it is listed once all the same.
    EXPECT_EQ(timesListed(session.busAddress(), app->pid()), 1u);

    const BusClient bus(session.busAddress());
    const pid_t registry = bus.pidOf(registryName);
    ASSERT_GT(registry, 0);
    ::kill(registry, SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return bus.pidOf(registryName) != registry; }, 10s, 100ms));
    // Listing the desktop's applications activates the registry again when nobody did yet.
    EXPECT_TRUE(waitUntil([&] { return listedByRegistry(session.busAddress(), app->pid()); }, 30s, 200ms))
        << shell.log();

    ASSERT_EQ(shell.control({"menu-trigger Settings\u2026"}).value_or(""), "ok\n") << shell.log();
    WindowRead read;
    EXPECT_TRUE(waitUntil(
        [&] {
            read = readWindow(session.busAddress(), app->pid(), "Settings");
            return read.nodes >= 10 && read.named >= 5;
        },
        30s, 500ms))
        << read.nodes << " nodes, " << read.named << " named\n" << shell.log();
    EXPECT_EQ(timesListed(session.busAddress(), app->pid()), 1u);
    EXPECT_FALSE(app->waitFor(0ms)) << shell.log();
}

}  // namespace e2e_ShellAccessibilityBusLifeTests
using namespace e2e_ShellAccessibilityBusLifeTests;
}  // namespace quorlane::e2e
