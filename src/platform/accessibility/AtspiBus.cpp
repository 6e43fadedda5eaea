#include "platform/accessibility/AtspiBus.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "base/Log.hpp"

namespace quorlane {

namespace {

// Asking the launcher for the address may start it.
constexpr int launcherTimeoutMilliseconds = 2000;
constexpr auto reconnectPause = std::chrono::seconds(2);

struct BusErrorSlot {
    GError* error = nullptr;
    ~BusErrorSlot() {
        if (error != nullptr) g_error_free(error);
    }
};

struct BusObjectUnref {
    void operator()(void* object) const {
        if (object != nullptr) g_object_unref(object);
    }
};

std::string accessibilityBusAddress() {
    if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address != nullptr && *address != '\0') return address;
    BusErrorSlot addressError;
    gchar* sessionAddress = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &addressError.error);
    if (sessionAddress == nullptr) return {};
    BusErrorSlot connectError;
    // A connection of our own: the process's shared session connection may belong to anyone's context.
    std::unique_ptr<GDBusConnection, BusObjectUnref> session(g_dbus_connection_new_for_address_sync(
        sessionAddress,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &connectError.error));
    g_free(sessionAddress);
    if (!session) return {};
    BusErrorSlot callError;
    AtspiVariant reply(g_dbus_connection_call_sync(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                   "GetAddress", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                                   launcherTimeoutMilliseconds, nullptr, &callError.error));
    g_dbus_connection_close_sync(session.get(), nullptr, nullptr);
    if (!reply) return {};
    const gchar* address = nullptr;
    g_variant_get(reply.get(), "(&s)", &address);
    return address != nullptr ? std::string(address) : std::string();
}

int timeoutFor(AtspiDeadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::min(left, AtspiBus::callTimeoutLimit).count());
}

}  // namespace

AtspiBus::~AtspiBus() {
    if (connection_ != nullptr) {
        g_signal_handler_disconnect(connection_, closedHandler_);
        g_object_unref(connection_);
    }
}

void AtspiBus::closed(GDBusConnection* connection, gboolean, GError*, gpointer self) {
    auto* bus = static_cast<AtspiBus*>(self);
    if (bus->connection_ != connection) return;
    Log::accessibility().info("the accessibility bus closed its connection; it is made again");
    g_signal_handler_disconnect(connection, bus->closedHandler_);
    g_object_unref(connection);
    bus->connection_ = nullptr;
    bus->processIDs_.clear();
    bus->nextAttempt_ = std::chrono::steady_clock::now() + reconnectPause;
    // Events are followed between calls too: try again without waiting for one. The bus lives as
    // long as the process, and the source runs on this thread's context.
    GSource* retry = g_timeout_source_new(static_cast<guint>(
        std::chrono::duration_cast<std::chrono::milliseconds>(reconnectPause).count() + 10));
    g_source_set_callback(
        retry,
        [](gpointer data) -> gboolean {
            static_cast<AtspiBus*>(data)->connection();
            return G_SOURCE_REMOVE;
        },
        bus, nullptr);
    g_source_attach(retry, g_main_context_get_thread_default());
    g_source_unref(retry);
}

void AtspiBus::connect() {
    const auto now = std::chrono::steady_clock::now();
    if (now < nextAttempt_) return;
    nextAttempt_ = now + reconnectPause;
    const std::string address = accessibilityBusAddress();
    if (address.empty()) {
        Log::accessibility().debug("no accessibility bus address");
        return;
    }
    BusErrorSlot error;
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error.error);
    if (connection_ == nullptr) {
        Log::accessibility().warn("cannot connect to the accessibility bus: {}",
                                  error.error != nullptr ? error.error->message : "unknown error");
        return;
    }
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
    closedHandler_ = g_signal_connect(connection_, "closed", G_CALLBACK(&AtspiBus::closed), this);
    if (connected_) connected_(connection_);
}

GDBusConnection* AtspiBus::connection() {
    if (connection_ == nullptr) connect();
    return connection_;
}

void AtspiBus::onConnected(std::function<void(GDBusConnection*)> connected) {
    connected_ = std::move(connected);
    if (connection_ != nullptr && connected_) connected_(connection_);
}

std::expected<AtspiVariant, AtspiCallError> AtspiBus::call(const std::string& busName, const std::string& path,
                                                           const char* interface, const char* method,
                                                           GVariant* parameters, const char* replyType,
                                                           AtspiDeadline deadline) {
    // A floating parameter is consumed whether the call is made or not.
    AtspiVariant owned(parameters != nullptr ? g_variant_ref_sink(parameters) : nullptr);
    GDBusConnection* bus = connection();
    if (bus == nullptr) return std::unexpected(AtspiCallError::noBus);
    const int timeout = timeoutFor(deadline);
    if (timeout <= 0) return std::unexpected(AtspiCallError::timedOut);
    BusErrorSlot error;
    GVariant* reply = g_dbus_connection_call_sync(bus, busName.c_str(), path.c_str(), interface, method, owned.get(),
                                                  replyType != nullptr ? G_VARIANT_TYPE(replyType) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout, nullptr, &error.error);
    if (reply == nullptr) {
        if (error.error != nullptr && g_error_matches(error.error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
            return std::unexpected(AtspiCallError::timedOut);
        return std::unexpected(AtspiCallError::failed);
    }
    return AtspiVariant(reply);
}

std::expected<AtspiVariant, AtspiCallError> AtspiBus::property(const std::string& busName, const std::string& path,
                                                               const char* interface, const char* name,
                                                               AtspiDeadline deadline) {
    auto reply = call(busName, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name),
                      "(v)", deadline);
    if (!reply) return std::unexpected(reply.error());
    GVariant* value = nullptr;
    g_variant_get(reply->get(), "(v)", &value);
    return AtspiVariant(value);
}

std::optional<std::int32_t> AtspiBus::processID(const std::string& busName, AtspiDeadline deadline) {
    if (auto known = knownProcessID(busName)) return known;
    auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "GetConnectionUnixProcessID", g_variant_new("(s)", busName.c_str()), "(u)", deadline);
    if (!reply) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply->get(), "(u)", &pid);
    rememberProcessID(busName, static_cast<std::int32_t>(pid));
    return static_cast<std::int32_t>(pid);
}

void AtspiBus::rememberProcessID(const std::string& busName, std::int32_t pid) { processIDs_[busName] = pid; }

std::optional<std::int32_t> AtspiBus::knownProcessID(const std::string& busName) const {
    const auto found = processIDs_.find(busName);
    if (found == processIDs_.end()) return std::nullopt;
    return found->second;
}

void AtspiBus::forgetProcessID(const std::string& busName) { processIDs_.erase(busName); }

}  // namespace quorlane
