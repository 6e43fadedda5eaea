#include "platform/permissions/AccessibilityBus.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/accessibility/AtspiBus.hpp"
#include "platform/accessibility/AtspiThread.hpp"

namespace quorlane::AccessibilityBus {

namespace {

constexpr const char* launcherName = "org.a11y.Bus";
constexpr const char* launcherPath = "/org/a11y/bus";

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// Frees an sd_bus_error when it leaves scope.
struct BusError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    BusError() = default;
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&error); }
};

std::uint64_t microseconds(std::chrono::milliseconds timeout) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(timeout.count(), 1)) * 1000;
}

// A client connection whose method calls and authentication are bounded by `timeout`.
BusPtr openBus(const std::string& address, std::chrono::milliseconds timeout) {
    if (address.empty()) return nullptr;
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0) return nullptr;
    BusPtr bus(raw);
    if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
        sd_bus_set_method_call_timeout(raw, microseconds(timeout)) < 0 || sd_bus_start(raw) < 0)
        return nullptr;
    return bus;
}

// The session bus as libdbus finds it: DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus.
BusPtr sessionBus(std::chrono::milliseconds timeout) {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0')
        return openBus(address, timeout);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/')
        return openBus(std::string("unix:path=") + runtime + "/bus", timeout);
    return nullptr;
}

// A method call on the launcher, or none when it cannot be built.
MessagePtr launcherCall(sd_bus* bus, const char* interface, const char* member, bool autoStart) {
    sd_bus_message* message = nullptr;
    if (sd_bus_message_new_method_call(bus, &message, launcherName, launcherPath, interface, member) < 0)
        return nullptr;
    MessagePtr owned(message);
    if (sd_bus_message_set_auto_start(message, autoStart ? 1 : 0) < 0) return nullptr;
    return owned;
}

// A reply, or what the failure says about the peer. Only a launcher that denies the call has
// refused anything; one that is gone (no owner of its name), silent or broken has not.
std::expected<MessagePtr, ProbeAnswer> call(sd_bus* bus, sd_bus_message* message, std::chrono::milliseconds timeout) {
    BusError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call(bus, message, microseconds(timeout), &error.error, &reply) < 0) {
        const bool refused = sd_bus_error_has_name(&error.error, SD_BUS_ERROR_ACCESS_DENIED);
        return std::unexpected(refused ? ProbeAnswer::no : ProbeAnswer::unknown);
    }
    return MessagePtr(reply);
}

std::expected<std::string, ProbeAnswer> atSpiAddress(sd_bus* bus, std::chrono::milliseconds timeout) {
    auto request = launcherCall(bus, "org.a11y.Bus", "GetAddress", false);
    if (!request) return std::unexpected(ProbeAnswer::unknown);
    auto reply = call(bus, request.get(), timeout);
    if (!reply) return std::unexpected(reply.error());
    const char* address = nullptr;
    if (sd_bus_message_read(reply->get(), "s", &address) < 0 || address == nullptr || *address == '\0')
        return std::unexpected(ProbeAnswer::unknown);
    return std::string(address);
}

// Whether the program's own client is connected to the AT-SPI bus, or connects within `timeout`.
// Asked of that client rather than by connecting here: this runs on the GUI thread, and a bus
// daemon that is stopped would cost every read its whole time limit. A bus the client last
// found silent is not waited for: a new attempt starts in the background and the answer is
// unknown until it connects. A bus that cannot be reached (killed, or not started yet) refuses
// nothing either: dictation pastes through X alone.
ProbeAnswer atSpiBusAnswers(std::chrono::milliseconds timeout) {
    AtspiThread& thread = AtspiThread::shared();
    if (thread.bus().connectedNow()) return ProbeAnswer::yes;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    ProbeAnswer answer = ProbeAnswer::unknown;
    const bool ran = thread.run(
        [&] {
            AtspiBus& bus = thread.bus();
            GDBusConnection* connection = bus.lastAttemptTimedOut() ? bus.connection() : bus.connection(deadline);
            if (connection != nullptr) answer = ProbeAnswer::yes;
        },
        deadline);
    return ran ? answer : ProbeAnswer::unknown;
}

std::expected<bool, ProbeAnswer> isEnabledProperty(sd_bus* bus, std::chrono::milliseconds timeout) {
    auto request = launcherCall(bus, "org.freedesktop.DBus.Properties", "Get", false);
    if (!request || sd_bus_message_append(request.get(), "ss", "org.a11y.Status", "IsEnabled") < 0)
        return std::unexpected(ProbeAnswer::unknown);
    auto reply = call(bus, request.get(), timeout);
    if (!reply) return std::unexpected(reply.error());
    int value = 0;
    if (sd_bus_message_read(reply->get(), "v", "b", &value) < 0) return std::unexpected(ProbeAnswer::unknown);
    return value != 0;
}

}  // namespace

ProbeAnswer enabled(std::chrono::milliseconds timeout) {
    // One budget for the whole read, however many calls it takes; a read cut short by it is
    // unanswered, not refused. Only IsEnabled reading false (or the launcher denying the read)
    // refuses: a session without a bus or a launcher has refused nothing.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    auto bus = sessionBus(left());
    if (!bus) return ProbeAnswer::unknown;
    if (left().count() <= 0) return ProbeAnswer::unknown;
    const auto address = atSpiAddress(bus.get(), left());
    if (!address) return address.error();
    if (left().count() <= 0) return ProbeAnswer::unknown;
    const auto isEnabled = isEnabledProperty(bus.get(), left());
    if (!isEnabled) return isEnabled.error();
    if (!*isEnabled) return ProbeAnswer::no;
    if (left().count() <= 0) return ProbeAnswer::unknown;
    return atSpiBusAnswers(left());
}

bool enable(std::chrono::milliseconds timeout) {
    auto bus = sessionBus(timeout);
    if (!bus) return false;
    auto request = launcherCall(bus.get(), "org.freedesktop.DBus.Properties", "Set", true);
    if (!request || sd_bus_message_append(request.get(), "ssv", "org.a11y.Status", "IsEnabled", "b", 1) < 0)
        return false;
    return call(bus.get(), request.get(), timeout).has_value();
}

}  // namespace quorlane::AccessibilityBus
