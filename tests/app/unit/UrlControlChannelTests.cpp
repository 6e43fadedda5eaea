// The control socket between a second launch and the running instance: one running instance per
// configuration, requests answered line by line, a request for another configuration refused,
// oversized or unfinished requests dropped.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../AppTestApplication.hpp"
#include "app/url/ControlChannel.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace app_unit_UrlControlChannelTests {

using namespace std::chrono_literals;

// Sixteen characters, the length instanceKey is checked to give below. Client and server have to
// use the same key for a request to be carried out.
constexpr std::string_view key = "0123456789abcdef";

// Runs the blocking client on its own thread while this thread serves the socket.
std::expected<std::string, std::string> exchange(const std::filesystem::path& socket, std::vector<std::string> lines) {
    // The server and its handler run inside processEvents on the calling thread, so a blocking
    // send made there would wait for a reply nobody could produce. Capturing by reference works
    // because this function does not return before the client has finished.
    auto reply = std::async(std::launch::async, [&] { return ControlChannel::send(socket, key, lines, 3s); });
    while (reply.wait_for(5ms) != std::future_status::ready) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return reply.get();
}

// Gives each test a runtime folder and a socket path inside its own temporary directory, so tests
// share no lock or socket with each other or with a real instance. A failed assertion in SetUp
// keeps the test body from running.
class ControlChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApplication();
        auto found = ControlChannel::runtimeFolder(temp.path().c_str());
        ASSERT_TRUE(found) << found.error();
        folder = *found;
        socket = folder / ControlChannel::socketName(key);
    }

    test::TempDir temp;
    std::filesystem::path folder;
    std::filesystem::path socket;
};

TEST_F(ControlChannelTest, TheRuntimeFolderIsPrivate) {
    EXPECT_EQ(folder, temp.path() / "quorlane");
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A folder that others could enter loses that access.
    ::chmod(folder.c_str(), 0755);
    // Asking for the folder again is what repairs it: the call succeeds on the existing folder and
    // brings 0755 back to 0700.
    ASSERT_TRUE(ControlChannel::runtimeFolder(temp.path().c_str()));
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A link in its place is refused.
    test::TempDir other;
    std::filesystem::remove_all(folder);
    // The link leads to an ordinary directory made by the same user, so it is refused for being a
    // link and not for where it leads.
    std::filesystem::create_directory_symlink(other.path(), folder);
    EXPECT_FALSE(ControlChannel::runtimeFolder(temp.path().c_str()));
}

// tryAcquire has three outcomes: an error, a null pointer when someone else holds the lock, and
// the lock itself. Both attempts come from this one process, so the lock must also conflict
// between two holders in the same process. Plain fcntl record locks belong to the process and
// would let the second attempt through.
TEST_F(ControlChannelTest, OnlyOneProcessHoldsTheInstanceLock) {
    auto first = InstanceLock::tryAcquire(folder);
    ASSERT_TRUE(first);
    ASSERT_NE(*first, nullptr);
    auto second = InstanceLock::tryAcquire(folder);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, nullptr);
    // The holder names its socket for the launches that find the lock held.
    EXPECT_EQ(InstanceLock::recordedSocket(folder), std::nullopt);
    (*first)->recordSocket("/run/user/7/quorlane/control.sock");
    EXPECT_EQ(InstanceLock::recordedSocket(folder), std::filesystem::path("/run/user/7/quorlane/control.sock"));
    (*first)->recordSocket("/tmp/q/c.sock");
    // The second path has 13 characters and the first 33, so a write that did not shorten the file
    // would leave 20 old characters behind the new path.
    EXPECT_EQ(InstanceLock::recordedSocket(folder), std::filesystem::path("/tmp/q/c.sock"));
    // This resets the pointer inside the expected value, which gives up the lock; first itself
    // still holds a value, now null.
    first->reset();
    auto third = InstanceLock::tryAcquire(folder);
    ASSERT_TRUE(third);
    EXPECT_NE(*third, nullptr);
}

TEST_F(ControlChannelTest, TakingTheLockClearsWhatAKilledHolderRecorded) {
    // What a holder killed with SIGKILL leaves: the file names a socket nobody serves any more.
    const auto lockFile = folder / ControlChannel::configLockName;
    {
        // Leaving the block releases the lock but does not clear the recorded path, as the next
        // assertion confirms. That gives the state a killed holder leaves without killing a
        // process.
        auto dead = InstanceLock::tryAcquire(folder);
        ASSERT_TRUE(dead && *dead);
        (*dead)->recordSocket("/run/user/7/quorlane/control-ffffffffffffffff.sock");
    }
    ASSERT_EQ(InstanceLock::recordedSocket(folder), std::filesystem::path("/run/user/7/quorlane/control-ffffffffffffffff.sock"));
    auto next = InstanceLock::tryAcquire(folder);
    ASSERT_TRUE(next && *next);
    EXPECT_EQ(InstanceLock::recordedSocket(folder), std::nullopt);
    // An empty file shows that taking the lock erased the old path on disk, and that the reader is
    // not merely ignoring it.
    EXPECT_EQ(std::filesystem::file_size(lockFile), 0u);
}

// The key follows the folder itself and not the spelling of its path: a link, a "." part and a
// trailing slash all give the same key. Otherwise one configuration could get two keys and so two
// running instances.
TEST_F(ControlChannelTest, EachConfigurationHasItsOwnKeyLockAndSocket) {
    test::TempDir home;
    std::filesystem::create_directories(home / "a" / "quorlane");
    std::filesystem::create_directories(home / "b" / "quorlane");
    std::filesystem::create_directory_symlink(home / "a" / "quorlane", home / "linked");
    const auto a = ControlChannel::instanceKey(home / "a" / "quorlane");
    EXPECT_EQ(a.size(), 16u);
    EXPECT_NE(a, ControlChannel::instanceKey(home / "b" / "quorlane"));
    EXPECT_EQ(a, ControlChannel::instanceKey(home / "linked"));  // the same folder through a link
    EXPECT_EQ(a, ControlChannel::instanceKey(home / "a" / "quorlane" / "." / ""));
    const auto b = ControlChannel::instanceKey(home / "b" / "quorlane");
    EXPECT_NE(ControlChannel::socketName(a), ControlChannel::socketName(b));

    // Both hold their runtime lock in one runtime folder.
    auto lockA = InstanceLock::tryAcquire(folder, ControlChannel::lockName(a));
    auto lockB = InstanceLock::tryAcquire(folder, ControlChannel::lockName(b));
    ASSERT_TRUE(lockA && *lockA);
    ASSERT_TRUE(lockB && *lockB);
    // Separate names keep the configurations apart, yet each lock still admits one holder: a
    // second attempt for the first key gets null.
    auto againA = InstanceLock::tryAcquire(folder, ControlChannel::lockName(a));
    ASSERT_TRUE(againA);
    EXPECT_EQ(*againA, nullptr);
}

TEST_F(ControlChannelTest, ARequestForAnotherConfigurationCarriesOutNothing) {
    std::vector<std::string> seen;
    // The handler runs on this thread during processEvents, so seen needs no lock although the
    // client is on another thread.
    auto server = ControlServer::listen(socket, std::string(key), [&](std::string_view line) -> std::optional<std::string> {
        seen.emplace_back(line);
        return "ok";
    });
    ASSERT_TRUE(server) << server.error();
    auto reply = std::async(std::launch::async, [&] {
        // exchange sends the fixture's key, so a client with a different one is started by hand,
        // with the same event loop running beside it.
        return ControlChannel::send(socket, "fedcba9876543210", {"url quorlane://mm/open"}, 3s);
    });
    while (reply.wait_for(5ms) != std::future_status::ready) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const auto answer = reply.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), ControlChannel::otherInstance);
    EXPECT_TRUE(seen.empty());

    // Its own configuration's requests go through, without the line that names it.
    const auto own = exchange(socket, {"url quorlane://mm/open"});
    ASSERT_TRUE(own) << own.error();
    // The handler returned "ok"; the server ends each reply with a newline.
    EXPECT_EQ(*own, "ok\n");
    EXPECT_EQ(seen, std::vector<std::string>{"url quorlane://mm/open"});
}

TEST_F(ControlChannelTest, LinesReachTheHandlerInOrderAndRepliesComeBack) {
    std::vector<std::string> seen;
    // A socket file left behind by an instance that crashed is replaced.
    {
        // bind creates the socket file and close does not remove it, so the path stays occupied. A
        // plain bind there would fail with "address in use", so listen has to clear it first.
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(stale);
    }
    auto server = ControlServer::listen(socket, std::string(key), [&](std::string_view line) -> std::optional<std::string> {
        seen.emplace_back(line);
        if (line == "ping") return "pong";
        // No value means no reply line at all, so the client gets only the answer to "ping".
        return std::nullopt;
    });
    ASSERT_TRUE(server) << server.error();
    struct stat info {};
    ASSERT_EQ(::stat(socket.c_str(), &info), 0);
    // The mask covers group and others; the owner's bits are left open.
    EXPECT_EQ(info.st_mode & 077, 0u);

    // Four lines go out and three reach the handler: the empty one is skipped without a reply.
    const auto reply = exchange(socket, {"url quorlane://mm/open", "ping", "", "url quorlane://mm/refresh"});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, "pong\n");
    EXPECT_EQ(seen, (std::vector<std::string>{"url quorlane://mm/open", "ping", "url quorlane://mm/refresh"}));

    // Destroying the server removes its socket file, so a later client fails to connect. That last
    // send can run on this thread because no server has to be served meanwhile.
    server->reset();
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_FALSE(ControlChannel::send(socket, key, {"ping"}, 1s));
}

TEST_F(ControlChannelTest, AnOversizedRequestIsDroppedUnanswered) {
    int calls = 0;
    auto server = ControlServer::listen(socket, std::string(key), [&](std::string_view) -> std::optional<std::string> {
        ++calls;
        return "seen";
    });
    ASSERT_TRUE(server);
    // Ten bytes past the limit, whatever the limit is, so the test follows a change of the
    // constant.
    const std::string big(ControlChannel::maximumRequestBytes + 10, 'x');
    const auto reply = exchange(socket, {big});
    // The server closes without reading the rest: the client sees a closed or reset connection.
    if (reply) {
        EXPECT_EQ(*reply, "");
    }
    EXPECT_EQ(calls, 0);

    // The server keeps serving others.
    const auto next = exchange(socket, {"ping"});
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, "seen\n");
}

TEST_F(ControlChannelTest, AClientThatIsSlowToReadGetsItsWholeReplyWhileOthersAreServed) {
    // 4 MiB is far more than a socket buffer usually holds, so the server cannot hand over the
    // reply in one write while the client is not reading.
    const std::string big(4 * 1024 * 1024, 'y');
    auto server = ControlServer::listen(socket, std::string(key), [&](std::string_view line) -> std::optional<std::string> {
        if (line == "big") return big;
        return "pong";
    });
    ASSERT_TRUE(server);
    // Atomic because this thread sets it while the client thread polls it.
    std::atomic<bool> mayRead{false};
    auto slow = std::async(std::launch::async, [&]() -> std::string {
        // A raw socket is used so that the client can hold off reading after its request. It sends
        // no line naming a configuration, and its request is answered all the same.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "no connection";
        ::send(fd, "big\n", 4, MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        while (!mayRead) std::this_thread::sleep_for(5ms);
        std::string reply;
        char buffer[65536];
        // Reads until the server closes the connection, which marks the end of the reply; an error
        // ends the loop as well and would show up as a short reply.
        for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, std::size_t(got));
        ::close(fd);
        return reply;
    });
    // The big reply fills the socket and waits; meanwhile other clients are answered.
    for (int i = 0; i < 3; ++i) {
        // Server and test share this thread, so a server that blocked on writing the big reply
        // would leave these pings unanswered until they time out.
        const auto reply = exchange(socket, {"ping"});
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(*reply, "pong\n");
    }
    // Reading after the old two-second write limit still gets everything.
    const auto resume = std::chrono::steady_clock::now() + 2500ms;
    while (std::chrono::steady_clock::now() < resume) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    mayRead = true;
    while (slow.wait_for(5ms) != std::future_status::ready) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(slow.get(), big + "\n");
}

}  // namespace
using namespace app_unit_UrlControlChannelTests;
}  // namespace quorlane
