/*
 * Keeps the currently focused accessible object, with its process and text abilities, ready for
 * callers on other threads. Focus signals, or a search of the tree when no signal has come, lead
 * to `gained`, which asks the bus for what is still unknown about the object. Once the answers are
 * there, `publishWhenKnown` hands the result to the tracker, which stores it under a mutex for
 * `focused`. `Following` holds the working state and belongs to the AT-SPI thread; a sequence
 * number and a connection number let late answers and stale looks be recognised. `start` must have
 * run before signals are followed, and `lookFor` sees to that itself.
 */
#include "platform/accessibility/AtspiFocusTracker.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/Log.hpp"
#include "platform/accessibility/AtspiElement.hpp"
#include "platform/accessibility/AtspiBus.hpp"
#include "platform/accessibility/AtspiFocusSearch.hpp"
#include "platform/accessibility/AtspiThread.hpp"

namespace quorlane {

namespace {

constexpr const char* registryName = "org.a11y.atspi.Registry";
// These are the names the registry uses for registration. The signal subscriptions in `connected`
// name the matching D-Bus interfaces and members instead, so a change here needs one there as
// well.
constexpr const char* followedEvents[] = {"object:state-changed:focused", "focus:"};
// What the application is asked about its focused object; a slower answer leaves it unknown.
constexpr int focusQuestionTimeoutMilliseconds = 5000;
// The looks for a focus no event named: they run on the AT-SPI thread only, never for a caller.
constexpr auto lookLimit = std::chrono::milliseconds(500);
// Used both as the pause between the looks after a connection and as the shortest gap between two
// looks for the same process in `lookFor`.
constexpr auto lookAgainAfter = std::chrono::seconds(2);
// A look for the focus set before the events were followed that ran out of time is tried again
// (an application builds its accessible objects on the first walk, so the next goes faster).
constexpr int currentFocusLooks = 5;

// Frees the error that a GLib finish function may have stored, on every way out of the callback.
struct TrackerErrorSlot {
    GError* error = nullptr;
    ~TrackerErrorSlot() {
        if (error != nullptr) g_error_free(error);
    }
};

}  // namespace

// Its address is handed to signal subscriptions, queued tasks and pending calls, so it must
// neither move nor be destroyed while these can still run.
struct AtspiFocusTracker::Following {
    AtspiFocusTracker& tracker;
    AtspiBus& bus;
    // Raised whenever the current object is dropped. `processID` and `interfaces` describe
    // `current` only, and the three are reset together.
    std::uint64_t sequence = 0;
    // Counts the connections made, so a look queued for an earlier one is dropped.
    std::uint64_t connections = 0;
    // Set by either kind of focus event. From then on events are the better source, and the looks
    // for an already set focus stop.
    bool eventSinceConnected = false;
    int currentLooksLeft = 0;
    std::optional<AtspiObjectRef> current;
    std::optional<std::int32_t> processID;
    std::optional<std::vector<std::string>> interfaces;

    // Replies come back to the AT-SPI thread's context; an answer about an object that has lost
    // the focus since is dropped by its sequence number.
    struct Question {
        Following* following;
        std::uint64_t sequence;
    };

    // Subscriptions belong to one connection, so they are made anew for each. GIO delivers the
    // signals to the thread-default context of the thread that subscribes, so this has to run on
    // the AT-SPI thread.
    void connected(GDBusConnection* connection) {
        g_dbus_connection_signal_subscribe(connection, nullptr, "org.a11y.atspi.Event.Object", "StateChanged", nullptr,
                                           "focused", G_DBUS_SIGNAL_FLAGS_NONE, &Following::stateChanged, this, nullptr);
        g_dbus_connection_signal_subscribe(connection, nullptr, "org.a11y.atspi.Event.Focus", "Focus", nullptr, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &Following::focusEvent, this, nullptr);
        g_dbus_connection_signal_subscribe(connection, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                           "NameOwnerChanged", "/org/freedesktop/DBus", nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &Following::nameOwnerChanged, this, nullptr);
        registerEvents(connection);
        // A new bus knows nothing of the old one's objects.
        forgetCurrent();
        ++connections;
        // The focus may have been set before anybody followed it (an editor focused before the
        // program started, or while the bus was away): no event will name it until it moves.
        eventSinceConnected = false;
        // If all five looks use up their 500 ms, with 2 s between them, the last ends roughly 10.5
        // s after the first began.
        currentLooksLeft = currentFocusLooks;
        queueCurrentLook();
    }

    // On the thread's own queue, never inside the call of someone waiting for the connection.
    void queueCurrentLook() {
        AtspiThread::shared().post([this, connection = connections] {
            if (connection == connections) lookForCurrent();
        });
    }

    void lookForCurrent() {
        // Checked when the look runs, not when it is queued, as an event may have arrived or the
        // connection may have gone in between.
        if (eventSinceConnected || currentLooksLeft <= 0 || bus.connection() == nullptr) return;
        --currentLooksLeft;
        const auto began = std::chrono::steady_clock::now();
        const auto found = findAtspiFocus(bus, std::nullopt, lookLimit,
                                          [](const AtspiElement&, AtspiDeadline) { return true; });
        // An event noted by now is newer than what the walk saw, so the walk's result is dropped.
        if (eventSinceConnected) return;
        if (found) return gained(*found);
        // A walk that ended before its limit saw every active window: nothing has the focus.
        if (std::chrono::steady_clock::now() - began < lookLimit) return;
        GSource* retry = g_timeout_source_new(
            static_cast<guint>(std::chrono::duration_cast<std::chrono::milliseconds>(lookAgainAfter).count()));
        struct Retry {
            Following* following;  // lives as long as the process
            std::uint64_t connection;
        };
        // The `Retry` belongs to the source and is deleted by the destroy function once the source
        // is removed after firing. It carries the connection number of now, so a retry that
        // outlasts its connection does nothing.
        g_source_set_callback(
            retry,
            [](gpointer data) -> gboolean {
                const auto& [following, connection] = *static_cast<Retry*>(data);
                if (connection == following->connections) following->queueCurrentLook();
                return G_SOURCE_REMOVE;
            },
            new Retry{this, connections}, [](gpointer data) { delete static_cast<Retry*>(data); });
        // Attaching to this thread's own context keeps the retry on the AT-SPI thread;
        // `g_timeout_add` would use the global default context. The context keeps its own
        // reference to the source, so both references taken here are given back.
        GMainContext* context = g_main_context_ref_thread_default();
        g_source_attach(retry, context);
        g_main_context_unref(context);
        g_source_unref(retry);
    }

    // Called for each new connection and again when the registry gets a new owner, since a
    // restarted registry has no record of earlier registrations. No callback is given, so the
    // replies are ignored.
    static void registerEvents(GDBusConnection* connection) {
        // Toolkits send only the events somebody registered for.
        for (const char* event : followedEvents)
            g_dbus_connection_call(connection, registryName, "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
                                   "RegisterEvent", g_variant_new("(s)", event), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                                   nullptr, nullptr, nullptr);
    }

    // When nothing is found the current focus stays as it is, because the walk may merely have run
    // out of time.
    void lookIn(std::int32_t processID) {
        const auto found = findAtspiFocus(bus, processID, lookLimit,
                                          [](const AtspiElement&, AtspiDeadline) { return true; });
        if (found) gained(*found);
    }

    // Raising the sequence makes answers still under way worthless, and publishing an empty focus
    // keeps callers from seeing the old object while the new one is being asked about.
    void forgetCurrent() {
        ++sequence;
        current.reset();
        processID.reset();
        interfaces.reset();
        tracker.publish(std::nullopt);
    }

    // The order matters: the old object is forgotten first, which raises the sequence, and the
    // questions sent afterwards carry the new number. A repeated report of the current object
    // returns early, so it neither clears the published focus nor asks again.
    void gained(const AtspiObjectRef& object) {
        if (current == object) return;  // both events of one change
        forgetCurrent();
        current = object;
        processID = bus.knownProcessID(object.busName);
        GDBusConnection* connection = bus.connection();
        if (connection == nullptr) return;
        // The process is asked for only if the bus does not know it yet. Each call gets its own
        // `Question`, which its callback deletes, as GIO runs the callback on failure and timeout
        // too.
        if (!processID)
            g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "GetConnectionUnixProcessID", g_variant_new("(s)", object.busName.c_str()),
                                   G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, focusQuestionTimeoutMilliseconds,
                                   nullptr, &Following::processAnswered, new Question{this, sequence});
        g_dbus_connection_call(connection, object.busName.c_str(), object.path.c_str(), "org.a11y.atspi.Accessible",
                               "GetInterfaces", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                               focusQuestionTimeoutMilliseconds, nullptr, &Following::interfacesAnswered,
                               new Question{this, sequence});
        publishWhenKnown();
    }

    // Loss and gain may arrive in either order. When focus moves from A to B and B's gain comes
    // first, the later loss of A does not match `current` and B stays.
    void lost(const AtspiObjectRef& object) {
        if (current == object) forgetCurrent();
    }

    // The two answers may come in any order, and the one that completes the set publishes. If
    // either question fails, nothing is published and the focus stays unknown to callers.
    void publishWhenKnown() {
        if (!current || !processID || !interfaces) return;
        const auto offers = [&](const char* name) {
            return std::find(interfaces->begin(), interfaces->end(), name) != interfaces->end();
        };
        tracker.publish(AtspiFocus{*current, *processID, offers("org.a11y.atspi.Text"),
                                   offers("org.a11y.atspi.EditableText")});
    }

    static void processAnswered(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Question> question(static_cast<Question*>(data));
        TrackerErrorSlot error;
        AtspiVariant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error.error));
        Following& self = *question->following;
        // A changed sequence means the answer concerns an earlier object. Using it would pair the
        // new object with another application's process.
        if (!reply || question->sequence != self.sequence || !self.current) return;
        guint32 pid = 0;
        g_variant_get(reply.get(), "(u)", &pid);
        // Remembered by bus name, so the next focus change within the same application can skip
        // this question.
        self.bus.rememberProcessID(self.current->busName, static_cast<std::int32_t>(pid));
        self.processID = static_cast<std::int32_t>(pid);
        self.publishWhenKnown();
    }

    static void interfacesAnswered(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Question> question(static_cast<Question*>(data));
        TrackerErrorSlot error;
        AtspiVariant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error.error));
        Following& self = *question->following;
        // On failure `interfaces` stays unset, which differs from an empty list: an object that
        // offers no interfaces is still published, with both text abilities false.
        if (!reply || question->sequence != self.sequence) return;
        AtspiVariant list(g_variant_get_child_value(reply.get(), 0));
        std::vector<std::string> names;
        for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
            const gchar* name = nullptr;
            g_variant_get_child(list.get(), i, "&s", &name);
            if (name != nullptr) names.emplace_back(name);
        }
        self.interfaces = std::move(names);
        self.publishWhenKnown();
    }

    static void stateChanged(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar*,
                             GVariant* parameters, gpointer data) {
        auto& self = *static_cast<Following*>(data);
        if (sender == nullptr || path == nullptr || g_variant_n_children(parameters) < 2) return;
        AtspiVariant kind(g_variant_get_child_value(parameters, 0));
        AtspiVariant detail(g_variant_get_child_value(parameters, 1));
        // Any application can send this signal, so the types are checked before the values are
        // read.
        if (!g_variant_is_of_type(kind.get(), G_VARIANT_TYPE_STRING) ||
            !g_variant_is_of_type(detail.get(), G_VARIANT_TYPE_INT32) ||
            std::string_view(g_variant_get_string(kind.get(), nullptr)) != "focused")
            return;
        // Set for a loss as well as a gain, since either shows that events are arriving.
        self.eventSinceConnected = true;
        const AtspiObjectRef object{sender, path};
        // A detail other than zero means the state was gained, zero that it was lost.
        if (g_variant_get_int32(detail.get()) != 0)
            self.gained(object);
        else
            self.lost(object);
    }

    static void focusEvent(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar*,
                           GVariant*, gpointer data) {
        auto& self = *static_cast<Following*>(data);
        if (sender == nullptr || path == nullptr) return;
        self.eventSinceConnected = true;
        // This event reports only a gain. If the state change for the same object came first,
        // `gained` finds it already current and does nothing.
        self.gained(AtspiObjectRef{sender, path});
    }

    static void nameOwnerChanged(GDBusConnection* connection, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer data) {
        auto& self = *static_cast<Following*>(data);
        const gchar* name = nullptr;
        const gchar* oldOwner = nullptr;
        const gchar* newOwner = nullptr;
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
        g_variant_get(parameters, "(&s&s&s)", &name, &oldOwner, &newOwner);
        // Holds the new owner of the name, which is empty when the name has left the bus. For the
        // registry, a non-empty owner therefore means that it has just appeared.
        const std::string_view gone(newOwner);
        if (std::string_view(name) == registryName) {
            if (!gone.empty()) {
                Log::accessibility().debug("the accessibility registry came (back); focus events are asked for again");
                registerEvents(connection);
            }
            return;
        }
        // Only unique names, which begin with a colon, matter from here on. If `:1.42` goes with
        // an empty new owner, its remembered process is dropped, and the focus too if it was in
        // that application.
        if (!gone.empty() || name[0] != ':') return;
        self.bus.forgetProcessID(name);
        if (self.current && self.current->busName == name) self.forgetCurrent();
    }
};

AtspiFocusTracker& AtspiFocusTracker::shared() {
    // Never destroyed: the AT-SPI thread holds it for as long as the process runs.
    static auto* tracker = new AtspiFocusTracker();
    return *tracker;
}

AtspiFocusTracker::AtspiFocusTracker() = default;
// Defined here because destroying `following_` needs the complete `Following` type.
AtspiFocusTracker::~AtspiFocusTracker() = default;

// Only the first call has an effect. It returns after queueing the setup, so `focused` may stay
// empty for a while afterwards.
void AtspiFocusTracker::start() {
    std::call_once(started_, [this] {
        AtspiThread& thread = AtspiThread::shared();
        thread.post([this, &thread] {
            following_ = std::make_unique<Following>(Following{*this, thread.bus()});
            // The handler is registered before the connection is asked for below, so that the
            // first connection does not go unnoticed.
            thread.bus().onConnected([following = following_.get()](GDBusConnection* connection) {
                following->connected(connection);
            });
            thread.bus().connection();
        });
    });
}

// Returns a copy made under the lock, without asking the bus. Empty means either that nothing has
// the focus or that its details are not known yet.
std::optional<AtspiFocus> AtspiFocusTracker::focused() const {
    std::lock_guard lock(mutex_);
    return focused_;
}

void AtspiFocusTracker::lookFor(std::int32_t processID) {
    start();
    {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        // One look may wait at a time, whichever process it is for. A request dropped here is not
        // entered in `lastLooks_`, so it does not delay the next one for that process.
        if (lookQueued_) return;
        // After a look requested at 0 s, a request for the same process at 1.5 s is dropped and
        // one at 2 s goes through.
        if (const auto last = lastLooks_.find(processID); last != lastLooks_.end() && now - last->second < lookAgainAfter)
            return;
        // Keeps the map from growing with every process ever seen. Clearing it costs at most a
        // look that comes earlier than the usual gap.
        if (lastLooks_.size() > 64) lastLooks_.clear();
        lastLooks_[processID] = now;
        lookQueued_ = true;
    }
    AtspiThread::shared().post([this, processID] {
        {
            std::lock_guard lock(mutex_);
            // Cleared before the look begins, so a request made during the walk can queue the next
            // one. The lock is released first as well, because the walk can take 500 ms and
            // `publish` takes the same mutex.
            lookQueued_ = false;
        }
        if (following_) following_->lookIn(processID);
    });
}

void AtspiFocusTracker::publish(std::optional<AtspiFocus> focus) {
    std::lock_guard lock(mutex_);
    focused_ = std::move(focus);
}

}  // namespace quorlane
