// The tray application on a desktop that names its accessibility bus as a person's does: the
// launcher knows the display, so the root window's AT_SPI_BUS names the bus too. A bus daemon hung
// before the start holds neither the start nor dictation; a daemon killed mid-run takes nothing
// away; a registry that restarts, or a bus that replaces a dead one, reads the program again.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/Desktop.hpp"
#include "e2e/PrivateXServer.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/SpeechTakes.hpp"
#include "e2e/Subprocess.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/ScopedEnv.hpp"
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
bool listedByRegistry(const std::string& bus, pid_t pid) {
    const BusClient client(bus);
    for (const auto& [name, path] : client.children(registryName, rootPath))
        if (client.pidOf(name) == pid) return true;
    return false;
}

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

// A session bus with an accessibility launcher that knows a display of the test's own (with a
// window manager): the launcher names its bus on that display's root window, as on a person's
// desktop, and keeps its socket in a runtime folder of the test's own, so the shared desktop is
// left alone. Its bus daemon can be stopped, continued or killed (the launcher ends with it), and
// a new launcher started; what it started goes when it goes.
class DisplayedAccessibilitySession {
public:
    DisplayedAccessibilitySession() = default;
    DisplayedAccessibilitySession(const DisplayedAccessibilitySession&) = delete;
    DisplayedAccessibilitySession& operator=(const DisplayedAccessibilitySession&) = delete;
    ~DisplayedAccessibilitySession() {
        if (daemon_ > 0) ::kill(daemon_, SIGCONT);
        endLauncher();
    }

    bool start(std::string& problem) {
        ::chmod(folder_.path().c_str(), 0700);
        if (!display_.start(true)) return (problem = "no private X server", false);
        sessionAddress_ = "unix:path=" + (folder_.path() / "session").string();
        // No services to activate: a launcher runs only when the test starts one, and nothing the
        // session starts reaches the shared display or runtime folder.
        const auto configuration = folder_.path() / "session.conf";
        std::ofstream(configuration) << "<busconfig><type>session</type><listen>" << sessionAddress_
                                     << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                        "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                        "<allow own=\"*\"/></policy></busconfig>\n";
        auto session = Subprocess::start({"env", "-u", "AT_SPI_BUS_ADDRESS", "-u", "XAUTHORITY",
                                          "DISPLAY=" + display_.display(), "XDG_RUNTIME_DIR=" + folder_.path().string(),
                                          "dbus-daemon", "--config-file=" + configuration.string(), "--nofork",
                                          "--nopidfile", "--nosyslog"},
                                         {.captureOutput = false, .quiet = true});
        if (!session) return (problem = session.error(), false);
        session_.emplace(std::move(*session));
        if (!waitUntil([&] { return BusClient(sessionAddress_).owner("org.freedesktop.DBus").has_value(); }, 10s))
            return (problem = "the test's session bus does not answer", false);
        return startLauncher(problem);
    }

    // A launcher (again, once the last one ended), its bus daemon, accessibility enabled, and the
    // root window naming the new bus.
    bool startLauncher(std::string& problem) {
        endLauncher();
        auto launcher = Subprocess::start(
            {"env", "-u", "AT_SPI_BUS_ADDRESS", "-u", "XAUTHORITY", "DISPLAY=" + display_.display(),
             "XDG_RUNTIME_DIR=" + folder_.path().string(), "DBUS_SESSION_BUS_ADDRESS=" + sessionAddress_,
             "GSETTINGS_BACKEND=memory", "/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
            {.captureOutput = false, .quiet = true});
        if (!launcher) return (problem = launcher.error(), false);
        launcher_.emplace(std::move(*launcher));
        const BusClient session(sessionAddress_);
        const auto answers = [&] {
            auto enabled = session.call("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                                        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(true)));
            auto address = session.call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
            if (!enabled || !address) return false;
            const gchar* text = nullptr;
            g_variant_get(address.get(), "(&s)", &text);
            busAddress_ = text;
            return true;
        };
        if (!waitUntil(answers, 10s, 100ms)) return (problem = "the test's accessibility launcher does not answer", false);
        // The launcher's one child, started from whichever of its threads, is the bus daemon.
        const auto tasks = std::filesystem::path("/proc") / std::to_string(launcher_->pid()) / "task";
        const auto child = [&] {
            std::error_code error;
            for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
                std::ifstream children(task.path() / "children");
                if (children >> daemon_ && daemon_ > 0) return true;
            }
            return false;
        };
        if (!waitUntil(child, 10s)) return (problem = "the launcher started no bus daemon", false);
        const auto named = [&] {
            const auto property = run(display_.command({"xprop", "-root", "AT_SPI_BUS"}));
            return property.output.find(busAddress_) != std::string::npos;
        };
        if (!waitUntil(named, 10s, 100ms)) return (problem = "the root window does not name the bus", false);
        return true;
    }

    void stopDaemon() const { ::kill(daemon_, SIGSTOP); }
    void continueDaemon() const { ::kill(daemon_, SIGCONT); }
    // The bus daemon killed; its launcher exits with it.
    bool killDaemon() {
        ::kill(daemon_, SIGKILL);
        daemon_ = 0;
        return launcher_->waitFor(10s).has_value();
    }

    const std::string& busAddress() const { return busAddress_; }
    const std::string& display() const { return display_.display(); }
    // A program's environment (ShellHarness::start's `extra`): this session and this display, the
    // bus left for the program to find.
    std::vector<std::string> environment() const {
        return {"-u AT_SPI_BUS_ADDRESS", "-u XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS=" + sessionAddress_,
                "DISPLAY=" + display_.display()};
    }

private:
    void endLauncher() {
        if (daemon_ > 0) ::kill(daemon_, SIGTERM);
        daemon_ = 0;
        if (launcher_) launcher_->stop();
        launcher_.reset();
    }

    test::TempDir folder_;
    PrivateXServer display_;
    std::string sessionAddress_;
    std::string busAddress_;
    std::optional<Subprocess> session_;
    std::optional<Subprocess> launcher_;
    pid_t daemon_ = 0;
};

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
    DisplayedAccessibilitySession session;
    ASSERT_TRUE(session.start(problem)) << problem;
    // The target is a Qt program too, so it starts while the bus answers.
    test::ScopedEnv display("DISPLAY", session.display().c_str());
    InsertionTarget target;
    ASSERT_NO_FATAL_FAILURE(target.open(folder.path() / "typed.txt"));
    session.stopDaemon();

    ShellHarness shell;
    shell.markOnboarded();
    nlohmann::json configuration;
    configuration["speechToText"] = localEndpointSpeechSettings(endpoint.url());
    shell.writeConfiguration(configuration);
    auto app = shell.start({}, session.environment());
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(shell.waitForMenu(
        [](const nlohmann::json& menu) { return menuItem(menu, {"\u25CF Active"}) != nullptr; }, 20s))
        << "the start waits on the hung bus daemon\n" << shell.log();
    EXPECT_TRUE(shell.waitForLog("its accessibility bridge takes the bus from the program")) << shell.log();
    ASSERT_NO_FATAL_FAILURE(takeLands(shell, target, speech, 1));

    session.continueDaemon();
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
        DisplayedAccessibilitySession session;
        ASSERT_TRUE(session.start(problem)) << problem;
        ShellHarness shell;
        shell.markOnboarded();
        nlohmann::json configuration;
        configuration["speechToText"] = localEndpointSpeechSettings(endpoint.url());
        configuration["speechToText"]["injectStrategy"] = strategy;
        shell.writeConfiguration(configuration);
        auto app = shell.start({}, session.environment());
        ASSERT_TRUE(app) << app.error();
        ASSERT_TRUE(shell.waitForLog("stt runtime started", 30s)) << shell.log();
        ASSERT_TRUE(waitUntil([&] { return listedByRegistry(session.busAddress(), app->pid()); }, 30s, 200ms))
            << shell.log();

        test::ScopedEnv display("DISPLAY", session.display().c_str());
        InsertionTarget target;
        ASSERT_NO_FATAL_FAILURE(target.open(folder.path() / "typed.txt"));
        ASSERT_TRUE(session.killDaemon());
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
    DisplayedAccessibilitySession session;
    ASSERT_TRUE(session.start(problem)) << problem;
    ShellHarness shell;
    shell.markOnboarded();
    auto app = shell.start({}, session.environment());
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(shell.waitForMenu([](const nlohmann::json&) { return true; }, 30s)) << shell.log();
    ASSERT_TRUE(waitUntil([&] { return listedByRegistry(session.busAddress(), app->pid()); }, 30s, 200ms))
        << shell.log();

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
    EXPECT_FALSE(app->waitFor(0ms)) << shell.log();
}

}  // namespace e2e_ShellAccessibilityBusLifeTests
using namespace e2e_ShellAccessibilityBusLifeTests;
}  // namespace quorlane::e2e
