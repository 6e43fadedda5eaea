#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/FileDescriptor.hpp"

class QObject;
class QSocketNotifier;

namespace quorlane {

// How a second launch reaches the running instance of its configuration: a lock file says which
// process is the running instance, and a local socket beside it takes lines of text from
// processes of the same user. Both live in a private folder ($XDG_RUNTIME_DIR/quorlane, mode
// 0700) and carry the configuration's key in their names, so instances of two configurations
// share a runtime folder without meeting.
//
// Lines: "url <text>" opens a URL in the running instance; other lines are left to the handler.
// A launch starts with "instance <key>", and an instance of another configuration answers
// "other-instance" and carries out nothing. The client half-closes after its lines and reads the
// reply until the server closes.
namespace ControlChannel {

// The lock earlier versions kept in the configuration folder itself; still looked at, so that an
// instance of one of them is found.
inline constexpr std::string_view configLockName = "instance.lock";
// Bytes a connection may send before it is dropped.
inline constexpr std::size_t maximumRequestBytes = 64 * 1024;

// Names the configuration folder (its canonical path, so a link to it is the same one); 16
// hexadecimal digits.
std::string instanceKey(const std::filesystem::path& configFolder);
// The key of the folder's path as given, never looked up on disk (a folder that does not answer).
std::string instanceKeyOfPath(const std::filesystem::path& configFolder);
// The socket and lock of the configuration `key` in the runtime folder.
std::string socketName(std::string_view key);
std::string lockName(std::string_view key);

// The private folder, created when missing. It must be a directory owned by this user, not a
// link; group and others lose any access they had. $XDG_RUNTIME_DIR/quorlane, or
// /tmp/quorlane-<uid> when XDG_RUNTIME_DIR is unset or not absolute.
[[nodiscard]] std::expected<std::filesystem::path, std::string> runtimeFolder();
std::expected<std::filesystem::path, std::string> runtimeFolder(const char* xdgRuntimeDir);

// Sends the lines (each ended by a line feed) to the instance of the configuration `key` and
// answers what it wrote back. The server must run as this user and serve that configuration.
// Fails when nobody listens, when an instance of another configuration listens there
// (otherInstance), or when the exchange takes longer than `timeout`.
[[nodiscard]]
std::expected<std::string, std::string> send(const std::filesystem::path& socket, std::string_view key,
                                             const std::vector<std::string>& lines,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(5));
inline constexpr std::string_view otherInstance = "the control socket belongs to the instance of another configuration";

}  // namespace ControlChannel

// Held by the running instance for its whole life (flock on the lock file). One is held for the
// configuration in the program's state folder, so one person's configuration has one instance
// whatever the runtime folder of each launch; its file names the control socket of the holder.
// Taking a lock clears what a holder that was killed left in its file.
class InstanceLock {
public:
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // The lock, or null when another process holds it; an error when the file cannot be opened.
    [[nodiscard]]
    static std::expected<std::unique_ptr<InstanceLock>, std::string> tryAcquire(
        const std::filesystem::path& folder, std::string_view name = ControlChannel::configLockName);

    // Writes into the lock file where this instance listens, for launches that find it held.
    void recordSocket(const std::filesystem::path& socket);
    // The socket the holder of the lock `name` in `folder` recorded; none before it has (or when
    // the file is not one of ours).
    static std::optional<std::filesystem::path> recordedSocket(
        const std::filesystem::path& folder, std::string_view name = ControlChannel::configLockName);

private:
    explicit InstanceLock(FileDescriptor fd) : fd_(std::move(fd)) {}
    FileDescriptor fd_;
};

// The running instance's end of the control socket. Connections from other users are refused, and
// requests that name another configuration's key are answered "other-instance" alone.
// Each connection's request is read to its end (or its size limit), then every line goes to the
// handler in order on the main thread; what the handlers answer is written back, one reply per
// line that has one, and the connection is closed. Replies are written as the client takes
// them, never waiting on the main thread; a client that has not taken its reply within
// `replyTimeout` is dropped.
class ControlServer {
public:
    using Handler = std::function<std::optional<std::string>(std::string_view line)>;

    static constexpr std::chrono::milliseconds replyTimeout{5000};

    // Replaces a socket file left behind at `path` (call it only while holding the InstanceLock).
    [[nodiscard]]
    static std::expected<std::unique_ptr<ControlServer>, std::string> listen(const std::filesystem::path& path,
                                                                           std::string key, Handler handler);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    struct Connection;

    ControlServer(std::filesystem::path path, std::string key, FileDescriptor fd, Handler handler);
    void acceptPending();
    void readFrom(int fd);
    void finish(int fd, bool answer);
    void writePending(int fd);

    std::filesystem::path path_;
    std::string key_;
    FileDescriptor fd_;
    Handler handler_;
    std::unique_ptr<QObject> context_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::map<int, std::unique_ptr<Connection>> connections_;
};

}  // namespace quorlane
