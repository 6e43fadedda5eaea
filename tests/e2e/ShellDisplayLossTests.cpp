// The tray application when its X server goes away under it: the process ends with status 1 and
// one line saying why, never a crash, and the configuration stays as it was. Each run gets an X
// server of its own, so the shared desktop of the other tests stays up.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/Desktop.hpp"
#include "e2e/PrivateXServer.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"

namespace quorlane::e2e {
namespace e2e_ShellDisplayLossTests {

using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty text, so a comparison with it fails instead of
// throwing.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts matches that do not overlap, since the search resumes behind each one: "aa" is found
// twice in "aaaa". The part must not be empty, or the search would never move on.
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
        // Harness and server belong to one round: the log is only appended to, and the check below
        // wants exactly one line about the loss in it.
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
        // The server is waited for first, so the application's ten seconds do not run while the
        // server is still being killed.
        server.server().waitFor(5s);
        const auto status = app->waitFor(10s);
        ASSERT_TRUE(status) << "still running after its X server went away\n" << shell.log();
        EXPECT_EQ(*status, 1) << shell.log();
        // The event tap's connection breaks along with the application's other one, yet the loss
        // may be told only once.
        EXPECT_EQ(occurrences(shell.log(), "lost the connection to the X server"), 1u) << shell.log();
        // Compared as text, so even a rewrite with the same settings in another layout would fail.
        EXPECT_EQ(fileText(shell.appConfigFolder() / "config.json"), configuration);
    }
}

// An X display that lets one client through to a real server and refuses every later one: the
// program's own check of the display passes, then Qt cannot connect.
class OneConnectionDisplay {
public:
    // Takes a display such as ":99" and drops the colon to get the socket path ending in X99; an
    // empty name would make substr throw. The first free number from 420 to 519 becomes this
    // display. If none can be bound, display() stays empty and no thread is started, which the
    // caller has to check.
    explicit OneConnectionDisplay(const std::string& serverDisplay) : server_("/tmp/.X11-unix/X" + serverDisplay.substr(1)) {
        for (int number = 420; number < 520 && listener_ < 0; ++number) {
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
            // A server can hold a number by its lock file alone, so either file rules the number
            // out.
            if (std::filesystem::exists(path) || std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock"))
                continue;
            const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_un where = address(path);
            if (::bind(listener, reinterpret_cast<const sockaddr*>(&where), sizeof(where)) == 0 && ::listen(listener, 8) == 0) {
                listener_ = listener;
                path_ = path;
                display_ = ":" + std::to_string(number);
            } else {
                ::close(listener);
            }
        }
        // Started last, when the listener and the names are set, because serve() reads them from
        // its own thread without a lock.
        if (listener_ >= 0) relay_ = std::thread([this] { serve(); });
    }
    // The thread is joined before the listener is closed, as it polls and accepts on it; that
    // takes about one poll timeout when nothing is moving. The socket file outlives its descriptor
    // and has to be removed separately, or the number would look taken to the next run.
    ~OneConnectionDisplay() {
        stop_ = true;
        if (relay_.joinable()) relay_.join();
        if (listener_ >= 0) ::close(listener_);
        if (!path_.empty()) std::filesystem::remove(path_);
    }
    const std::string& display() const { return display_; }
    int refused() const { return refused_; }

private:
    static sockaddr_un address(const std::string& path) {
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        // The structure starts zeroed and one byte is left out of the copy, so the path is
        // terminated even when it had to be cut.
        std::strncpy(where.sun_path, path.c_str(), sizeof(where.sun_path) - 1);
        return where;
    }

    // One thread does both jobs: it accepts connections, and it copies bytes both ways between the
    // one client and the real server. The loop ends when the destructor sets stop_ or the real
    // server cannot be reached.
    void serve() {
        int client = -1;
        int server = -1;
        // Never reset, so later clients are refused even after the first one has left.
        bool served = false;
        while (!stop_) {
            // poll skips negative descriptors and reports no events for them, so the same three
            // entries serve before, during and after the client's connection.
            pollfd fds[3] = {{listener_, POLLIN, 0}, {client, POLLIN, 0}, {server, POLLIN, 0}};
            // The 50 ms limit is what lets the loop notice stop_ when no bytes arrive.
            if (::poll(fds, 3, 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                // A refused client is accepted and then closed. Left in the listen queue, it would
                // count as connected and wait for an answer instead of seeing its connection end.
                const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (accepted >= 0 && !served) {
                    served = true;
                    client = accepted;
                    server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    const sockaddr_un where = address(server_);
                    if (::connect(server, reinterpret_cast<const sockaddr*>(&where), sizeof(where)) != 0) stop_ = true;
                } else if (accepted >= 0) {
                    ++refused_;
                    ::close(accepted);
                }
            }
            // Forwards one read's worth and returns false on end of stream or an error. A write
            // may take only a part: of 65536 bytes read, a write of 40000 leaves 25536, which the
            // next turn sends from offset 40000.
            const auto pass = [](int from, int to) {
                char bytes[65536];
                const ssize_t got = ::read(from, bytes, sizeof(bytes));
                if (got <= 0) return false;
                for (ssize_t sent = 0; sent < got;) {
                    const ssize_t wrote = ::write(to, bytes + sent, static_cast<std::size_t>(got - sent));
                    if (wrote <= 0) return false;
                    sent += wrote;
                }
                return true;
            };
            // The copy is itself part of the condition: when it succeeds this branch is not taken,
            // and the other direction still gets its turn in the same round. A hangup counts as
            // readable, so that read reports the end. A client accepted in this round has no
            // events yet and waits for the next poll.
            if (client >= 0 && (fds[1].revents & (POLLIN | POLLHUP)) && !pass(client, server)) {
                ::close(client);
                ::close(server);
                // Both ends go together, and -1 takes them out of the poll while the listener goes
                // on refusing.
                client = server = -1;
            } else if (server >= 0 && (fds[2].revents & (POLLIN | POLLHUP)) && !pass(server, client)) {
                ::close(client);
                ::close(server);
                client = server = -1;
            }
        }
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
    }

    std::string server_;
    std::string path_;
    std::string display_;
    int listener_ = -1;
    // Written by the destructor and by the relay thread, hence atomic; refused_ is likewise
    // counted in the thread and read by the test.
    std::atomic<bool> stop_{false};
    std::atomic<int> refused_{0};
    std::thread relay_;
};

// A display that goes away between the program's own check and Qt's connection: status 1 and
// one sentence, not Qt's abort.
TEST(ShellDisplayLoss, ADisplayGoneWhileStartingEndsWithOneSentence) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    PrivateXServer server;
    ASSERT_TRUE(server.start());
    // Declared before the harness and the application, so the relay is still there until both are
    // gone.
    OneConnectionDisplay display(server.display());
    ASSERT_FALSE(display.display().empty()) << "no free display number";
    ShellHarness shell;
    shell.markOnboarded();
    auto app = shell.start({}, {"-u XAUTHORITY", "DISPLAY=" + display.display()});
    ASSERT_TRUE(app) << app.error();
    const auto status = app->waitFor(30s);
    ASSERT_TRUE(status) << "still running without its display\n" << shell.log();
    EXPECT_EQ(*status, 1) << shell.log();
    // Shows that a second connection was really tried and refused; without it, status 1 could come
    // from the program's first check.
    EXPECT_GE(display.refused(), 1) << "the program's own check was not the only connection it got";
    EXPECT_EQ(occurrences(shell.log(), "went away while the program started"), 1u) << shell.log();
    // These two phrases belong to the message Qt prints before it aborts for want of a display.
    EXPECT_EQ(shell.log().find("could not connect to display"), std::string::npos) << shell.log();
    EXPECT_EQ(shell.log().find("platform plugin"), std::string::npos) << shell.log();
}

// What the program holds for the person when the X server goes away, as at a logout: a change a
// read-only config.json could not take is on disk from the moment it was made, not only at a quit
// that never comes, and the next launch saves it and says so.
TEST(ShellDisplayLoss, AChangeHeldWhenTheXServerGoesIsSavedAtTheNextLaunch) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    ShellHarness shell;
    shell.markOnboarded();
    const auto file = shell.appConfigFolder() / "config.json";
    std::filesystem::create_directories(shell.appConfigFolder());
    std::ofstream(file) << R"({"moveEnabled": false})";
    std::filesystem::permissions(file, std::filesystem::perms::owner_read);

    PrivateXServer server;
    ASSERT_TRUE(server.start());
    auto app = shell.start({}, {"-u XAUTHORITY", "DISPLAY=" + server.display()});
    ASSERT_TRUE(app) << app.error();
    // Any menu will do: an answer shows that the control socket is up, which the next command
    // needs.
    ASSERT_TRUE(shell.waitForMenu([](const nlohmann::json&) { return true; }, 30s)) << shell.log();
    ASSERT_EQ(shell.control({"menu-trigger Move  ("}).value_or(""), "ok\n") << shell.log();
    ASSERT_TRUE(shell.waitForLog("settings file notice: Settings could not be saved")) << shell.log();
    const auto records = shell.stateFolder() / "quorlane";
    // The error code form gives an empty range when the folder does not exist yet, so that reads
    // as not recorded instead of throwing.
    const auto recorded = [&] {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(records, ec))
            if (entry.path().string().ends_with(".unsaved")) return true;
        return false;
    };
    // At most 500 waits of 20 ms, about ten seconds.
    for (int i = 0; i < 500 && !recorded(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(recorded()) << "the held change is not on disk\n" << shell.log();

    ::kill(server.server().pid(), SIGKILL);
    server.server().waitFor(5s);
    const auto status = app->waitFor(10s);
    ASSERT_TRUE(status) << "still running after its X server went away\n" << shell.log();
    EXPECT_EQ(*status, 1) << shell.log();
    // The file still has its old text, so the change can reach the next launch only through the
    // record.
    EXPECT_EQ(fileText(file), R"({"moveEnabled": false})");

    // Without the write permission the next launch could not save the held change either.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    PrivateXServer next;
    ASSERT_TRUE(next.start());
    // The same harness gives this launch the same folders, and with them the record. The log still
    // holds the first run's lines, so the text awaited next must be one that only this launch
    // writes.
    auto again = shell.start({}, {"-u XAUTHORITY", "DISPLAY=" + next.display()});
    ASSERT_TRUE(again) << again.error();
    ASSERT_TRUE(shell.waitForLog("could not take it was kept, and is now saved in it")) << shell.log();
    EXPECT_NE(fileText(file).find(R"("moveEnabled": true)"), std::string::npos) << fileText(file);
    EXPECT_EQ(again->stop(10s), 0) << shell.log();
    // Looked at after the program has ended, when it can no longer write or remove a record.
    EXPECT_FALSE(recorded()) << "the record outlived the save";
}

}  // namespace
using namespace e2e_ShellDisplayLossTests;
}  // namespace quorlane::e2e
