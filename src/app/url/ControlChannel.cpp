/*
 * Carries lines of text from a second launch to the running instance over a Unix stream socket,
 * and settles by a file lock which process is that instance. The client's send writes an `instance
 * <key>` line and the request, half-closes, then reads the reply to the end of the stream.
 * ControlServer works on the Qt event loop: it gathers a request up to the half-close, runs the
 * handler line by line and writes the answers without blocking. Connections are kept in
 * `connections_` by descriptor number, and the callbacks carry that number, not a pointer.
 */
#include "app/url/ControlChannel.hpp"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/FileDescriptor.hpp"
#include "base/FolderOwner.hpp"
#include "base/Log.hpp"
#include "base/RegularFile.hpp"
#include "base/StableDigest.hpp"

namespace quorlane {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::string systemError(const char* operation) { return fmt::format("{}: {}", operation, std::strerror(errno)); }

// The kernel notes these credentials when the connection is made, so they do not depend on
// anything the peer sends. A failed query counts as another user.
bool peerIsThisUser(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == geteuid();
}

// On Linux sun_path holds 108 bytes, so the longest path accepted is 107 bytes: the copy includes
// the terminating null.
[[nodiscard]] std::expected<sockaddr_un, std::string> socketAddress(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return std::unexpected("socket path is too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Milliseconds left until `deadline`, at least 0.
int remaining(SteadyClock::time_point deadline) {
    // The cast truncates: with 0.9 ms left the result is already 0, which callers treat as
    // expired. A negative number must not get out, since poll would take it as no limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Expects a non-blocking descriptor, so that a full socket shows as EAGAIN and the waiting happens
// in poll, under the deadline. After false, part of the bytes may already be sent.
bool writeAll(int fd, std::string_view bytes, SteadyClock::time_point deadline) {
    while (!bytes.empty()) {
        const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pfd{fd, POLLOUT, 0};
            const int wait = remaining(deadline);
            if (wait == 0 || poll(&pfd, 1, wait) <= 0) return false;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

namespace ControlChannel {

// weakly_canonical resolves the part of the path that exists and normalizes the rest, so a folder
// reached through a symbolic link shares its target's key, and one not yet made still has a key.
std::string instanceKey(const std::filesystem::path& configFolder) {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(configFolder, ec);
    if (ec) return instanceKeyOfPath(configFolder);
    return stableDigestText(canonical.string());
}

// Works on the path's text and resolves no links: /a/./b/../cfg becomes /a/cfg. A path through a
// link can therefore get another key here than from instanceKey.
std::string instanceKeyOfPath(const std::filesystem::path& configFolder) {
    std::error_code ec;
    return stableDigestText(std::filesystem::absolute(configFolder, ec).lexically_normal().string());
}

std::string socketName(std::string_view key) { return fmt::format("control-{}.sock", key); }
std::string lockName(std::string_view key) { return fmt::format("instance-{}.lock", key); }

std::expected<std::filesystem::path, std::string> runtimeFolder() {
    return runtimeFolder(std::getenv("XDG_RUNTIME_DIR"));
}

std::expected<std::filesystem::path, std::string> runtimeFolder(const char* xdgRuntimeDir) {
    std::filesystem::path folder;
    // An unset, empty or relative value falls back to a folder per user: user id 1000 gets
    // /tmp/quorlane-1000.
    if (xdgRuntimeDir != nullptr && *xdgRuntimeDir == '/') folder = std::filesystem::path(xdgRuntimeDir) / "quorlane";
    else folder = fmt::format("/tmp/quorlane-{}", geteuid());

    if (::mkdir(folder.c_str(), 0700) == 0) FolderOwner::give(folder);
    else if (errno != EEXIST) return std::unexpected(systemError("mkdir"));
    struct stat info {};
    // lstat does not follow a symbolic link, so a link under this name fails the directory check
    // instead of passing for its target. That matters in /tmp, where any user may have made the
    // name first.
    if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(systemError("lstat"));
    if (!S_ISDIR(info.st_mode)) return std::unexpected(folder.string() + " is not a directory");
    // Run as root in a person's runtime folder, the folder is the person's.
    if (info.st_uid != geteuid() && info.st_uid != FolderOwner::ownerFor(folder.parent_path()))
        return std::unexpected(folder.string() + " belongs to another user");
    // The mask picks the bits of group and others: 0755 leaves 055 and is narrowed, 0700 leaves 0
    // and is not touched.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return std::unexpected(systemError("chmod"));
    return folder;
}

std::expected<std::string, std::string> send(const std::filesystem::path& socketPath, std::string_view key,
                                             const std::vector<std::string>& lines, std::chrono::milliseconds timeout) {
    // Writing and reading share this deadline: when writing takes 300 ms of a 1000 ms timeout, 700
    // ms remain for the reply.
    const auto deadline = SteadyClock::now() + timeout;
    const auto address = socketAddress(socketPath);
    if (!address) return std::unexpected(address.error());
    const FileDescriptor socketFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socketFd) return std::unexpected(systemError("socket"));
    const int fd = socketFd.get();

    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return std::unexpected(systemError("connect"));
    // The folder is private already; this also refuses a socket someone else bound there.
    if (!peerIsThisUser(fd)) return std::unexpected("the control socket belongs to another user");
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);

    std::string request = fmt::format("instance {}\n", key);
    for (const std::string& line : lines) {
        request += line;
        request += '\n';
    }
    // Once all is written, the half-close below tells the server that the request is complete.
    // Without it the server would wait for more until its 5 s deadline and drop the connection
    // unanswered.
    if (!writeAll(fd, request, deadline)) return std::unexpected("the running instance did not take the request");
    ::shutdown(fd, SHUT_WR);

    std::string reply;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            reply.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got == 0) break;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd pfd{fd, POLLIN, 0};
            const int wait = remaining(deadline);
            if (wait == 0 || poll(&pfd, 1, wait) <= 0) return std::unexpected("the running instance did not answer");
            continue;
        }
        return std::unexpected(systemError("recv"));
    }
    if (reply == "other-instance\n") return std::unexpected(std::string(otherInstance));
    return reply;
}

}  // namespace ControlChannel

InstanceLock::~InstanceLock() = default;

// Answers a lock, a null pointer when the lock is already held, or an error when the file cannot
// be opened, locked or emptied. An flock belongs to the open file, so the kernel frees it however
// the holder ends, and a second attempt within the same process finds it held too.
std::expected<std::unique_ptr<InstanceLock>, std::string> InstanceLock::tryAcquire(const std::filesystem::path& folder,
                                                                                  std::string_view name) {
    const auto path = folder / name;
    // O_TRUNC is left out because the file may name the running holder's socket, which a launch
    // that does not get the lock still has to read. O_CLOEXEC keeps started programs from
    // inheriting the descriptor and holding the lock after this process ends.
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected(systemError("open"));
    FolderOwner::give(fd.get(), folder);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::unique_ptr<InstanceLock>();
        return std::unexpected(systemError("flock"));
    }
    // A holder that was killed left the socket it listened at: nobody listens there now, and a
    // launch that read it meanwhile would knock at whatever listens there later.
    if (::ftruncate(fd.get(), 0) != 0) return std::unexpected(systemError("ftruncate"));
    return std::unique_ptr<InstanceLock>(new InstanceLock(std::move(fd)));
}

void InstanceLock::recordSocket(const std::filesystem::path& socket) {
    // The newline marks a whole record: recordedSocket turns down text without it, so a path
    // caught half written is not used.
    const std::string text = socket.string() + "\n";
    if (::ftruncate(fd_.get(), 0) != 0 || ::pwrite(fd_.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        Log::app().error("could not record the control socket in the instance lock: {}", std::strerror(errno));
}

std::optional<std::filesystem::path> InstanceLock::recordedSocket(const std::filesystem::path& folder,
                                                                  std::string_view name) {
    auto text = RegularFile::read(folder / name, 4096);
    if (!text || text->empty() || text->back() != '\n' || text->front() != '/') return std::nullopt;
    text->pop_back();
    if (text->find('\n') != std::string::npos) return std::nullopt;
    return std::filesystem::path(*text);
}

struct ControlServer::Connection {
    FileDescriptor fd;
    std::string request;
    // The reply's bytes not yet taken by the socket.
    std::string reply;
    // Declared after the descriptor, so they go before it is closed.
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QSocketNotifier> writable;
    // Serves two phases: first the time for the request to arrive, then, restarted by finish, the
    // time for the client to take the reply.
    std::unique_ptr<QTimer> deadline;
};

std::expected<std::unique_ptr<ControlServer>, std::string> ControlServer::listen(const std::filesystem::path& path,
                                                                               std::string key, Handler handler) {
    const auto address = socketAddress(path);
    if (!address) return std::unexpected(address.error());
    // bind fails on a name that exists, so a leftover socket has to go first. Nothing here asks
    // whether someone still listens there; the caller must already be the configuration's
    // instance.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(systemError("unlink"));
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return std::unexpected(systemError("socket"));
    // bind creates the socket file under the umask, so it has no access for group or others from
    // its first moment. The umask belongs to the whole process and is put back straight after.
    const mode_t previous = ::umask(0077);
    const int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    ::umask(previous);
    if (bound != 0) return std::unexpected(systemError("bind"));
    FolderOwner::give(path);
    if (::listen(fd.get(), 16) != 0) return std::unexpected(systemError("listen"));
    return std::unique_ptr<ControlServer>(new ControlServer(path, std::move(key), std::move(fd), std::move(handler)));
}

ControlServer::ControlServer(std::filesystem::path path, std::string key, FileDescriptor fd, Handler handler)
    : path_(std::move(path)), key_(std::move(key)), fd_(std::move(fd)), handler_(std::move(handler)), context_(std::make_unique<QObject>()) {
    notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, context_.get(), [this] { acceptPending(); });
}

ControlServer::~ControlServer() {
    // Notifiers go while their descriptors are open; `fd_` closes only after this body. Destroying
    // `context_` then cancels queued single shots, whose lambdas hold `this`.
    connections_.clear();
    notifier_.reset();
    context_.reset();
    ::unlink(path_.c_str());
}

void ControlServer::acceptPending() {
    for (;;) {
        FileDescriptor accepted(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!accepted) {
            if (errno == EINTR) continue;
            return;  // EAGAIN: nothing more waiting; other errors: try again on the next wake
        }
        if (!peerIsThisUser(accepted.get())) {
            Log::app().warn("control socket: refused a connection from another user");
            continue;
        }
        const int client = accepted.get();
        auto connection = std::make_unique<Connection>();
        connection->fd = std::move(accepted);
        connection->notifier = std::make_unique<QSocketNotifier>(client, QSocketNotifier::Read);
        QObject::connect(connection->notifier.get(), &QSocketNotifier::activated, context_.get(),
                         [this, client] { readFrom(client); });
        // A client that never finishes its request does not keep its connection.
        connection->deadline = std::make_unique<QTimer>();
        connection->deadline->setSingleShot(true);
        QObject::connect(connection->deadline.get(), &QTimer::timeout, context_.get(),
                         [this, client] { finish(client, false); });
        connection->deadline->start(5000);
        connections_[client] = std::move(connection);
    }
}

void ControlServer::readFrom(int fd) {
    const auto found = connections_.find(fd);
    if (found == connections_.end()) return;
    Connection& connection = *found->second;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            connection.request.append(buffer, static_cast<std::size_t>(got));
            // Checked after the append, so the buffer can exceed the limit by at most one read,
            // 4096 bytes.
            if (connection.request.size() > ControlChannel::maximumRequestBytes) {
                Log::app().warn("control socket: dropped a request larger than {} bytes",
                                   ControlChannel::maximumRequestBytes);
                // finish destroys the notifier whose signal is being delivered now, so it waits
                // for the event loop. Unread bytes would wake the notifier again before that,
                // hence it is turned off.
                connection.notifier->setEnabled(false);
                QTimer::singleShot(0, context_.get(), [this, fd] { finish(fd, false); });
                return;
            }
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // End of the request (or a broken connection): answer it once the notifier is quiet.
        connection.notifier->setEnabled(false);
        // Only an orderly end gets an answer: after a receive error the request may be cut short,
        // and none of its lines is run.
        QTimer::singleShot(0, context_.get(), [this, fd, complete = got == 0] { finish(fd, complete); });
        return;
    }
}

void ControlServer::finish(int fd, bool answer) {
    // Out of the table while the handlers run: one of them may spin an event loop (an alert) in
    // which this connection's timers fire. The descriptor stays open, so no new connection can
    // take its number meanwhile.
    auto node = connections_.extract(fd);
    if (node.empty()) return;
    std::unique_ptr<Connection> connection = std::move(node.mapped());
    connection->notifier.reset();
    connection->writable.reset();
    connection->deadline->stop();
    if (!answer) return;

    // The views below point into `connection->request`, which must stay unchanged until the last
    // line is handled.
    std::string_view request = connection->request;
    // A launch names the configuration it means; one of another configuration gets nothing done.
    constexpr std::string_view instanceLine = "instance ";
    if (request.starts_with(instanceLine)) {
        // From "instance ab12\nfoo\n" the key is "ab12" and "foo\n" remains as the request.
        const std::size_t end = request.find('\n');
        std::string_view key = request.substr(instanceLine.size(), end == std::string_view::npos
                                                                       ? std::string_view::npos
                                                                       : end - instanceLine.size());
        if (!key.empty() && key.back() == '\r') key.remove_suffix(1);
        request = end == std::string_view::npos ? std::string_view{} : request.substr(end + 1);
        if (key != key_) {
            Log::app().warn("control socket: refused a request meant for another configuration's instance");
            request = {};
            connection->reply = "other-instance\n";
        }
    }
    while (!request.empty()) {
        const std::size_t end = request.find('\n');
        // Without a newline `end` is npos and substr takes all that is left, so an unterminated
        // last line still counts. "a\n\r\nb" runs "a" and "b"; the middle line is empty once its
        // \r is gone.
        std::string_view line = request.substr(0, end);
        request = end == std::string_view::npos ? std::string_view{} : request.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || !handler_) continue;
        if (auto answerText = handler_(line)) {
            connection->reply += *answerText;
            connection->reply += '\n';
        }
    }
    connection->request.clear();
    connection->deadline->start(static_cast<int>(replyTimeout.count()));
    // Back in the table first, because writePending and the deadline find the connection by its
    // number.
    connections_[fd] = std::move(connection);
    writePending(fd);
}

void ControlServer::writePending(int fd) {
    const auto found = connections_.find(fd);
    if (found == connections_.end()) return;
    Connection& connection = *found->second;
    // Views the unsent tail. If 4 of 10 bytes are taken, 6 are pending, so the erase below drops
    // 10 - 6 = 4 and the next wake continues with the fifth byte.
    std::string_view pending = connection.reply;
    while (!pending.empty()) {
        const ssize_t written = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written > 0) {
            pending.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A client that reads slowly gets the rest when its socket has room; the main thread
            // never waits for it, and the deadline drops a client that stops reading.
            connection.reply.erase(0, connection.reply.size() - pending.size());
            if (!connection.writable) {
                connection.writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
                QObject::connect(connection.writable.get(), &QSocketNotifier::activated, context_.get(),
                                 [this, fd] { writePending(fd); });
            }
            return;
        }
        break;  // the client went away
    }
    // Reached when all is sent, when the reply was empty or when sending failed. Erasing closes
    // the descriptor, and that close is the end of the reply for the client.
    connections_.erase(found);
}

}  // namespace quorlane
