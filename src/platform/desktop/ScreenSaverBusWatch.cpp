/*
 * Tracks the screen saver's state in a flag fed by callbacks on a private sd-bus connection.
 * openSession subscribes to the signals and sends the first query; replies and signals are then
 * dispatched from process(), so the flag is only as fresh as the last call to it. The callbacks
 * hold a raw pointer to the State, which therefore lives on the heap and keeps its address when
 * ownership moves. After a connection failure the watch stays broken for good and gives its caller
 * nothing to wait for.
 */
#include "platform/desktop/ScreenSaverBusWatch.hpp"

#include <systemd/sd-bus.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/Log.hpp"

namespace quorlane {

namespace {

// Serves as both the bus name and the interface name in the calls and matches below.
constexpr const char* screenSaverName = "org.freedesktop.ScreenSaver";
constexpr const char* screenSaverPath = "/org/freedesktop/ScreenSaver";

// The address and the client flag must be set before the start. Starting only begins the
// connection; the handshake goes on while the bus is processed.
sd_bus* openScreenSaverBus(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

}  // namespace

struct ScreenSaverBusWatch::State {
    struct BusUnref {
        void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
    };
    std::unique_ptr<sd_bus, BusUnref> bus;
    sd_bus_slot* activeSignal = nullptr;
    sd_bus_slot* ownerSignal = nullptr;
    // The query in flight, or null; letting go of the slot cancels the query.
    sd_bus_slot* pendingQuery = nullptr;
    std::string owner;  // the unique name that owns org.freedesktop.ScreenSaver, empty: none
    bool active = false;
    bool broken = false;

    // This body runs before the members are destroyed, so the slots are released while the bus
    // still exists. Releasing a null slot does nothing.
    ~State() {
        sd_bus_slot_unref(pendingQuery);
        sd_bus_slot_unref(ownerSignal);
        sd_bus_slot_unref(activeSignal);
    }

    // The answer carries the owner's unique name as its sender.
    static int onGetActive(sd_bus_message* reply, void* data, sd_bus_error*) {
        auto* state = static_cast<State*>(data);
        state->pendingQuery = sd_bus_slot_unref(state->pendingQuery);
        // sd-bus stores a "b" value in an int, so a bool here would be overrun.
        int value = 0;
        if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "b", &value) < 0) {
            // Without an owner no ActiveChanged signal is believed, until a change of owner leads
            // to a new query.
            state->owner.clear();
            state->active = false;
            return 0;
        }
        const char* sender = sd_bus_message_get_sender(reply);
        state->owner = sender ? sender : "";
        state->setActive(value != 0);
        return 0;
    }

    static int onActiveChanged(sd_bus_message* message, void* data, sd_bus_error*) {
        auto* state = static_cast<State*>(data);
        const char* sender = sd_bus_message_get_sender(message);
        // Anyone on the bus may send this signal: only the screen saver's owner counts.
        if (!sender || state->owner.empty() || state->owner != sender) return 0;
        int value = 0;
        if (sd_bus_message_read(message, "b", &value) >= 0) state->setActive(value != 0);
        return 0;
    }

    static int onOwnerChanged(sd_bus_message* message, void* data, sd_bus_error*) {
        auto* state = static_cast<State*>(data);
        const char* from = sd_bus_message_get_sender(message);
        if (!from || std::string(from) != "org.freedesktop.DBus") return 0;
        const char* name = nullptr;
        const char* before = nullptr;
        const char* after = nullptr;
        if (sd_bus_message_read(message, "sss", &name, &before, &after) < 0 || !name) return 0;
        // The match covers owner changes of every name on the bus, so the others are dropped here.
        if (std::string(name) != screenSaverName) return 0;
        // What the old owner said no longer holds. Signals are ignored until the new owner's reply
        // names it; when the name was merely given up, no query follows.
        state->owner.clear();
        state->setActive(false);
        if (after && *after) state->query();
        return 0;
    }

    void setActive(bool value) {
        if (value == active) return;
        active = value;
        Log::input().info(value ? "screen saver active; keys withheld" : "screen saver ended; keys delivered again");
    }

    void query() {
        // Dropping an earlier query first means that only the latest one can still answer.
        pendingQuery = sd_bus_slot_unref(pendingQuery);
        sd_bus_call_method_async(bus.get(), &pendingQuery, screenSaverName, screenSaverPath, screenSaverName,
                                 "GetActive", &State::onGetActive, this, "");
    }
};

std::unique_ptr<ScreenSaverBusWatch> ScreenSaverBusWatch::openSession() {
    std::string address;
    if (const char* value = std::getenv("DBUS_SESSION_BUS_ADDRESS"); value && *value)
        address = value;
    else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        address = std::string("unix:path=") + runtime + "/bus";
    if (address.empty()) return nullptr;
    auto state = std::make_unique<State>();
    state->bus.reset(openScreenSaverBus(address));
    if (!state->bus) return nullptr;
    sd_bus* bus = state->bus.get();
    // Asynchronous throughout: the event tap's thread must never wait for the bus.
    if (sd_bus_match_signal_async(bus, &state->activeSignal, nullptr, nullptr, screenSaverName, "ActiveChanged",
                                  &State::onActiveChanged, nullptr, state.get()) < 0 ||
        sd_bus_match_signal_async(bus, &state->ownerSignal, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "NameOwnerChanged", &State::onOwnerChanged, nullptr,
                                  state.get()) < 0)
        return nullptr;
    // Sent after the subscriptions, so a change that happens around the query arrives as a signal
    // instead of being missed.
    state->query();
    return std::unique_ptr<ScreenSaverBusWatch>(new ScreenSaverBusWatch(std::move(state)));
}

ScreenSaverBusWatch::ScreenSaverBusWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

ScreenSaverBusWatch::~ScreenSaverBusWatch() = default;

// poll skips an entry whose descriptor is negative.
int ScreenSaverBusWatch::fd() const { return state_->broken ? -1 : sd_bus_get_fd(state_->bus.get()); }

short ScreenSaverBusWatch::events() const {
    if (state_->broken) return 0;
    const int wanted = sd_bus_get_events(state_->bus.get());
    return wanted < 0 ? 0 : static_cast<short>(wanted);
}

int ScreenSaverBusWatch::timeoutMilliseconds() const {
    if (state_->broken) return -1;
    std::uint64_t until = 0;
    if (sd_bus_get_timeout(state_->bus.get(), &until) < 0 || until == std::numeric_limits<std::uint64_t>::max())
        return -1;
    // The bus gives its deadline as an absolute time on the monotonic clock, so the same clock
    // must be read here.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowMicroseconds =
        static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
    if (until <= nowMicroseconds) return 0;
    // Rounded up so that poll does not wake just before the deadline and spin: 1 microsecond left
    // gives 1 ms, 1001 give 2. The cap keeps the value within int; the caller then simply asks
    // again.
    const std::uint64_t wait = (until - nowMicroseconds + 999) / 1000;
    return wait > 60'000 ? 60'000 : static_cast<int>(wait);
}

bool ScreenSaverBusWatch::process() {
    if (state_->broken) return false;
    // The limit returns control to the caller's loop even when messages keep coming.
    for (int round = 0; round < 64; ++round) {
        const int result = sd_bus_process(state_->bus.get(), nullptr);
        if (result < 0) {
            Log::input().info("session bus connection lost; the screen saver is no longer watched there");
            state_->broken = true;
            // Nothing could clear the flag any more, so a last "active" must not remain.
            state_->active = false;
            return false;
        }
        if (result == 0) break;
    }
    return true;
}

bool ScreenSaverBusWatch::isActive() const { return state_->active; }

}  // namespace quorlane
