// The tray application on a desktop that names its accessibility bus as a person's does: the
// launcher knows the display, so the root window's AT_SPI_BUS names the bus too. A bus daemon hung
// before the start holds neither the start nor dictation; a daemon killed mid-run takes nothing
// away; a registry that restarts, or a bus that replaces a dead one, reads the program again; the
// registry lists it once; and screen readers, started before or after it, hear its focus move.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/Desktop.hpp"
#include "e2e/PrivateAccessibilitySession.hpp"
#include "e2e/PrivateXServer.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/SlowHub.hpp"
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

// How many applications the registry on `bus` lists that a connection of `pid` serves.
int registryListings(const std::string& bus, pid_t pid) {
    const BusClient client(bus);
    int listed = 0;
    for (const auto& [name, path] : client.children(registryName, rootPath))
        if (client.pidOf(name) == pid) ++listed;
    return listed;
}

bool listedByRegistry(const std::string& bus, pid_t pid) { return registryListings(bus, pid) > 0; }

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

// `command` run with the session's environment, `extra` ("NAME=value") after it.
std::vector<std::string> onSession(const PrivateAccessibilitySession& session, const std::vector<std::string>& command,
                                   const std::vector<std::string>& extra = {}) {
    // env takes its unsets before its assignments.
    std::vector<std::string> argv{"env"};
    std::vector<std::string> assignments;
    for (const std::string& entry : session.environment()) {
        if (entry.starts_with("-u ")) argv.insert(argv.end(), {"-u", entry.substr(3)});
        else assignments.push_back(entry);
    }
    argv.insert(argv.end(), assignments.begin(), assignments.end());
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

#if defined(QUORLANE_FOCUS_LISTENER)
// A screen reader's ear on the session's bus (tests/e2e/helpers/FocusListener), registered with
// the registry for focus events as orca registers; what it heard is read from its file.
class FocusEar {
public:
    // With `names`, it also hears every name change there.
    FocusEar(const PrivateAccessibilitySession& session, std::filesystem::path file,
             std::optional<std::filesystem::path> names = std::nullopt)
        : file_(std::move(file)), names_(std::move(names)) {
        std::vector<std::string> command{QUORLANE_FOCUS_LISTENER, file_.string()};
        if (names_) command.push_back(names_->string());
        if (auto started = Subprocess::start(onSession(session, command))) process_.emplace(std::move(*started));
    }

    // Whether the registry has it (its first line).
    bool listening() const {
        return waitUntil([&] { return !lines().empty() && lines().front() == "listening"; }, 30s, 50ms);
    }
    // The focus moves heard from `pid`, each as "<role> <name>".
    std::vector<std::string> heardFrom(pid_t pid) const {
        std::vector<std::string> heard;
        const std::string prefix = std::to_string(pid) + " ";
        for (const std::string& line : lines())
            if (line.starts_with(prefix)) heard.push_back(line.substr(prefix.size()));
        return heard;
    }

    // The name changes heard from `pid`, each as (object path, name).
    std::vector<std::pair<std::string, std::string>> renamedFrom(pid_t pid) const {
        std::vector<std::pair<std::string, std::string>> heard;
        const std::string prefix = std::to_string(pid) + " ";
        for (const std::string& line : lines(names_.value_or(std::filesystem::path()))) {
            if (!line.starts_with(prefix)) continue;
            const auto space = line.find(' ', prefix.size());
            if (space == std::string::npos) continue;
            heard.emplace_back(line.substr(prefix.size(), space - prefix.size()), line.substr(space + 1));
        }
        return heard;
    }

private:
    std::vector<std::string> lines() const { return lines(file_); }
    static std::vector<std::string> lines(const std::filesystem::path& file) {
        std::vector<std::string> found;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) found.push_back(line);
        return found;
    }

    std::filesystem::path file_;
    std::optional<std::filesystem::path> names_;
    std::optional<Subprocess> process_;
};

std::string heardLines(const FocusEar& ear, pid_t pid) {
    std::string out;
    for (const std::string& line : ear.heardFrom(pid)) out += "  " + line + "\n";
    return out;
}

// Presses `key` on the session's display; whether every ear then hears a further focus move of `pid`.
bool pressHeard(const std::string& key, pid_t pid, const std::vector<const FocusEar*>& ears) {
    std::vector<std::size_t> before;
    for (const FocusEar* ear : ears) before.push_back(ear->heardFrom(pid).size());
    run({"xdotool", "key", key});
    return waitUntil(
        [&] {
            for (std::size_t i = 0; i < ears.size(); ++i)
                if (ears[i]->heardFrom(pid).size() <= before[i]) return false;
            return true;
        },
        10s, 30ms);
}

// A tray on the session's display, as a person's desktop has: without one the program's stand-in
// window takes the focus.
bool startTray(PrivateAccessibilitySession& session) {
    return session.server().startClient({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                         "--height", "24", "--SetDockType", "true", "--expand", "true",
                                         "--transparent", "false"});
}

// Opens the program's Settings window on the session's display and activates it; false when it
// does not show.
bool openSettings(const ShellHarness& shell) {
    if (shell.control({"menu-trigger Settings\u2026"}).value_or("") != "ok\n") return false;
    std::optional<WindowBox> window;
    if (!waitUntil([&] { return (window = findWindow({"--name", "^Quorlane Settings$"})).has_value(); }, 30s, 100ms))
        return false;
    return run({"xdotool", "windowactivate", "--sync", window->id}).exitCode == 0;
}

// From Dictation's sidebar row, backwards through the pane until the ear hears the focus on its
// "Add profile…" button; `press` makes one move and says whether it was heard.
bool backwardsOntoAddProfile(const FocusEar& ear, pid_t pid, const std::function<bool()>& press) {
    const auto onIt = [&] {
        const auto heard = ear.heardFrom(pid);
        return !heard.empty() && heard.back().ends_with(" Add profile…");
    };
    for (int presses = 0; presses < 60 && !onIt(); ++presses)
        if (!press()) return false;
    return onIt();
}
#endif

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
// is listed again, once, its Settings window is read over the bus, and a screen reader started
// then hears its focus move.
TEST(ShellAccessibilityBusLife, ARestartedRegistryListsTheProgramAgain) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    std::string problem;
    PrivateAccessibilitySession session;
    ASSERT_TRUE(session.start(problem, withWindowManager)) << problem;
#if defined(QUORLANE_FOCUS_LISTENER)
    ASSERT_TRUE(startTray(session));
#endif
    ShellHarness shell;
    shell.markOnboarded();
    auto app = session.startProgram(shell);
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

#if defined(QUORLANE_FOCUS_LISTENER)
    test::TempDir folder;
    FocusEar ear(session, folder.path() / "heard.txt");
    ASSERT_TRUE(ear.listening());
    const PrivateXServer::UseDisplay display(session.server());
    ASSERT_TRUE(openSettings(shell)) << shell.log();
    EXPECT_TRUE(pressHeard("Tab", app->pid(), {&ear})) << "no focus heard after the registry restarted\n" << shell.log();
#else
    ASSERT_EQ(shell.control({"menu-trigger Settings\u2026"}).value_or(""), "ok\n") << shell.log();
#endif
    WindowRead read;
    EXPECT_TRUE(waitUntil(
        [&] {
            read = readWindow(session.busAddress(), app->pid(), "Settings");
            return read.nodes >= 10 && read.named >= 5;
        },
        30s, 500ms))
        << read.nodes << " nodes, " << read.named << " named\n" << shell.log();
    EXPECT_EQ(registryListings(session.busAddress(), app->pid()), 1);
    EXPECT_FALSE(app->waitFor(0ms)) << shell.log();
}

#if defined(QUORLANE_FOCUS_LISTENER)
// A fresh bus on which the program is the first client (as at a login): its join activates the
// registry, which lists it once, and a screen reader started after it hears its focus move.
TEST(ShellAccessibilityBusLife, TheFirstClientOfAFreshBusIsListedOnceAndHeard) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    test::TempDir folder;
    std::string problem;
    PrivateAccessibilitySession session;
    ASSERT_TRUE(session.start(problem, withWindowManager)) << problem;
    ASSERT_FALSE(BusClient(session.busAddress()).owner(registryName)) << "the registry ran before the program";
    ASSERT_TRUE(startTray(session));
    ShellHarness shell;
    shell.markOnboarded();
    auto app = session.startProgram(shell);
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(waitUntil([&] { return listedByRegistry(session.busAddress(), app->pid()); }, 30s, 200ms))
        << shell.log();

    FocusEar ear(session, folder.path() / "heard.txt");
    ASSERT_TRUE(ear.listening());
    // A window activated before the program learned of the listener would be heard only from its next move.
    ASSERT_TRUE(shell.waitForLog("a screen reader listens", 30s)) << shell.log();
    const PrivateXServer::UseDisplay display(session.server());
    ASSERT_TRUE(openSettings(shell)) << shell.log();
    for (int press = 0; press < 3; ++press)
        EXPECT_TRUE(pressHeard("Tab", app->pid(), {&ear})) << heardLines(ear, app->pid());
    // Every join the program sent reached the registry before the events that followed it.
    EXPECT_EQ(registryListings(session.busAddress(), app->pid()), 1);
    EXPECT_FALSE(app->waitFor(0ms)) << shell.log();
}

// Screen readers started before and after the program hear every focus move as Tab and the arrow
// keys walk each pane of the Settings window, and a dialog opened from it.
TEST(ShellAccessibilityBusLife, ScreenReadersStartedBeforeAndAfterTheProgramHearEveryFocusMove) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    test::TempDir folder;
    std::string problem;
    PrivateAccessibilitySession session;
    ASSERT_TRUE(session.start(problem, withWindowManager)) << problem;
    ASSERT_TRUE(startTray(session));
    FocusEar before(session, folder.path() / "before.txt");
    ASSERT_TRUE(before.listening());
    ShellHarness shell;
    shell.markOnboarded();
    auto app = session.startProgram(shell);
    ASSERT_TRUE(app) << app.error();
    const pid_t pid = app->pid();
    ASSERT_TRUE(waitUntil([&] { return listedByRegistry(session.busAddress(), pid); }, 30s, 200ms)) << shell.log();
    FocusEar after(session, folder.path() / "after.txt");
    ASSERT_TRUE(after.listening());
    const std::vector<const FocusEar*> ears{&before, &after};

    const PrivateXServer::UseDisplay display(session.server());
    ASSERT_TRUE(openSettings(shell)) << shell.log();
    // Heard since the `since`-th focus move: a move onto `name` (a sidebar row, a button).
    const auto heardOn = [&](const FocusEar& ear, std::size_t since, const std::string& name) {
        const auto heard = ear.heardFrom(pid);
        return std::any_of(heard.begin() + static_cast<std::ptrdiff_t>(std::min(since, heard.size())), heard.end(),
                           [&](const std::string& line) { return line.ends_with(" " + name); });
    };
    // The window opens with the focus on its sidebar (its activation is not always heard): once
    // round the chain backwards and forwards, and the sidebar's focus is heard.
    ASSERT_TRUE(pressHeard("shift+Tab", pid, ears)) << heardLines(before, pid) << shell.log();
    const std::size_t offSidebar = before.heardFrom(pid).size();
    const std::size_t offSidebarAfter = after.heardFrom(pid).size();
    ASSERT_TRUE(pressHeard("Tab", pid, ears)) << heardLines(before, pid);
    ASSERT_TRUE(waitUntil(
        [&] {
            return heardOn(before, offSidebar, "Settings panes") && heardOn(after, offSidebarAfter, "Settings panes");
        },
        10s, 30ms))
        << heardLines(before, pid) << heardLines(after, pid);
    // Each pane in turn, walked forwards and back to the sidebar.
    const std::vector<std::string> panes{"General", "Gestures", "Dictation", "Search", "Models"};
    for (std::size_t pane = 0; pane < panes.size(); ++pane) {
        SCOPED_TRACE(panes[pane]);
        const std::size_t since = before.heardFrom(pid).size();
        if (pane > 0) {
            ASSERT_TRUE(pressHeard("Down", pid, ears)) << heardLines(before, pid) << heardLines(after, pid);
            EXPECT_TRUE(waitUntil([&] { return heardOn(before, since, panes[pane]); }, 10s, 30ms))
                << heardLines(before, pid);
        }
        for (const char* key : {"Tab", "Tab", "Tab", "Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab"})
            ASSERT_TRUE(pressHeard(key, pid, ears)) << key << "\n" << heardLines(before, pid) << heardLines(after, pid);
    }
    // Each listener heard the same moves, in the same order.
    ASSERT_TRUE(waitUntil([&] { return before.heardFrom(pid).size() == after.heardFrom(pid).size(); }, 10s, 30ms));
    EXPECT_EQ(before.heardFrom(pid), after.heardFrom(pid));

    // A dialog: Dictation's "Add profile…", reached backwards from the sidebar.
    ASSERT_TRUE(pressHeard("Up", pid, ears));
    ASSERT_TRUE(pressHeard("Up", pid, ears));
    ASSERT_TRUE(backwardsOntoAddProfile(before, pid, [&] { return pressHeard("shift+Tab", pid, ears); }))
        << heardLines(before, pid);
    const std::size_t beforeDialog = before.heardFrom(pid).size();
    EXPECT_TRUE(pressHeard("space", pid, ears)) << "the dialog's focus was not heard\n" << heardLines(before, pid);
    for (int press = 0; press < 3; ++press) EXPECT_TRUE(pressHeard("Tab", pid, ears)) << heardLines(before, pid);
    const std::size_t inDialog = before.heardFrom(pid).size();
    EXPECT_TRUE(pressHeard("Escape", pid, ears)) << heardLines(before, pid);
    EXPECT_TRUE(waitUntil([&] { return heardOn(before, inDialog, "Add profile…"); }, 10s, 30ms))
        << "the focus's return from the dialog was not heard\n" << heardLines(before, pid);
    EXPECT_GE(before.heardFrom(pid).size(), beforeDialog + 5);
    EXPECT_EQ(registryListings(session.busAddress(), pid), 1);
    EXPECT_FALSE(app->waitFor(0ms)) << shell.log();
}

// A screen reader is told of a name only when it changed: once each pane has been shown, a
// second walk through them tells it of none.
TEST(ShellAccessibilityBusLife, MovesBetweenPanesTellScreenReadersOnlyOfNamesThatChanged) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    test::TempDir folder;
    std::string problem;
    PrivateAccessibilitySession session;
    ASSERT_TRUE(session.start(problem, withWindowManager)) << problem;
    ASSERT_TRUE(startTray(session));
    FocusEar ear(session, folder.path() / "heard.txt", folder.path() / "names.txt");
    ASSERT_TRUE(ear.listening());
    ShellHarness shell;
    shell.markOnboarded();
    auto app = session.startProgram(shell);
    ASSERT_TRUE(app) << app.error();
    const pid_t pid = app->pid();
    ASSERT_TRUE(waitUntil([&] { return listedByRegistry(session.busAddress(), pid); }, 30s, 200ms)) << shell.log();
    ASSERT_TRUE(shell.waitForLog("a screen reader listens", 30s)) << shell.log();
    const PrivateXServer::UseDisplay display(session.server());
    ASSERT_TRUE(openSettings(shell)) << shell.log();
    // Onto the sidebar, General chosen: once back and forth, each move heard.
    ASSERT_TRUE(pressHeard("shift+Tab", pid, {&ear})) << heardLines(ear, pid) << shell.log();
    ASSERT_TRUE(pressHeard("Tab", pid, {&ear})) << heardLines(ear, pid);

    // A name event sent before a focus event is heard before it: each count is read once the move is heard.
    std::vector<std::size_t> renamesAt{ear.renamedFrom(pid).size()};
    const auto walk = [&](const char* key) {
        for (int pane = 0; pane < 4; ++pane) {
            ASSERT_TRUE(pressHeard(key, pid, {&ear})) << key << "\n" << heardLines(ear, pid);
            renamesAt.push_back(ear.renamedFrom(pid).size());
        }
    };
    walk("Down");  // General to Models, each pane built
    walk("Up");
    const std::size_t firstWalk = renamesAt.size();
    walk("Down");
    walk("Up");
    ASSERT_TRUE(pressHeard("Tab", pid, {&ear})) << heardLines(ear, pid);
    renamesAt.push_back(ear.renamedFrom(pid).size());

    // The listener reads a name when it hears of the change, so it cannot tell a name told again
    // from one changed twice: the second walk, where nothing changed, must tell it nothing.
    std::ostringstream perMove;
    for (std::size_t move = 1; move < renamesAt.size(); ++move) perMove << " " << renamesAt[move] - renamesAt[move - 1];
    std::map<std::string, int> secondWalk;
    const auto renames = ear.renamedFrom(pid);
    for (std::size_t at = renamesAt[firstWalk - 1]; at < renames.size(); ++at) ++secondWalk[renames[at].second];
    std::ostringstream names;
    for (const auto& [name, times] : secondWalk) names << "  \"" << name << "\" " << times << "×\n";
    EXPECT_EQ(renamesAt.back() - renamesAt[firstWalk - 1], 0u)
        << names.str()
        << "the second walk renamed objects; name changes per move:" << perMove.str();
    EXPECT_FALSE(app->waitFor(0ms)) << shell.log();
}

// Orca itself, run on the session with its debug log and its own preferences, over a fixed walk at
// a person's pace: each pane's first stop and the way back to the sidebar, a download started in
// the Models pane and its section left and entered again, back to panes already shown, then through Dictation to the "Add profile…" dialog, then About and the Rewrite Lab as
// they open. Every move the plain listener hears, Orca speaks within a second of the key, and its
// queue never floods; the notice that the settings file cannot be read, shown at launch in the
// tray's balloon, is spoken too. The walk passes the engine's button in Dictation's "Engine & model", which
// sits in a row's frame: Orca took such a frame for the focus's window and left the move unspoken.
TEST(ShellAccessibilityBusLife, OrcaSpeaksEveryMoveThroughSettingsAndItsDialog) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    if (run({"sh", "-c", "command -v orca"}).exitCode != 0) GTEST_SKIP() << "orca is not installed";
    // Orca refuses to start beside another of the same user (and --replace would kill that one).
    if (run({"pgrep", "-u", std::to_string(::getuid()), "-x", "orca"}).exitCode == 0)
        GTEST_SKIP() << "another Orca runs for this user";
    test::TempDir folder;
    std::string problem;
    PrivateAccessibilitySession session;
    ASSERT_TRUE(session.start(problem, withWindowManager)) << problem;
    ASSERT_TRUE(startTray(session));
    const auto orcaLog = folder.path() / "orca.log";
    const auto orcaHome = folder.path() / "orca-home";
    std::filesystem::create_directories(orcaHome / "python");
    // Orca writes its debug log through a block-buffered file: what it said last could sit unwritten
    // for as long as it says nothing more. Its Python is made to open that one file line-buffered.
    std::ofstream(orcaHome / "python" / "sitecustomize.py") << R"(import builtins
_open = builtins.open
def _line_buffered(file, mode="r", buffering=-1, *args, **kwargs):
    if file == )" << orcaLog << R"( and "w" in mode:
        buffering = 1
    return _open(file, mode, buffering, *args, **kwargs)
builtins.open = _line_buffered
)";
    auto orca = Subprocess::start(onSession(
        session, {"orca", "--debug", "--debug-file", orcaLog.string(), "-u", (orcaHome / "prefs").string()},
        {"HOME=" + orcaHome.string(), "XDG_CONFIG_HOME=" + (orcaHome / "config").string(),
         "XDG_DATA_HOME=" + (orcaHome / "data").string(), "XDG_RUNTIME_DIR=" + orcaHome.string(),
         "PYTHONPATH=" + (orcaHome / "python").string()}));
    ASSERT_TRUE(orca) << orca.error();
    const auto readLog = [&] {
        std::ifstream in(orcaLog);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    ASSERT_TRUE(waitUntil([&] { return readLog().find("ORCA: Starting registry") != std::string::npos; }, 60s, 100ms))
        << readLog().substr(readLog().size() > 3000 ? readLog().size() - 3000 : 0);
    FocusEar ear(session, folder.path() / "heard.txt");
    ASSERT_TRUE(ear.listening());
    ShellHarness shell;
    shell.markOnboarded();
    // A folder where the settings file belongs: it cannot be read, and the notice that says so
    // shows at launch, in the tray's balloon.
    std::filesystem::create_directories(shell.appConfigFolder() / "config.json");
    // A Hub whose downloads never end, so one runs while the Models pane is walked.
    SlowHub hub;
    auto app = session.startProgram(shell, {}, {"QUORLANE_HF_ENDPOINT=" + hub.server.url("")});
    ASSERT_TRUE(app) << app.error();
    const pid_t pid = app->pid();
    ASSERT_TRUE(waitUntil([&] { return listedByRegistry(session.busAddress(), pid); }, 30s, 200ms)) << shell.log();
    ASSERT_TRUE(shell.waitForLog("a screen reader listens", 30s)) << shell.log();
    ASSERT_TRUE(shell.waitForLog("settings file notice", 30s)) << shell.log();
    const auto spokenLine = [&](const std::string& piece) {
        std::istringstream lines(readLog());
        for (std::string line; std::getline(lines, line);)
            if (const auto said = line.find("SPEECH OUTPUT: '"); said != std::string::npos && line.find(piece, said) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(waitUntil([&] { return spokenLine("Quorlane settings"); }, 5s, 50ms))
        << "the settings file notice was not spoken";
    const PrivateXServer::UseDisplay display(session.server());

    // A person's pace: a key every half second, the next one only once the listener heard the
    // last move. Each move counts as spoken when Orca's log says its focus went to the `role` named
    // `name` and that it then spoke (it may speak a label in place of the name), within a second
    // of the key; Orca is looked at in the gaps between keys, as its log grows.
    // The log as it grows, each piece stamped with when the test first read it.
    std::string log;
    std::vector<std::pair<std::size_t, std::chrono::steady_clock::time_point>> grownAt;
    std::ifstream growing(orcaLog, std::ios::binary);
    const auto grow = [&] {
        growing.clear();
        growing.seekg(static_cast<std::streamoff>(log.size()));
        std::ostringstream more;
        more << growing.rdbuf();
        if (more.str().empty()) return;
        log += more.str();
        grownAt.emplace_back(log.size(), std::chrono::steady_clock::now());
    };
    const auto readAt = [&](std::size_t offset) {
        return std::ranges::lower_bound(grownAt, offset + 1, {}, [](const auto& piece) { return piece.first; })->second;
    };
    grow();
    std::size_t spokenUpTo = log.size();
    struct Move {
        std::string key;
        std::string role;
        std::string name;
        std::chrono::steady_clock::time_point pressed;
    };
    std::deque<Move> awaited;
    int moves = 0;
    int unread = 0;
    std::vector<std::string> unspoken;
    std::chrono::milliseconds slowest{0};  // the slowest move spoken in the walk under way
    double busiest = 0;                    // the highest load seen during the walks
    const auto judge = [&] {
        double load = 0;
        std::ifstream("/proc/loadavg") >> load;
        busiest = std::max(busiest, load);
        grow();
        while (!awaited.empty()) {
            const Move& next = awaited.front();
            const std::string said = next.key + " onto " + next.role + " " + next.name;
            const std::size_t moved = log.find(" to [" + next.role + " | " + next.name, spokenUpTo);
            const std::size_t speech =
                moved == std::string::npos ? std::string::npos : log.find("SPEECH OUTPUT: '", moved);
            if (speech != std::string::npos) {
                spokenUpTo = speech;
                const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(readAt(speech) - next.pressed);
                slowest = std::max(slowest, after);
                if (after > 1s) unspoken.push_back(said + ": spoken " + std::to_string(after.count()) + " ms after the key");
            } else if (std::chrono::steady_clock::now() - next.pressed > 4s) {
                unspoken.push_back(said + ": not spoken");
            } else {
                return;
            }
            awaited.pop_front();
        }
    };
    // Does what `key` says (a key, or `act`); false when the listener heard no move.
    pid_t walking = pid;
    const auto moveBy = [&](const std::string& key, const std::function<void()>& act) {
        const auto pressed = std::chrono::steady_clock::now();
        const std::size_t before = ear.heardFrom(walking).size();
        act();
        if (!waitUntil([&] { judge(); return ear.heardFrom(walking).size() > before; }, 10s, 20ms)) return false;
        const std::string heard = ear.heardFrom(walking).back();
        // "<role> <name>", where a role may be two words.
        std::size_t roleEnd = heard.find(' ');
        for (const char* role : {"push button", "list item", "check box", "combo box", "radio button", "spin button",
                                 "page tab", "check menu item", "radio menu item", "menu item", "toggle button",
                                 "tool bar", "scroll pane", "table cell"})
            if (heard.starts_with(std::string(role) + " ")) roleEnd = std::string_view(role).size();
        const std::string name = roleEnd == std::string::npos ? std::string() : heard.substr(roleEnd + 1);
        ++moves;
        // The listener's own questions can fail on a busy machine (role "invalid"): that move
        // cannot be checked, which is no fault of the program's.
        if (heard.starts_with("invalid")) ++unread;
        else if (name.empty()) unspoken.push_back(key + " onto " + heard + ": no name");
        else awaited.push_back({key, heard.substr(0, roleEnd), name, pressed});
        waitUntil([&] { judge(); return std::chrono::steady_clock::now() - pressed >= 500ms; }, 1s, 20ms);
        return true;
    };
    const auto move = [&](const std::string& key) { return moveBy(key, [&] { run({"xdotool", "key", key}); }); };
    // Opens the window titled `title` from the tray menu's `item`, as a move: the window manager
    // gives a window the focus when the person's click asked for it, which a control command is not.
    const auto open = [&](const std::string& item, const std::string& title) {
        return moveBy("opening " + item, [&] {
            shell.control({"menu-trigger " + item});
            std::optional<WindowBox> window;
            if (waitUntil([&] { return (window = findWindow({"--name", title})).has_value(); }, 10s, 20ms))
                run({"xdotool", "windowactivate", window->id});
        });
    };
    // The control, in the same Orca session: mousepad's File menu, walked at the same pace before
    // and after the program's walk. Where Orca speaks its moves late too, the machine is too busy
    // for the pace to be judged.
    const auto mousepadHome = folder.path() / "mousepad-home";
    std::filesystem::create_directories(mousepadHome);
    auto mousepad = Subprocess::start(onSession(
        session, {"mousepad", (folder.path() / "control.txt").string()},
        {"HOME=" + mousepadHome.string(), "XDG_CONFIG_HOME=" + (mousepadHome / "config").string()}));
    ASSERT_TRUE(mousepad) << mousepad.error();
    const pid_t controlPid = mousepad->pid();
    std::optional<WindowBox> controlWindow;
    ASSERT_TRUE(waitUntil([&] { return (controlWindow = findWindow({"--pid", std::to_string(controlPid)})).has_value(); },
                          30s, 100ms));
    bool controlHeard = true;
    std::vector<std::string> controlLate;
    int controlMoves = 0;
    std::chrono::milliseconds controlSlowest{0};
    const auto walkControl = [&] {
        walking = controlPid;
        run({"xdotool", "windowactivate", "--sync", controlWindow->id});
        waitUntil([&] { judge(); return false; }, 1s, 50ms);
        for (const char* key : {"F10", "Down", "Down", "Up", "Down", "Up"})
            controlHeard = controlHeard && moveBy(key, [&] { run({"xdotool", "key", key}); });
        waitUntil([&] { judge(); return awaited.empty(); }, 10s, 50ms);
        for (std::string& late : std::exchange(unspoken, {})) controlLate.push_back(std::move(late));
        controlSlowest = std::max(controlSlowest, std::exchange(slowest, {}));
        controlMoves += std::exchange(moves, 0);
        unread = 0;
        run({"xdotool", "key", "Escape"});
        walking = pid;
    };
    walkControl();

    walking = pid;
    ASSERT_TRUE(openSettings(shell)) << shell.log();
    ASSERT_TRUE(pressHeard("shift+Tab", pid, {&ear})) << heardLines(ear, pid) << shell.log();
    ASSERT_TRUE(pressHeard("Tab", pid, {&ear})) << heardLines(ear, pid);
    grow();
    spokenUpTo = log.size();
    for (const char* key : {"Tab", "shift+Tab"}) ASSERT_TRUE(move(key)) << key << "\n" << heardLines(ear, pid);
    for (int pane = 0; pane < 4; ++pane)
        for (const char* key : {"Down", "Tab", "shift+Tab"})
            ASSERT_TRUE(move(key)) << key << "\n" << heardLines(ear, pid);
    // The Models pane with a download running: On-device's rows of Speech to Text, Tab down to
    // Parakeet's Download and press it (its row is drawn anew a few times as the download starts,
    // the focus on the Cancel that took Download's place), then out of the section and back in
    // from above and below. Orca speaks each move, and on Cancel nothing of another row.
    const auto heardLast = [&] {
        const auto heard = ear.heardFrom(pid);
        return heard.empty() ? std::string() : heard.back();
    };
    for (int presses = 0; presses < 4 && !heardLast().starts_with("radio button Built-in"); ++presses)
        ASSERT_TRUE(move("Tab")) << heardLines(ear, pid);
    ASSERT_TRUE(move("Right")) << heardLines(ear, pid);
    ASSERT_TRUE(heardLast().starts_with("radio button On-device")) << heardLines(ear, pid);
    run({"xdotool", "key", "space"});
    for (int presses = 0; presses < 12 && !heardLast().starts_with("push button Parakeet"); ++presses)
        ASSERT_TRUE(move("Tab")) << heardLines(ear, pid);
    ASSERT_TRUE(move("Tab")) << heardLines(ear, pid);
    ASSERT_TRUE(heardLast().starts_with("push button Download")) << heardLines(ear, pid);
    grow();
    const std::size_t downloadFrom = log.size();
    ASSERT_TRUE(moveBy("space on Download", [&] {
        run({"xdotool", "key", "space"});
        waitUntil([&] { return heardLast() == "push button Cancel"; }, 10s, 20ms);
    })) << heardLines(ear, pid);
    for (const char* key : {"shift+Tab", "Tab", "Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "Tab", "Tab", "Tab"})
        ASSERT_TRUE(move(key)) << key << "\n" << heardLines(ear, pid);
    waitUntil([&] { judge(); return awaited.empty(); }, 10s, 50ms);
    {
        std::vector<std::string> strayOnCancel;
        std::string locus;
        std::istringstream lines(log.substr(downloadFrom));
        for (std::string line; std::getline(lines, line);) {
            if (const auto to = line.find("Changing locusOfFocus from ["); to != std::string::npos) {
                const auto target = line.find(" to [", to);
                const auto bar = target == std::string::npos ? target : line.find(" | ", target);
                const auto end = bar == std::string::npos ? bar : line.find(']', bar);
                locus = end == std::string::npos ? std::string() : line.substr(bar + 3, end - bar - 3);
            } else if (locus == "Cancel" && line.find("SPEECH OUTPUT") != std::string::npos &&
                       line.find("Whisper") != std::string::npos) {
                strayOnCancel.push_back(line);
            }
        }
        std::ostringstream stray;
        for (const std::string& line : strayOnCancel) stray << "  " << line << "\n";
        EXPECT_TRUE(strayOnCancel.empty()) << "with the focus on Parakeet's Cancel, Orca spoke of Whisper:\n" << stray.str();
    }
    for (int presses = 0; presses < 20 && !heardLast().starts_with("list Settings panes"); ++presses)
        ASSERT_TRUE(move("shift+Tab")) << heardLines(ear, pid);
    // Back to panes already shown, and the way back to the sidebar.
    for (int pane = 0; pane < 2; ++pane)
        for (const char* key : {"Up", "Tab", "shift+Tab"})
            ASSERT_TRUE(move(key)) << key << "\n" << heardLines(ear, pid);
    // The dialog: Dictation's "Add profile…", reached backwards from the sidebar, a move at a time.
    ASSERT_TRUE(backwardsOntoAddProfile(ear, pid, [&] { return move("shift+Tab"); })) << heardLines(ear, pid);
    for (const char* key : {"space", "Tab", "Tab", "Tab", "Escape"})
        ASSERT_TRUE(move(key)) << key << "\n" << heardLines(ear, pid);
    // Other windows, each opened as a person opens it from the menu, and a few moves through it.
    for (const auto& [item, title] : {std::pair{"About ", "^About "}, std::pair{"Speech to Text > Rewrite Lab\u2026", "^Rewrite Lab"}}) {
        ASSERT_TRUE(open(item, title)) << item << "\n" << heardLines(ear, pid) << shell.log();
        for (const char* key : {"Tab", "Tab", "shift+Tab"}) ASSERT_TRUE(move(key)) << key << "\n" << heardLines(ear, pid);
    }
    waitUntil([&] { judge(); return awaited.empty(); }, 10s, 50ms);
    const std::vector<std::string> programLate = std::exchange(unspoken, {});
    const int programMoves = std::exchange(moves, 0);
    const int programUnread = unread;
    const auto programSlowest = std::exchange(slowest, {});
    walkControl();
    slowest = programSlowest;
    unspoken = programLate;
    moves = programMoves;
    unread = programUnread;

    std::ostringstream missed;
    for (const std::string& line : unspoken) missed << "  " << line << "\n";
    // Orca speaks mousepad's moves within a tenth of a second or two on an idle machine: slower,
    // and the program's moves, answered through Qt's bridge, are held up by the same load.
    // The pace is judged on a machine with a processor to spare all through the walks (a walk
    // takes about a minute; a load that comes after mousepad's walk holds up the program's
    // alone), and not under the sanitizers, which make the program itself several times slower.
    const bool spare = busiest < static_cast<double>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool sanitized = true;
#else
    constexpr bool sanitized = false;
#endif
    const bool idle = controlHeard && controlLate.empty() && controlSlowest < 400ms && spare && !sanitized;
    std::cout << "mousepad's slowest move was spoken " << controlSlowest.count() << " ms after its key, the program's "
              << slowest.count() << " ms\n";
    if (idle) {
        EXPECT_TRUE(unspoken.empty()) << unspoken.size() << " of " << moves
                                      << " moves not spoken within 1 s of the key:\n" << missed.str();
    } else {
        std::ostringstream control;
        for (const std::string& line : controlLate) control << "  " << line << "\n";
        std::cout << "The machine is too busy to judge the pace: of mousepad's " << controlMoves << " moves, "
                  << controlLate.size() << " were not spoken within 1 s" << (controlHeard ? "" : " (some not heard)")
                  << ", the slowest after " << controlSlowest.count() << " ms"
                  << ":\n" << control.str() << "mousepad's moves as heard:\n" << heardLines(ear, controlPid) << "and of the program's " << moves << ", " << unspoken.size() << ":\n"
                  << missed.str();
    }
    mousepad->stop(5s);
    EXPECT_LE(unread * 10, moves) << unread << " of " << moves << " moves the listener could not read";
    grow();
    EXPECT_EQ(log.find("FLOOD?"), std::string::npos) << "Orca's event queue flooded";
    EXPECT_FALSE(app->waitFor(0ms)) << shell.log();
    EXPECT_FALSE(orca->waitFor(0ms)) << "Orca ended during the walk";
}
#endif

}  // namespace e2e_ShellAccessibilityBusLifeTests
using namespace e2e_ShellAccessibilityBusLifeTests;
}  // namespace quorlane::e2e
