/*
 * Keeps one answer to whether the sound server has a microphone, and tells waiters and a callback
 * when it changes. Server events and lost connections arrive on the loop thread; they lead to
 * list, whose reply ends in settle, or to settle directly. The listing state is guarded by the
 * main-loop lock, and the answer and callback by mutex_, so current does not need the loop lock.
 */
#include "platform/pulse/PulseMicrophonePresence.hpp"

#include <utility>

namespace quorlane {

PulseMicrophonePresence::PulseMicrophonePresence(PulseContext& context) : context_(context) {
    PulseContext::Lock lock(context_);
    // A source's change event, such as a new volume, cannot add or remove a microphone, so it
    // starts no listing.
    events_ = context_.addListener([this](pa_subscription_event_type_t type, std::uint32_t index) {
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if ((facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind != PA_SUBSCRIPTION_EVENT_CHANGE) ||
            (facility == PA_SUBSCRIPTION_EVENT_SERVER && index == PulseContext::reconnectIndex))
            list();
    });
    connection_ = context_.addConnectionListener([this](bool ready) {
        if (ready) return;  // the connect's server event lists
        cancelListing();
        settle(MicrophoneAccess::soundServerUnreachable);
    });
    // The listeners report later changes, so the state at this moment is taken here. If it is not
    // known yet, the answer stays empty until a listener reports.
    const auto known = context_.connectionKnown();
    if (known == true) list();
    else if (known == false) settle(MicrophoneAccess::soundServerUnreachable);
}

PulseMicrophonePresence::~PulseMicrophonePresence() {
    PulseContext::Lock lock(context_);
    context_.removeListener(events_);
    context_.removeConnectionListener(connection_);
    cancelListing();
}

std::optional<MicrophoneAccess> PulseMicrophonePresence::current() const {
    std::lock_guard lock(mutex_);
    return access_;
}

std::optional<MicrophoneAccess> PulseMicrophonePresence::waitForAnswer(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    answered_.wait_for(lock, timeout, [this] { return access_.has_value(); });
    return access_;
}

void PulseMicrophonePresence::setOnChange(std::function<void(MicrophoneAccess)> onChange) {
    std::lock_guard lock(mutex_);
    onChange_ = std::move(onChange);
}

// A cancelled operation no longer runs its callback, which holds a plain pointer to this object.
void PulseMicrophonePresence::cancelListing() {
    if (listing_ == nullptr) return;
    pa_operation_cancel(listing_);
    pa_operation_unref(listing_);
    listing_ = nullptr;
}

void PulseMicrophonePresence::list() {
    pa_context* context = context_.readyContext();
    if (context == nullptr) return;
    // The newest question wins: an answer to an older one would be older news.
    cancelListing();
    found_ = false;
    listing_ = pa_context_get_source_info_list(
        context,
        [](pa_context*, const pa_source_info* info, int eol, void* user) {
            auto* self = static_cast<PulseMicrophonePresence*>(user);
            if (eol == 0) {
                if (info != nullptr && info->monitor_of_sink == PA_INVALID_INDEX) self->found_ = true;
                return;
            }
            pa_operation_unref(self->listing_);
            self->listing_ = nullptr;
            // A negative eol is a failed listing: the earlier answer stays.
            if (eol > 0)
                self->settle(self->found_ ? MicrophoneAccess::authorized : MicrophoneAccess::noCaptureSource);
        },
        this);
}

void PulseMicrophonePresence::settle(MicrophoneAccess access) {
    std::function<void(MicrophoneAccess)> onChange;
    {
        std::lock_guard lock(mutex_);
        if (access_ == access) return;
        access_ = access;
        onChange = onChange_;
    }
    answered_.notify_all();
    // Called after mutex_ is released, so the callback may call current or setOnChange itself.
    if (onChange) onChange(access);
}

}  // namespace quorlane
