/*
 * Opens a PulseAudio record stream on one microphone and hands its samples to the capture code.
 * open looks up the source, start connects the stream and waits until it is ready, and from then
 * on PulseAudio calls onRead and onState on the main-loop thread. onRead cuts the data into
 * buffers for the callback given to start; onState reports a stream that fails after it was ready.
 * start and stop touch the stream under the main-loop lock, which the callbacks also run under.
 */
#include "platform/pulse/PulseMicrophoneDriver.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "base/Log.hpp"
#include "dictation/CaptureStartFailure.hpp"

namespace quorlane {

namespace {

constexpr std::chrono::milliseconds streamConnectTimeout{3000};

}  // namespace

// Nothing is recorded yet: the returned driver holds the source found here until start is called.
// Passing no UID both picks the default source and makes the stream follow it.
std::expected<std::unique_ptr<MicrophoneCaptureDriver>, std::string> PulseMicrophoneDriver::open(
    const std::optional<std::string>& inputDeviceUID) {
    // Without a server every device lookup fails too: say which of the two it is. A press
    // waits for no back-off: the server is asked now.
    if (!PulseContext::shared().connectNow())
        return std::unexpected(std::string(CaptureStartFailures::soundServerUnreachableMessage));
    auto source = PulseDevices::resolve(inputDeviceUID);
    if (!source) return std::unexpected(source.error());
    // start builds its sample spec from these two values, and onRead divides by a frame size
    // computed from the channel count, so zero must not get through.
    if (source->rate == 0 || source->channels == 0) return std::unexpected(std::string("the microphone has no usable format"));
    return std::make_unique<PulseMicrophoneDriver>(std::move(*source), !inputDeviceUID.has_value());
}

PulseMicrophoneDriver::PulseMicrophoneDriver(PulseDevices::Endpoint source, bool followsDefault)
    : context_(PulseContext::shared()), source_(std::move(source)), followsDefault_(followsDefault) {}

PulseMicrophoneDriver::~PulseMicrophoneDriver() { stop(); }

CaptureAudioFormat PulseMicrophoneDriver::format() const {
    return CaptureAudioFormat(source_.rate, source_.channels, 32, true, source_.description);
}

void PulseMicrophoneDriver::onState(pa_stream* stream, void* user) {
    auto* self = static_cast<PulseMicrophoneDriver*>(user);
    // Wakes a thread in pa_threaded_mainloop_wait. It comes before the checks below because a
    // state change while the stream is still opening returns early there.
    pa_threaded_mainloop_signal(self->context_.mainloop(), 0);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (!self->opened_ || PA_STREAM_IS_GOOD(state) || !self->onLost_) return;
    // The stream fails with its context: a server killed or restarted ends the recording now.
    pa_context* context = pa_stream_get_context(stream);
    const bool serverGone = context == nullptr || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
    // Taking the handler out before the call makes the report happen once per handler, and leaves
    // the call working on a local copy even if the handler sets a new one.
    const auto lost = std::exchange(self->onLost_, nullptr);
    lost(serverGone ? std::string(CaptureStartFailures::soundServerUnreachableMessage)
                    : std::string("the microphone stream ended"));
}

void PulseMicrophoneDriver::onRead(pa_stream* stream, std::size_t, void* user) {
    auto* self = static_cast<PulseMicrophoneDriver*>(user);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
        // Zero bytes means nothing was peeked, so there is nothing to drop either.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
        // A hole (data lost by the server) is dropped; the heartbeat notices a long one.
        if (data != nullptr && self->onBuffer_) {
            const std::size_t frameBytes = sizeof(float) * self->source_.channels;
            std::size_t frames = bytes / frameBytes;
            const auto* samples = static_cast<const float*>(data);
            // Deliver in blocks the capture engine accepts.
            while (frames > 0) {
                // For example, 100000 frames go out as one block of 65536 and one of 34464. The
                // span points into PulseAudio's own memory and is valid until pa_stream_drop, so
                // the callback must copy what it wants to keep.
                const auto block = static_cast<std::uint32_t>(std::min<std::size_t>(frames, 65536));
                MicrophoneBuffer buffer;
                buffer.floatSamples = std::span<const float>(samples, static_cast<std::size_t>(block) * self->source_.channels);
                buffer.frameLength = block;
                buffer.channelCount = self->source_.channels;
                buffer.sampleRate = self->source_.rate;
                self->onBuffer_(buffer);
                samples += static_cast<std::size_t>(block) * self->source_.channels;
                frames -= block;
            }
        }
        pa_stream_drop(stream);
    }
}

std::expected<void, std::string> PulseMicrophoneDriver::start(BufferCallback onBuffer) {
    // The waits below need the loop thread to run, so a call from that thread would block the very
    // answer it waits for.
    if (context_.inLoopThread()) return std::unexpected(std::string("cannot open a microphone from the sound thread"));
    if (!context_.waitReady()) return std::unexpected(std::string(CaptureStartFailures::soundServerUnreachableMessage));
    PulseContext::Lock lock(context_);
    if (stream_ != nullptr) return std::unexpected(std::string("the microphone is already started"));
    // The connection can drop between waitReady and taking the lock, so the context is asked for
    // again.
    pa_context* context = context_.readyContext();
    if (context == nullptr) return std::unexpected(std::string(CaptureStartFailures::soundServerUnreachableMessage));

    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = source_.rate;
    spec.channels = source_.channels;
    pa_channel_map map;
    pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "production");
    stream_ = pa_stream_new_with_proplist(context, "Dictation", &spec, &map, properties);
    pa_proplist_free(properties);
    if (stream_ == nullptr) return std::unexpected(std::string(pa_strerror(pa_context_errno(context))));
    onBuffer_ = std::move(onBuffer);
    pa_stream_set_state_callback(stream_, onState, this);
    pa_stream_set_read_callback(stream_, onRead, this);

    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    // At 48000 Hz and two channels, 0.01 s is 480 frames of 8 bytes, so 3840 bytes.
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(fragmentSeconds * PA_USEC_PER_SEC), &spec));
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<std::uint32_t>(-1);
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    // A chosen microphone: never let the server move the recording to another one.
    if (!followsDefault_) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
    const char* device = followsDefault_ ? nullptr : source_.name.c_str();
    if (pa_stream_connect_record(stream_, device, &attributes, flags) < 0) {
        const std::string error = pa_strerror(pa_context_errno(context));
        closeStream();
        return std::unexpected(error);
    }
    if (!context_.waitForStream(stream_, streamConnectTimeout)) {
        const bool failed = !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
        // A server that lets the stream wait out its time is not answering.
        const std::string error = failed ? std::string(pa_strerror(pa_context_errno(context)))
                                         : std::string(CaptureStartFailures::soundServerNotAnsweringMessage);
        closeStream();
        return std::unexpected(error);
    }
    // Set while the lock is still held, so the next state change seen by onState already counts as
    // a loss.
    opened_ = true;
    return {};
}

void PulseMicrophoneDriver::stop() {
    PulseContext::Lock lock(context_);
    closeStream();
}

void PulseMicrophoneDriver::closeStream() {
    if (stream_ == nullptr) return;
    // Callbacks go first: disconnecting changes the stream's state, and onState would report that
    // as a loss.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    onBuffer_ = nullptr;
    opened_ = false;
}

}  // namespace quorlane
