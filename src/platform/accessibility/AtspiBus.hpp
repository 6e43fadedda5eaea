#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quorlane {

enum class AtspiCallError { noBus, timedOut, failed };

struct AtspiVariantUnref {
    void operator()(GVariant* value) const {
        if (value != nullptr) g_variant_unref(value);
    }
};
using AtspiVariant = std::unique_ptr<GVariant, AtspiVariantUnref>;

using AtspiDeadline = std::chrono::steady_clock::time_point;

// The program's own connection to the accessibility bus, private to the AT-SPI thread: made there
// with the thread's context as its thread-default, so its signals and replies are dispatched on
// that thread alone. It shares nothing with a libatspi or GTK's bridge that a toolkit may load
// into the process (they keep their own connection on the GUI thread). The address is
// AT_SPI_BUS_ADDRESS, else what the session bus's org.a11y.Bus answers. The connection is made
// asynchronously under a deadline (a bus daemon that is stopped, or a socket that accepts and never
// answers, costs a caller no more than its own wait); one that failed is tried again after a pause.
// A closed connection is made again on the next call; `onConnected` then runs again (subscriptions
// are per connection). Use on the AT-SPI thread only.
class AtspiBus {
public:
    // No call waits longer than this, whatever its deadline.
    static constexpr std::chrono::milliseconds callTimeoutLimit{500};

    // Reads AT_SPI_BUS_ADDRESS once, here.
    AtspiBus();
    // The bus the person named, for a launch that read AT_SPI_BUS_ADDRESS and took it out of the
    // environment before its first thread; an empty address changes nothing.
    void useNamedAddress(const std::string& address);
    ~AtspiBus();
    AtspiBus(const AtspiBus&) = delete;
    AtspiBus& operator=(const AtspiBus&) = delete;

    // A whole attempt to connect (the address asked of the launcher included) ends by this time.
    static constexpr std::chrono::milliseconds connectLimit{2000};

    // The connection when there is one; otherwise an attempt is started (unless one runs or the
    // last failed a moment ago) and null returned at once.
    GDBusConnection* connection();
    // The same, but waits for a running attempt until `waitUntil` (iterating this thread's context).
    GDBusConnection* connection(AtspiDeadline waitUntil);
    // Whether the bus keeps silent: an attempt to connect is under way, or the last one ran out
    // of time (rather than being refused or finding no bus).
    bool silent() const { return attempt_ != nullptr || lastAttemptTimedOut_; }
    // Whether the last attempt that ended ran out of time.
    bool lastAttemptTimedOut() const { return lastAttemptTimedOut_; }
    // Whether there is a connection now; the one thing that may be asked from any thread.
    bool connectedNow() const { return connectedNow_; }
    // The bus the connection goes to; empty while there is none.
    const std::string& address() const { return address_; }
    // Runs for every connection made, right after it is made (and at once for the current one).
    void onConnected(std::function<void(GDBusConnection*)> connected);

    // A method call answered within the deadline (and `callTimeoutLimit`); the reply's type
    // must be `replyType` (a tuple type such as "(i)"). None is sent once the deadline passed.
    std::expected<AtspiVariant, AtspiCallError> call(const std::string& busName, const std::string& path,
                                                     const char* interface, const char* method, GVariant* parameters,
                                                     const char* replyType, AtspiDeadline deadline);
    // A property's value (unboxed from its variant).
    std::expected<AtspiVariant, AtspiCallError> property(const std::string& busName, const std::string& path,
                                                         const char* interface, const char* name, AtspiDeadline deadline);
    // The process behind a connection of the bus, asked of the bus itself (kept per name: unique
    // names are never reused).
    std::optional<std::int32_t> processID(const std::string& busName, AtspiDeadline deadline);
    // Sets a known process for a name (the focus tracker learns it without waiting).
    void rememberProcessID(const std::string& busName, std::int32_t pid);
    std::optional<std::int32_t> knownProcessID(const std::string& busName) const;
    void forgetProcessID(const std::string& busName);

private:
    struct Attempt;
    void startAttempt();
    void attemptEnded(GDBusConnection* made, const std::string& address, const std::string& problem, bool timedOut);
    static void closed(GDBusConnection* connection, gboolean remotePeerVanished, GError* error, gpointer self);

    GDBusConnection* connection_ = nullptr;
    std::string givenAddress_;
    std::string address_;
    std::shared_ptr<Attempt> attempt_;
    gulong closedHandler_ = 0;
    std::chrono::steady_clock::time_point nextAttempt_{};
    std::string lastProblem_;
    bool lastAttemptTimedOut_ = false;
    std::atomic<bool> connectedNow_{false};
    std::function<void(GDBusConnection*)> connected_;
    std::map<std::string, std::int32_t> processIDs_;
};

}  // namespace quorlane
