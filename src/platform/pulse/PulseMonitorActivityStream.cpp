/*
 * Measures how loud the default audio output is by recording its monitor source and giving the RMS
 * of each block to onSample. start opens the stream, waits for it and then adds a server listener;
 * from then on the loop thread reads blocks, asks for the default sink when events or failures
 * call for it, and opens a new stream if needed. The callbacks share one State under the main-loop
 * lock. A stream that cannot be continued clears alive and reports once through onStop; stop
 * clears it silently.
 */
#include "platform/pulse/PulseMonitorActivityStream.hpp"

#include <cmath>
#include <optional>

#include "base/Log.hpp"

namespace quorlane {

// Lives on the main-loop thread (or elsewhere with the main-loop lock held).
struct PulseMonitorActivityStream::State {
    pa_threaded_mainloop* loop = nullptr;
    pa_stream* stream = nullptr;
    // The sink whose monitor the stream records. Empty matches no real sink name, so clearing it
    // makes the next server answer open a new stream.
    std::string defaultSink;
    std::function<void(double)> onSample;
    std::function<void(std::string)> onStop;
    bool alive = true;
    bool started = false;
    int failures = 0;  // stream failures since the last block
    // Lets the state callback, which gets a plain pointer, take shared ownership for a request; a
    // strong pointer here would keep State alive for ever.
    std::weak_ptr<State> self;
};

namespace {

using MonitorState = PulseMonitorActivityStream::State;

// The first two failures without data between them each lead to a new stream; the third ends the
// activity stream.
constexpr int monitorFailureLimit = 3;

void closeMonitorStream(MonitorState& state) {
    if (state.stream == nullptr) return;
    // Without this, the disconnect would call monitorStateChanged on a stream being closed
    // deliberately.
    pa_stream_set_state_callback(state.stream, nullptr, nullptr);
    pa_stream_set_read_callback(state.stream, nullptr, nullptr);
    pa_stream_disconnect(state.stream);
    pa_stream_unref(state.stream);
    state.stream = nullptr;
}

void reopenMonitorLater(pa_context* context, const std::shared_ptr<MonitorState>& state);

void monitorRead(pa_stream* stream, std::size_t, void* user) {
    auto& state = *static_cast<MonitorState*>(user);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
        if (data != nullptr && state.alive) {
            const auto* samples = static_cast<const float*>(data);
            const std::size_t count = bytes / sizeof(float);
            double sum = 0;
            for (std::size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
            if (count > 0) {
                state.failures = 0;
                // Samples 0.5 and -0.5 give a sum of 0.5, a mean of 0.25 and a level of 0.5.
                state.onSample(std::sqrt(sum / static_cast<double>(count)));
            }
        }
        // A hole has null data but a size: it is not measured yet still dropped, or the loop would
        // meet it again.
        pa_stream_drop(stream);
    }
}

// Later failures of a started stream re-open it; repeated failures end it.
void monitorStateChanged(pa_stream* stream, void* user) {
    auto& s = *static_cast<MonitorState*>(user);
    pa_threaded_mainloop_signal(s.loop, 0);
    if (!s.started || !s.alive || PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return;
    if (++s.failures >= monitorFailureLimit) {
        closeMonitorStream(s);
        s.alive = false;
        s.onStop("the system audio stream failed");
    } else if (auto shared = s.self.lock()) {
        s.defaultSink.clear();  // forces a re-open on the server's answer
        reopenMonitorLater(pa_stream_get_context(stream), shared);
    }
}

// True means only that the connection was requested: start waits for the stream to be ready, and a
// re-opened stream reports a failure through monitorStateChanged. The callbacks get a plain
// pointer, so the stream must be closed before State goes away.
bool openMonitorStream(pa_context* context, MonitorState& state) {
    closeMonitorStream(state);
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = PulseMonitorActivityStream::sampleRate;
    spec.channels = 1;
    state.stream = pa_stream_new(context, "System audio activity", &spec, nullptr);
    if (state.stream == nullptr) return false;
    pa_stream_set_read_callback(state.stream, monitorRead, &state);
    pa_stream_set_state_callback(state.stream, monitorStateChanged, &state);
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    // At 8000 Hz, 0.05 s is 400 samples of 4 bytes, so 1600 bytes.
    attributes.fragsize = static_cast<std::uint32_t>(
        pa_usec_to_bytes(static_cast<pa_usec_t>(PulseMonitorActivityStream::blockSeconds * PA_USEC_PER_SEC), &spec));
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<std::uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND |
                                                      PA_STREAM_DONT_MOVE);
    // A sink named speakers gives speakers.monitor. start comes here with an empty name and lets
    // the server choose.
    const std::string device = state.defaultSink.empty() ? std::string("@DEFAULT_MONITOR@") : state.defaultSink + ".monitor";
    if (pa_stream_connect_record(state.stream, device.c_str(), &attributes, flags) < 0) {
        closeMonitorStream(state);
        return false;
    }
    return true;
}

// Asks for the default sink, then opens its monitor when the sink changed or no stream runs.
void reopenMonitorLater(pa_context* context, const std::shared_ptr<MonitorState>& state) {
    // The heap copy keeps State alive until the reply, even if the owner is destroyed first. The
    // callback deletes it, or the code below does when no request was made.
    auto* holder = new std::shared_ptr<MonitorState>(state);
    pa_operation* operation = pa_context_get_server_info(
        context,
        [](pa_context* c, const pa_server_info* info, void* user) {
            auto* held = static_cast<std::shared_ptr<MonitorState>*>(user);
            MonitorState& s = **held;
            if (s.alive && info != nullptr) {
                const std::string sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
                const bool running = s.stream != nullptr && PA_STREAM_IS_GOOD(pa_stream_get_state(s.stream));
                if (sink != s.defaultSink || !running) {
                    s.defaultSink = sink;
                    if (sink.empty() || !openMonitorStream(c, s)) {
                        closeMonitorStream(s);
                        s.alive = false;
                        s.onStop(sink.empty() ? "no default audio output" : pa_strerror(pa_context_errno(c)));
                    }
                }
            }
            delete held;
        },
        holder);
    if (operation == nullptr) delete holder;
    else pa_operation_unref(operation);
}

}  // namespace

PulseMonitorActivityStream::PulseMonitorActivityStream()
    : context_(PulseContext::shared()), state_(std::make_shared<State>()) {
    state_->loop = context_.mainloop();
    state_->self = state_;
}

PulseMonitorActivityStream::~PulseMonitorActivityStream() {
    if (auto stopped = stop(); !stopped) Log::audio().warn("output activity stream did not stop: {}", stopped.error());
}

std::expected<std::unique_ptr<AudioActivityStream>, std::string> PulseMonitorActivityStream::start(
    std::function<void(double)> onSample, std::function<void(std::string)> onStop) {
    PulseContext& context = PulseContext::shared();
    if (context.inLoopThread()) return std::unexpected(std::string("cannot start from the sound thread"));
    if (!context.waitReady()) return std::unexpected(std::string("the sound server is not reachable"));
    // Declared before the lock, so an early return releases the lock first and the destructor's
    // stop then takes it anew.
    std::unique_ptr<PulseMonitorActivityStream> self(new PulseMonitorActivityStream());
    self->state_->onSample = std::move(onSample);
    self->state_->onStop = std::move(onStop);

    PulseContext::Lock lock(context);
    pa_context* ready = context.readyContext();
    if (ready == nullptr) return std::unexpected(std::string("the sound server is not reachable"));
    State& state = *self->state_;
    if (!openMonitorStream(ready, state)) return std::unexpected(std::string(pa_strerror(pa_context_errno(ready))));
    if (!context.waitForStream(state.stream, PulseContext::defaultTimeout)) {
        const bool failed = !PA_STREAM_IS_GOOD(pa_stream_get_state(state.stream));
        const std::string error = failed ? std::string(pa_strerror(pa_context_errno(ready)))
                                         : std::string("the system audio stream did not open in time");
        closeMonitorStream(state);
        return std::unexpected(error);
    }
    // The server resolved @DEFAULT_MONITOR@; storing its sink, such as speakers from
    // speakers.monitor, keeps the next server event from re-opening the same stream.
    const char* device = pa_stream_get_device_name(state.stream);
    if (device != nullptr) {
        std::string name = device;
        if (name.ends_with(".monitor")) name.resize(name.size() - 8);
        state.defaultSink = name;
    }
    state.started = true;

    std::weak_ptr<State> weak = self->state_;
    PulseContext* owner = &context;
    self->listener_ = context.addListener([weak, owner](pa_subscription_event_type_t type, std::uint32_t index) {
        auto shared = weak.lock();
        if (!shared || !shared->alive) return;
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const bool relevant = facility == PA_SUBSCRIPTION_EVENT_SERVER ||
                              (facility == PA_SUBSCRIPTION_EVENT_SINK &&
                               (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE);
        if (!relevant) return;
        // After a reconnect the old stream is dead, so the name is cleared to force a new one even
        // on the same sink.
        if (index == PulseContext::reconnectIndex) shared->defaultSink.clear();
        if (pa_context* c = owner->readyContext()) reopenMonitorLater(c, shared);
    });
    return self;
}

// A second call, such as the destructor's after an explicit stop, finds no listener and no stream
// and does nothing more. Replies still on their way see alive cleared.
std::expected<void, std::string> PulseMonitorActivityStream::stop() {
    PulseContext::Lock lock(context_);
    state_->alive = false;
    if (listener_ != 0) context_.removeListener(listener_);
    listener_ = 0;
    closeMonitorStream(*state_);
    return {};
}

}  // namespace quorlane
