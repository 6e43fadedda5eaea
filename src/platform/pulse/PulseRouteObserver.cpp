/*
 * Tells the capture code when the route it records through has changed: the source was removed or
 * changed its rate, the default source became another one while the recording follows it, or the
 * server reconnected. The constructor notes the present rate and default source, then adds a
 * listener. Removal and reconnect call onChange directly; the other events first ask the server
 * and compare its reply with the noted values. The callbacks and the destructor meet on one State
 * under the main-loop lock.
 */
#include "platform/pulse/PulseRouteObserver.hpp"

#include <string>

#include "platform/pulse/PulseDevices.hpp"

namespace quorlane {

// Read and written on the main-loop thread, or elsewhere with the main-loop lock held.
struct PulseRouteObserver::State {
    std::uint32_t device = PA_INVALID_INDEX;
    bool followsDefault = false;
    std::uint32_t rate = 0;
    std::string defaultSource;
    std::function<void()> onChange;
    bool alive = true;
};

namespace {

using RouteState = PulseRouteObserver::State;

// Asks for the source's present rate, since a change event also comes for things like volume. From
// 48000 to 16000 onChange runs once; a second event at 16000 finds the new rate already stored.
void routeSourceChanged(pa_context* context, const std::shared_ptr<RouteState>& state) {
    auto* holder = new std::shared_ptr<RouteState>(state);
    pa_operation* operation = pa_context_get_source_info_by_index(
        context, state->device,
        [](pa_context*, const pa_source_info* info, int eol, void* user) {
            auto* held = static_cast<std::shared_ptr<RouteState>*>(user);
            RouteState& s = **held;
            // This callback runs once for the source and once more at the end, or just once on
            // failure, so the holder must live until eol is set.
            if (eol != 0) {
                delete held;
                return;
            }
            if (info != nullptr && s.alive && info->sample_spec.rate != s.rate) {
                s.rate = info->sample_spec.rate;
                s.onChange();
            }
        },
        holder);
    if (operation == nullptr) delete holder;
    else pa_operation_unref(operation);
}

// Here the callback runs once, so it can delete the holder at its end. A missing default source
// counts as an empty name, so losing it is a change too.
void routeServerChanged(pa_context* context, const std::shared_ptr<RouteState>& state) {
    auto* holder = new std::shared_ptr<RouteState>(state);
    pa_operation* operation = pa_context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* info, void* user) {
            auto* held = static_cast<std::shared_ptr<RouteState>*>(user);
            RouteState& s = **held;
            if (info != nullptr && s.alive) {
                const std::string now = info->default_source_name != nullptr ? info->default_source_name : "";
                if (now != s.defaultSource) {
                    s.defaultSource = now;
                    s.onChange();
                }
            }
            delete held;
        },
        holder);
    if (operation == nullptr) delete holder;
    else pa_operation_unref(operation);
}

}  // namespace

std::unique_ptr<CaptureRouteObservation> PulseRouteObserver::make(std::uint32_t deviceID, bool followsDefault,
                                                                  std::function<void()> onChange) {
    return std::make_unique<PulseRouteObserver>(deviceID, followsDefault, std::move(onChange));
}

PulseRouteObserver::PulseRouteObserver(std::uint32_t deviceID, bool followsDefault, std::function<void()> onChange)
    : context_(PulseContext::shared()), state_(std::make_shared<State>()) {
    state_->device = deviceID;
    state_->followsDefault = followsDefault;
    state_->onChange = std::move(onChange);
    // These look-ups wait for the server, so the constructor must not run on the main-loop thread.
    // If the source is not found, rate stays 0 and the first rate reported for it counts as a
    // change.
    if (const auto defaults = PulseDevices::serverDefaults()) state_->defaultSource = defaults->defaultSource;
    if (const auto sources = PulseDevices::sources())
        for (const auto& source : *sources)
            if (source.index == deviceID) state_->rate = source.rate;

    std::weak_ptr<State> weak = state_;
    PulseContext* context = &context_;
    listener_ = context_.addListener([weak, context](pa_subscription_event_type_t type, std::uint32_t index) {
        auto state = weak.lock();
        if (!state || !state->alive) return;
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        pa_context* ready = context->readyContext();
        if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && index == state->device) {
            if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) state->onChange();
            else if (kind == PA_SUBSCRIPTION_EVENT_CHANGE && ready != nullptr) routeSourceChanged(ready, state);
            return;
        }
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            // A reconnect: the recording died with the old connection.
            if (index == PulseContext::reconnectIndex) state->onChange();
            else if (state->followsDefault && ready != nullptr) routeServerChanged(ready, state);
        }
    });
}

PulseRouteObserver::~PulseRouteObserver() {
    PulseContext::Lock lock(context_);
    // The lock waits out a callback in progress on the loop thread; replies that arrive later find
    // alive cleared, and their holders keep State until then.
    state_->alive = false;
    context_.removeListener(listener_);
}

}  // namespace quorlane
