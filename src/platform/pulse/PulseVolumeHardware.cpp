/*
 * Reads, converts, writes and watches the volume of a sink. Calls that take an output look its
 * sink up again by name and compare the index before they act, so an output remembered from before
 * a device change is refused. Volumes cross the interface as scalars where 1.0 is PA_VOLUME_NORM,
 * and reading and writing share one upper limit. Watching goes through a listener on the shared
 * context, which tells a change of the watched sink from a change of the route until it is
 * cancelled.
 */
#include "platform/pulse/PulseVolumeHardware.hpp"

#include <cmath>

#include "platform/pulse/PulseContext.hpp"
#include "platform/pulse/PulseDevices.hpp"

namespace quorlane {

namespace {

// The sink behind an output while it is still that sink.
std::optional<PulseDevices::Endpoint> confirmedSink(const ProtectedAudioOutput& output) {
    auto found = PulseDevices::sink(output.uid);
    // PulseAudio gives a re-created sink a new index, so the same name under another index means
    // the device went away and came back.
    if (!found || found->index != output.id) return std::nullopt;
    return found;
}

class PulseVolumeObservation final : public OutputVolumeObservation {
public:
    // The observation owns this state and the listener holds it weakly, so an event that comes
    // after the observation is gone finds nothing to call.
    struct State {
        std::uint32_t sink = PA_INVALID_INDEX;
        std::function<void(bool)> changed;
        bool alive = true;
    };

    PulseVolumeObservation(std::uint32_t sink, std::function<void(bool)> changed)
        : context_(PulseContext::shared()), state_(std::make_shared<State>()) {
        state_->sink = sink;
        state_->changed = std::move(changed);
        std::weak_ptr<State> weak = state_;
        listener_ = context_.addListener([weak](pa_subscription_event_type_t type, std::uint32_t index) {
            auto state = weak.lock();
            if (!state || !state->alive) return;
            const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
            const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
            // With sink 5 watched, a change of sink 5 reports false, a change of sink 7 reports
            // nothing, and a sink 7 that appears or goes reports true, since either may move the
            // default. A change event also covers mute and other properties, so false means that
            // the volume should be read again, not that it differs.
            if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
                if (index == state->sink && kind == PA_SUBSCRIPTION_EVENT_CHANGE) state->changed(false);
                else if (kind != PA_SUBSCRIPTION_EVENT_CHANGE) state->changed(true);
            } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER || facility == PA_SUBSCRIPTION_EVENT_CARD) {
                state->changed(true);
            }
        });
    }
    ~PulseVolumeObservation() override { cancel(); }

    void cancel() override {
        // The context lock is taken before the flag is tested. The flag makes a second call do
        // nothing, as when the destructor follows an explicit cancel, so the listener is removed
        // once.
        PulseContext::Lock lock(context_);
        if (!state_->alive) return;
        state_->alive = false;
        context_.removeListener(listener_);
    }

private:
    PulseContext& context_;
    std::shared_ptr<State> state_;
    PulseContext::ListenerID listener_ = 0;
};

}  // namespace

float PulseVolumeHardware::maximumScalar() const {
    // PA_VOLUME_UI_MAX stands for +11 dB, which is about 1.53 on this scale.
    return static_cast<float>(PA_VOLUME_UI_MAX) / static_cast<float>(PA_VOLUME_NORM);
}

// Both defaults have to resolve and be Bluetooth; whatever cannot be read counts as no.
bool PulseVolumeHardware::bluetoothInputAndOutput() {
    const auto defaults = PulseDevices::serverDefaults();
    if (!defaults) return false;
    const auto source = PulseDevices::source(defaults->defaultSource);
    if (!source || !source->isBluetooth) return false;
    const auto sink = PulseDevices::sink(defaults->defaultSink);
    return sink && sink->isBluetooth;
}

bool PulseVolumeHardware::defaultOutputIsBluetooth() {
    const auto defaults = PulseDevices::serverDefaults();
    if (!defaults) return false;
    const auto sink = PulseDevices::sink(defaults->defaultSink);
    return sink && sink->isBluetooth;
}

std::optional<ProtectedAudioOutput> PulseVolumeHardware::defaultOutput() {
    const auto defaults = PulseDevices::serverDefaults();
    if (!defaults || defaults->defaultSink.empty()) return std::nullopt;
    const auto sink = PulseDevices::sink(defaults->defaultSink);
    if (!sink) return std::nullopt;
    return ProtectedAudioOutput{sink->index, sink->name, sink->deviceToken};
}

std::optional<OutputAttenuation> PulseVolumeHardware::attenuation(const ProtectedAudioOutput& output) {
    const auto sink = confirmedSink(output);
    if (!sink || sink->volume.channels == 0) return std::nullopt;
    // The loudest channel stands for the whole sink: channels at 0.3 and 0.6 read as 0.6.
    const pa_volume_t loudest = pa_cvolume_max(&sink->volume);
    const float scalar = static_cast<float>(loudest) / static_cast<float>(PA_VOLUME_NORM);
    if (!std::isfinite(scalar) || scalar < 0 || scalar > maximumScalar()) return std::nullopt;
    OutputAttenuation out{scalar, std::nullopt};
    if (sink->decibelVolume) {
        // A volume of zero converts to minus infinity, so a silent sink reports scalar 0 with no
        // decibels.
        const double decibels = pa_sw_volume_to_dB(loudest);
        if (std::isfinite(decibels)) out.decibels = static_cast<float>(decibels);
    }
    return out;
}

bool PulseVolumeHardware::canWrite(const ProtectedAudioOutput& output) { return confirmedSink(output).has_value(); }

std::optional<float> PulseVolumeHardware::scalar(float decibels, const ProtectedAudioOutput& output) {
    if (!std::isfinite(decibels)) return std::nullopt;
    const auto sink = confirmedSink(output);
    if (!sink || !sink->decibelVolume) return std::nullopt;
    // PulseAudio's scale is cubic: 0 dB gives 1.0 and -6 dB about 0.79. The result is not limited
    // here; +20 dB gives about 2.15, which write refuses as above the maximum.
    return static_cast<float>(pa_sw_volume_from_dB(decibels)) / static_cast<float>(PA_VOLUME_NORM);
}

bool PulseVolumeHardware::write(float scalar, const ProtectedAudioOutput& output) {
    if (!std::isfinite(scalar) || scalar < 0 || scalar > maximumScalar()) return false;
    // A sink that is no longer the default is left alone, even if it still exists under the same
    // index.
    const auto defaults = PulseDevices::serverDefaults();
    if (!defaults || defaults->defaultSink != output.uid) return false;
    const auto sink = confirmedSink(output);
    if (!sink || sink->volume.channels == 0) return false;
    pa_cvolume volume = sink->volume;
    // The wanted value applies to the loudest channel and the others follow in proportion:
    // channels at 0.4 and 0.8 written with 0.4 become 0.2 and 0.4.
    const auto wanted = static_cast<pa_volume_t>(std::lround(static_cast<double>(scalar) * PA_VOLUME_NORM));
    // Scaling keeps the balance; a silent sink has none to keep.
    if (pa_cvolume_max(&volume) == PA_VOLUME_MUTED) pa_cvolume_set(&volume, volume.channels, wanted);
    else pa_cvolume_scale(&volume, wanted);

    struct Write {
        bool succeeded = false;
        std::function<void()> finished;
    } request;
    const bool done = PulseContext::shared().perform([&](pa_context* context, std::function<void()> finished) {
        request.finished = std::move(finished);
        return pa_context_set_sink_volume_by_index(
            context, output.id, &volume,
            [](pa_context*, int success, void* user) {
                auto* w = static_cast<Write*>(user);
                // The server's own answer is kept apart from the outcome of perform, and write
                // needs both to report success.
                w->succeeded = success != 0;
                w->finished();
            },
            &request);
    });
    return done && request.succeeded;
}

std::expected<std::unique_ptr<OutputVolumeObservation>, std::string> PulseVolumeHardware::observe(
    const ProtectedAudioOutput& output, std::function<void(bool routeChanged)> changed) {
    // Checked before the listener is registered, so a stale output gives an error instead of an
    // observation of an index that is no longer its own.
    if (!confirmedSink(output)) return std::unexpected(std::string("the output device changed"));
    return std::make_unique<PulseVolumeObservation>(output.id, std::move(changed));
}

}  // namespace quorlane
