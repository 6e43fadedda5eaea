#include "app/shell/QtBridgeConnection.hpp"

#include <QDBusConnection>
#include <QString>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace quorlane::QtBridgeConnection {

namespace {

const QString heldName = QStringLiteral("a11y");

// The socket of a connected QDBusConnection, or -1. libdbus is loaded by QtDBus whenever a
// connection exists; it is found there rather than linked a second time.
int connectionSocket(const QDBusConnection& connection) {
    using GetSocket = unsigned (*)(void*, int*);
    static const auto getSocket = [] {
        void* library = ::dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_NOLOAD);
        return library != nullptr ? reinterpret_cast<GetSocket>(::dlsym(library, "dbus_connection_get_socket")) : nullptr;
    }();
    int socket = -1;
    if (getSocket == nullptr || !connection.isConnected() || connection.internalPointer() == nullptr) return -1;
    return getSocket(connection.internalPointer(), &socket) != 0 ? socket : -1;
}

}  // namespace

void holdName() {
    // An empty address fails in libdbus before any socket is opened; the name stays taken.
    if (!QDBusConnection(heldName).isConnected()) QDBusConnection::connectToBus(QString(), heldName);
}

void connectInBackground(const std::string& address, std::function<void(bool connected)> done) {
    // Detached: a bus that stops between the client's answer and this connection holds this
    // thread for libdbus's time-out, and nothing waits for it.
    std::thread([where = QString::fromStdString(address), done = std::move(done)] {
        QDBusConnection::disconnectFromBus(heldName);
        // A connection that fails keeps the name too, so Qt still finds it without connecting.
        const bool connected = QDBusConnection::connectToBus(where, heldName).isConnected();
        done(connected);
    }).detach();
}

bool boundCall(const QDBusConnection& connection, std::chrono::milliseconds bound, const std::function<void()>& call) {
    // A copy of the socket of its own: the connection may close it meanwhile, and its number be
    // taken by another file, but this one stays the bus's socket until it is closed here.
    const int socket = connectionSocket(connection);
    const int own = socket >= 0 ? ::fcntl(socket, F_DUPFD_CLOEXEC, 0) : -1;
    if (own < 0) {
        call();
        return false;
    }
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
    bool cut = false;
    std::thread watch([&] {
        std::unique_lock lock(mutex);
        if (returned.wait_for(lock, bound, [&] { return done; })) return;
        // Shut down, not closed: QtDBus's thread reads the end of the stream, fails every call
        // still waiting for an answer and reports the connection lost.
        cut = ::shutdown(own, SHUT_RDWR) == 0;
    });
    call();
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    returned.notify_one();
    watch.join();
    ::close(own);
    return cut;
}

}  // namespace quorlane::QtBridgeConnection
