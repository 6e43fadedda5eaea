/*
 * Builds a picture of the current audio route by asking the sound server for its default source
 * and sink and then looking each of them up. Whether sound is playing comes from a separate walk
 * over the sink inputs, run through the shared context with a record that the callback fills. A
 * second entry point copies an existing state and replaces its input half with a chosen device,
 * leaving the output half as it was. A lookup that fails leaves its fields unset or false instead
 * of raising an error.
 */
#include "platform/pulse/PulseSystemAudioOutputMonitor.hpp"

#include <unistd.h>

#include <functional>
#include <string>

#include "platform/pulse/PulseContext.hpp"
#include "platform/pulse/PulseDevices.hpp"

namespace quorlane {

std::optional<bool> PulseSystemAudioOutputMonitor::isAnyProcessOutputActive(std::uint32_t sinkIndex) {
    // The C callback cannot capture, so what it compares and what it reports travel in this record
    // by pointer. The record is on the stack and must stay in place until the last callback has
    // run.
    struct Query {
        std::uint32_t sink = PA_INVALID_INDEX;
        std::string ownProcess;
        bool active = false;
        bool failed = false;
        std::function<void()> finished;
    } query;
    query.sink = sinkIndex;
    query.ownProcess = std::to_string(::getpid());
    const bool done = PulseContext::shared().perform([&](pa_context* context, std::function<void()> finished) {
        query.finished = std::move(finished);
        return pa_context_get_sink_input_info_list(
            context,
            [](pa_context*, const pa_sink_input_info* info, int eol, void* user) {
                auto* q = static_cast<Query*>(user);
                // The callback runs once per sink input with eol 0, then a last time with eol
                // positive at the end of the list or negative on an error. That last call carries
                // no info, so it is handled before info is read.
                if (eol != 0) {
                    q->failed = eol < 0;
                    q->finished();
                    return;
                }
                if (info == nullptr || info->sink != q->sink || info->corked != 0) return;
                const char* process = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
                // A stream that names no process ID counts as another process and makes the sink
                // active.
                if (process != nullptr && q->ownProcess == process) return;
                q->active = true;
            },
            &query);
    });
    if (!done || query.failed) return std::nullopt;
    return query.active;
}

MicStartDelayPolicy::AudioState PulseSystemAudioOutputMonitor::audioState(std::optional<bool> meteredOutputAudioIsActive) {
    MicStartDelayPolicy::AudioState state;
    state.meteredOutputAudioIsActive = meteredOutputAudioIsActive;
    const auto defaults = PulseDevices::serverDefaults();
    if (!defaults) return state;
    if (!defaults->defaultSource.empty())
        if (const auto input = PulseDevices::source(defaults->defaultSource)) {
            state.defaultInputIsBluetooth = input->isBluetooth;
            state.defaultInputDeviceUID = input->name;
            state.defaultInputModelUID = input->deviceToken;
            state.defaultInputDeviceName = input->description;
        }
    if (!defaults->defaultSink.empty())
        if (const auto output = PulseDevices::sink(defaults->defaultSink)) {
            state.defaultOutputIsBluetooth = output->isBluetooth;
            // A list that cannot be read counts as silence here, not as unknown.
            state.outputAudioIsActive = isAnyProcessOutputActive(output->index).value_or(false);
            state.defaultOutputDeviceUID = output->name;
            state.defaultOutputModelUID = output->deviceToken;
            state.defaultOutputDeviceName = output->description;
        }
    return state;
}

MicStartDelayPolicy::AudioState PulseSystemAudioOutputMonitor::selectingInput(
    const std::string& deviceUID, const MicStartDelayPolicy::AudioState& state) {
    MicStartDelayPolicy::AudioState out = state;
    out.defaultInputIsBluetooth = false;
    out.defaultInputDeviceUID = deviceUID;
    // Cleared before the lookup, so that a device that does not resolve keeps its UID but does not
    // inherit the model and name of the previous input.
    out.defaultInputModelUID.reset();
    out.defaultInputDeviceName.reset();
    if (const auto input = PulseDevices::resolve(deviceUID)) {
        out.defaultInputIsBluetooth = input->isBluetooth;
        out.defaultInputModelUID = input->deviceToken;
        out.defaultInputDeviceName = input->description;
    }
    return out;
}

}  // namespace quorlane
