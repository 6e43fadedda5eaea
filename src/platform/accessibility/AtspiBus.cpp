/*
 * Keeps one GDBus connection to the accessibility bus and sends timed calls over it. Asking for
 * the connection starts an Attempt when there is none; its steps run as GLib callbacks on the
 * thread-default context and end in finish, which reports to attemptEnded. That stores the
 * connection or sets the earliest time for the next try. When the bus closes the connection, the
 * stored state is undone and a retry scheduled. Calls first wait for a connection, then block for
 * the reply, both under the caller's deadline. No locks are taken, so everything relies on staying
 * on one thread.
 */
#include "platform/accessibility/AtspiBus.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "base/Log.hpp"

namespace quorlane {

namespace {

constexpr auto reconnectPause = std::chrono::seconds(2);
// Without the message-bus flag GDBus would treat the address as a plain peer and skip the Hello
// call that gives the connection its unique name.
constexpr auto busConnectionFlags = static_cast<GDBusConnectionFlags>(
    G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);

// Owns the GError a GLib call may fill in and frees it at the end of the scope. The text is copied
// out, so it outlives the error.
struct BusErrorSlot {
    GError* error = nullptr;
    ~BusErrorSlot() {
        if (error != nullptr) g_error_free(error);
    }
    std::string message() const { return error != nullptr ? std::string(error->message) : std::string("unknown error"); }
};

// With 800 ms left this gives 500, with 120 ms left 120. Less than a millisecond counts as 0 and a
// passed deadline is negative, so the caller must check before using it.
int timeoutFor(AtspiDeadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::min(left, AtspiBus::callTimeoutLimit).count());
}

}  // namespace

// One try at a connection: the launcher's session connection, its answer, then the bus itself,
// every step asynchronous and cancelled together when the attempt's time is up. GLib's callbacks
// keep the attempt alive; a step that ends after the attempt did is dropped.
struct AtspiBus::Attempt {
    // Cleared when the bus is destroyed first; finish then releases a connection that still
    // arrives instead of reporting it.
    AtspiBus* owner = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    GSource* timer = nullptr;
    GDBusConnection* session = nullptr;
    std::chrono::steady_clock::time_point endsAt;
    bool ended = false;
    bool timedOut = false;

    ~Attempt() {
        if (session != nullptr) g_object_unref(session);
        g_object_unref(cancellable);
    }

    using Holder = std::shared_ptr<Attempt>;
    // Each pending GLib call carries its own heap-allocated shared pointer as user data. Its
    // callback must release it exactly once: without that the attempt leaks, and twice would free
    // it twice.
    static gpointer hold(const Holder& attempt) { return new Holder(attempt); }
    static Holder release(gpointer data) {
        auto* held = static_cast<Holder*>(data);
        Holder attempt = std::move(*held);
        delete held;
        return attempt;
    }

    // Every outcome ends here, and the first one wins. The reference to the made connection is
    // passed in: it goes on to the owner, or is dropped when the attempt is over or the owner
    // gone.
    static void finish(const Holder& attempt, GDBusConnection* made, const std::string& address, const std::string& problem) {
        if (attempt->ended) {
            if (made != nullptr) g_object_unref(made);
            return;
        }
        attempt->ended = true;
        if (attempt->timer != nullptr) {
            g_source_destroy(attempt->timer);
            g_source_unref(attempt->timer);
            attempt->timer = nullptr;
        }
        // Comes after the ended mark, so a step that completes because of the cancelling finds the
        // attempt over and changes nothing.
        g_cancellable_cancel(attempt->cancellable);
        // The session connection served only to ask for the address, so it is closed on success
        // too.
        if (attempt->session != nullptr) {
            g_dbus_connection_close(attempt->session, nullptr, nullptr, nullptr);
            g_object_unref(attempt->session);
            attempt->session = nullptr;
        }
        if (attempt->owner != nullptr) attempt->owner->attemptEnded(made, address, problem, attempt->timedOut);
        else if (made != nullptr) g_object_unref(made);
    }

    static void connectTo(const Holder& attempt, const std::string& address) {
        struct Target {
            Holder attempt;
            std::string address;
        };
        // The address travels with the request so that the bus can record which one it reached.
        g_dbus_connection_new_for_address(
            address.c_str(), busConnectionFlags, nullptr, attempt->cancellable,
            [](GObject*, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Target> target(static_cast<Target*>(data));
                BusErrorSlot error;
                GDBusConnection* made = g_dbus_connection_new_for_address_finish(result, &error.error);
                finish(target->attempt, made, target->address, made != nullptr ? std::string() : error.message());
            },
            new Target{attempt, address});
    }

    static void addressAnswered(GObject* source, GAsyncResult* result, gpointer data) {
        const Holder attempt = release(data);
        BusErrorSlot error;
        AtspiVariant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error.error));
        if (!reply) return finish(attempt, nullptr, {}, "the launcher gave no address: " + error.message());
        const gchar* address = nullptr;
        // The format borrows the string from the reply, which must therefore live until connectTo
        // has copied it.
        g_variant_get(reply.get(), "(&s)", &address);
        if (address == nullptr || *address == '\0') return finish(attempt, nullptr, {}, "the launcher gave an empty address");
        connectTo(attempt, address);
    }

    static void sessionMade(GObject*, GAsyncResult* result, gpointer data) {
        const Holder attempt = release(data);
        BusErrorSlot error;
        GDBusConnection* session = g_dbus_connection_new_for_address_finish(result, &error.error);
        if (session == nullptr) return finish(attempt, nullptr, {}, "no session bus: " + error.message());
        // The connection can be made just as time runs out; nobody would take it then, so it is
        // released here.
        if (attempt->ended) {
            g_object_unref(session);
            return;
        }
        attempt->session = session;
        // Asking the launcher for the address may start it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(attempt->endsAt - std::chrono::steady_clock::now());
        // The launcher gets what is left of the attempt: if the session connection took 300 of the
        // 2000 ms, about 1700. The floor of 1 keeps a negative rest from reaching GDBus, where -1
        // means its default timeout.
        g_dbus_connection_call(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                               G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, static_cast<int>(std::max<long>(left.count(), 1)),
                               attempt->cancellable, &Attempt::addressAnswered, hold(attempt));
    }
};

AtspiBus::AtspiBus() {
    if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address != nullptr && *address != '\0')
        givenAddress_ = address;
}

void AtspiBus::useNamedAddress(const std::string& address) {
    if (!address.empty()) givenAddress_ = address;
}

AtspiBus::~AtspiBus() {
    // Pending callbacks can keep the attempt alive after the bus, so it must lose its way back.
    if (attempt_) attempt_->owner = nullptr;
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
    bus->connectedNow_ = false;
    bus->address_.clear();
    // The names belong to the bus that went away; a new one may give the same name to another
    // process.
    bus->processIDs_.clear();
    bus->nextAttempt_ = std::chrono::steady_clock::now() + reconnectPause;
    // Events are followed between calls too: try again without waiting for one. The bus lives as
    // long as the process, and the source runs on this thread's context.
    GSource* retry = g_timeout_source_new(static_cast<guint>(
        std::chrono::duration_cast<std::chrono::milliseconds>(reconnectPause).count() + 10));
    // The extra 10 ms (2010 in all) let the timer fire after nextAttempt_. Any earlier and
    // startAttempt would turn it down, and this timer runs only once.
    g_source_set_callback(
        retry,
        [](gpointer data) -> gboolean {
            static_cast<AtspiBus*>(data)->connection();
            return G_SOURCE_REMOVE;
        },
        bus, nullptr);
    GMainContext* context = g_main_context_ref_thread_default();
    g_source_attach(retry, context);
    g_main_context_unref(context);
    g_source_unref(retry);
}

// Can end the attempt before it returns, when no session address is found; attempt_ is then null
// again. The local pointer keeps the attempt alive through that.
void AtspiBus::startAttempt() {
    const auto now = std::chrono::steady_clock::now();
    if (attempt_ || now < nextAttempt_) return;
    auto attempt = std::make_shared<Attempt>();
    attempt->owner = this;
    attempt->endsAt = now + connectLimit;
    attempt_ = attempt;

    attempt->timer = g_timeout_source_new(static_cast<guint>(connectLimit.count()));
    g_source_set_callback(
        attempt->timer,
        [](gpointer data) -> gboolean {
            const Attempt::Holder ending = *static_cast<Attempt::Holder*>(data);
            // The timer is destroyed by `finish`; it must not be destroyed twice.
            g_source_unref(ending->timer);
            ending->timer = nullptr;
            // Set before finish, which hands it on: this is how a silent bus is told from one that
            // refused.
            ending->timedOut = true;
            Attempt::finish(ending, nullptr, {}, "no answer within the time limit");
            return G_SOURCE_REMOVE;
        },
        new Attempt::Holder(attempt), [](gpointer data) { delete static_cast<Attempt::Holder*>(data); });
    // The same context receives the GDBus results, so iterating it drives both the connecting and
    // its time limit.
    GMainContext* context = g_main_context_ref_thread_default();
    g_source_attach(attempt->timer, context);
    g_main_context_unref(context);

    if (!givenAddress_.empty()) return Attempt::connectTo(attempt, givenAddress_);
    BusErrorSlot error;
    gchar* sessionAddress = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error.error);
    if (sessionAddress == nullptr) return Attempt::finish(attempt, nullptr, {}, "no session bus: " + error.message());
    // A connection of our own: the process's shared session connection may belong to anyone's context.
    g_dbus_connection_new_for_address(sessionAddress, busConnectionFlags, nullptr, attempt->cancellable,
                                      &Attempt::sessionMade, Attempt::hold(attempt));
    g_free(sessionAddress);
}

void AtspiBus::attemptEnded(GDBusConnection* made, const std::string& address, const std::string& problem,
                            bool timedOut) {
    attempt_.reset();
    lastAttemptTimedOut_ = made == nullptr && timedOut;
    if (made == nullptr) {
        // The pause counts from the end of the attempt: one that ran out after 2 s allows the next
        // no sooner than 4 s after its start.
        nextAttempt_ = std::chrono::steady_clock::now() + reconnectPause;
        // A bus that stays away is tried every pause: say it once, not every time.
        if (problem != lastProblem_) Log::accessibility().warn("cannot connect to the accessibility bus: {}", problem);
        lastProblem_ = problem;
        return;
    }
    // Forgotten on success, so the same problem is logged again if it returns later.
    lastProblem_.clear();
    connection_ = made;
    connectedNow_ = true;
    address_ = address;
    // With exit-on-close set, GLib would end the whole process when the bus goes away.
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
    closedHandler_ = g_signal_connect(connection_, "closed", G_CALLBACK(&AtspiBus::closed), this);
    // Runs last, when the state is complete, so the callback can already use this object.
    if (connected_) connected_(connection_);
}

GDBusConnection* AtspiBus::connection() {
    if (connection_ == nullptr) startAttempt();
    return connection_;
}

// While it waits, other sources due on this context are dispatched too, so their callbacks can run
// before it returns.
GDBusConnection* AtspiBus::connection(AtspiDeadline waitUntil) {
    if (connection_ != nullptr) return connection_;
    startAttempt();
    // No attempt is running: the pause after a failure is not over, or the attempt failed at once.
    if (!attempt_) return connection_;
    GMainContext* context = g_main_context_ref_thread_default();
    bool timeUp = false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(waitUntil - std::chrono::steady_clock::now());
    // A passed deadline becomes 0; cast to unsigned, a negative rest would turn into a very long
    // wait.
    GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<long>(left.count(), 0)));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &timeUp, nullptr);
    g_source_attach(timer, context);
    while (attempt_ && !timeUp) g_main_context_iteration(context, TRUE);
    // Must go before the return, because its callback writes to a local variable.
    g_source_destroy(timer);
    g_source_unref(timer);
    g_main_context_unref(context);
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
    // Connecting uses up the same deadline: if that is 700 ms away and connecting takes 300, the
    // call itself gets 400.
    GDBusConnection* bus = connection(std::min(deadline, std::chrono::steady_clock::now() + callTimeoutLimit));
    // An attempt still running may yet succeed, so that counts as a timeout and not as a missing
    // bus.
    if (bus == nullptr) return std::unexpected(attempt_ ? AtspiCallError::timedOut : AtspiCallError::noBus);
    const int timeout = timeoutFor(deadline);
    if (timeout <= 0) return std::unexpected(AtspiCallError::timedOut);
    BusErrorSlot error;
    // The flag keeps the question from launching a service that is not running. The thread blocks
    // here without iterating its context, so signals wait until the reply is in.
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
    // Unpacking gives a reference of its own, so the value outlives the reply.
    g_variant_get(reply->get(), "(v)", &value);
    return AtspiVariant(value);
}

std::optional<std::int32_t> AtspiBus::processID(const std::string& busName, AtspiDeadline deadline) {
    if (auto known = knownProcessID(busName)) return known;
    auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "GetConnectionUnixProcessID", g_variant_new("(s)", busName.c_str()), "(u)", deadline);
    // A failure is not remembered, so the next call asks again.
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
