/*
 * Turns the sound server's answers about sources, sinks and defaults into Endpoint values, and
 * picks the source a recording should use. Each query hands PulseContext::perform() a request
 * whose callback fills a local query object on the loop thread, while the calling thread waits. An
 * empty optional from the list and defaults queries means that no full answer came in time.
 * resolve() builds on these queries and repeats them until its patience runs out, keeping a
 * missing device, a missing server and a silent server apart. The queries block, so they do not
 * work from the loop thread, where perform() refuses at once.
 */
#include "platform/pulse/PulseDevices.hpp"

#include <algorithm>
#include <functional>
#include <thread>

#include "base/Log.hpp"
#include "base/Text.hpp"

namespace quorlane::PulseDevices {

namespace {

// An absent, non-text or empty property counts as none, so callers can go on to their next choice.
// The value is copied because the pointer belongs to the property list.
std::optional<std::string> pulseProperty(const pa_proplist* properties, const char* key) {
    if (properties == nullptr) return std::nullopt;
    const char* value = pa_proplist_gets(properties, key);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// Everything is copied, as libpulse keeps the info structure and its strings valid only during the
// callback. A missing description falls back to the name.
Endpoint endpointOfSource(const pa_source_info& info) {
    Endpoint out;
    out.index = info.index;
    out.name = info.name != nullptr ? info.name : "";
    out.description = info.description != nullptr ? info.description : out.name;
    // The server sets this index only for a source that plays back what a sink puts out; a real
    // input has PA_INVALID_INDEX.
    out.isMonitor = info.monitor_of_sink != PA_INVALID_INDEX;
    out.isBluetooth = isBluetooth(info.proplist);
    out.deviceToken = deviceToken(info.proplist, info.card);
    out.rate = info.sample_spec.rate;
    out.channels = info.sample_spec.channels;
    return out;
}

Endpoint endpointOfSink(const pa_sink_info& info) {
    Endpoint out;
    out.index = info.index;
    out.name = info.name != nullptr ? info.name : "";
    out.description = info.description != nullptr ? info.description : out.name;
    out.isBluetooth = isBluetooth(info.proplist);
    out.deviceToken = deviceToken(info.proplist, info.card);
    out.rate = info.sample_spec.rate;
    out.channels = info.sample_spec.channels;
    out.volume = info.volume;
    out.decibelVolume = (info.flags & PA_SINK_DECIBEL_VOLUME) != 0;
    out.monitorSourceIndex = info.monitor_source;
    out.monitorSourceName = info.monitor_source_name != nullptr ? info.monitor_source_name : "";
    return out;
}

// Lives on the stack of the querying function. perform() returns only when the callback has
// finished or can no longer run, so the pointer given to libpulse does not outlive it.
struct PulseListQuery {
    std::vector<Endpoint> endpoints;
    bool failed = false;
    std::function<void()> finished;
};

}  // namespace

// One matching property is enough. A missing one compares unequal to the text, so a device with no
// bus but the API "bluez5" still counts.
bool isBluetooth(const pa_proplist* properties) {
    const auto bus = pulseProperty(properties, PA_PROP_DEVICE_BUS);
    const auto api = pulseProperty(properties, PA_PROP_DEVICE_API);
    return bus == "bluetooth" || api == "bluez5" || api == "bluez";
}

// Gives the source and the sink of one device the same token, so that they can be matched. A
// Bluetooth address comes first, in lower case so that spelling does not matter; other devices use
// their card, index 3 giving "card#3". Without either there is no token.
std::optional<std::string> deviceToken(const pa_proplist* properties, std::uint32_t card) {
    if (auto address = pulseProperty(properties, "api.bluez5.address")) return Text::lowercased(*address);
    if (isBluetooth(properties))
        if (auto address = pulseProperty(properties, PA_PROP_DEVICE_STRING)) return Text::lowercased(*address);
    if (card != PA_INVALID_INDEX) return "card#" + std::to_string(card);
    return std::nullopt;
}

// Orders names without regard to case and compares runs of digits by value, so "Mic 2" comes
// before "Mic 10". Equal names give false in both directions, as sorting requires.
bool namesInOrder(std::string_view a, std::string_view b) {
    const std::string left = Text::caseFolded(a);
    const std::string right = Text::caseFolded(b);
    std::size_t i = 0;
    std::size_t j = 0;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < left.size() && j < right.size()) {
        if (isDigit(left[i]) && isDigit(right[j])) {
            std::size_t iEnd = i;
            std::size_t jEnd = j;
            while (iEnd < left.size() && isDigit(left[iEnd])) ++iEnd;
            while (jEnd < right.size() && isDigit(right[jEnd])) ++jEnd;
            std::string_view x(left.data() + i, iEnd - i);
            std::string_view y(right.data() + j, jEnd - j);
            while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
            while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
            // Without leading zeros the longer run is the larger number, and runs of equal length
            // compare like text. Nothing is converted to an integer, so a long run cannot
            // overflow. "007" and "7" are equal here, and the comparison goes on behind them.
            if (x.size() != y.size()) return x.size() < y.size();
            if (x != y) return x < y;
            i = iEnd;
            j = jEnd;
            continue;
        }
        // Compared as unsigned, so that the bytes of non-ASCII letters sort after ASCII whether or
        // not char is signed.
        if (left[i] != right[j]) return static_cast<unsigned char>(left[i]) < static_cast<unsigned char>(right[j]);
        ++i;
        ++j;
    }
    // Counts what is left rather than whole lengths, because skipped zeros can make those differ:
    // "Mic 007" against "Mic 7b" leaves 0 and 1, so the first comes first.
    return left.size() - i < right.size() - j;
}

std::optional<ServerDefaults> serverDefaults(std::chrono::milliseconds timeout) {
    struct Query {
        ServerDefaults defaults;
        std::function<void()> finished;
    } query;
    const bool done = PulseContext::shared().perform(
        [&](pa_context* context, std::function<void()> finished) {
            // Stored before the request is made; the callback finds it through the query pointer,
            // since a C callback cannot capture anything.
            query.finished = std::move(finished);
            return pa_context_get_server_info(
                context,
                [](pa_context*, const pa_server_info* info, void* user) {
                    auto* q = static_cast<Query*>(user);
                    if (info != nullptr) {
                        if (info->default_source_name != nullptr) q->defaults.defaultSource = info->default_source_name;
                        if (info->default_sink_name != nullptr) q->defaults.defaultSink = info->default_sink_name;
                    }
                    // Called without info too, so that an error ends the wait at once. The names
                    // then stay empty, as they do when the server has no default.
                    q->finished();
                },
                &query);
        },
        timeout);
    if (!done) return std::nullopt;
    return query.defaults;
}

std::optional<std::vector<Endpoint>> sources(std::chrono::milliseconds timeout) {
    PulseListQuery query;
    const bool done = PulseContext::shared().perform(
        [&](pa_context* context, std::function<void()> finished) {
            query.finished = std::move(finished);
            return pa_context_get_source_info_list(
                context,
                [](pa_context*, const pa_source_info* info, int eol, void* user) {
                    auto* q = static_cast<PulseListQuery*>(user);
                    // The callback runs once per source and a last time with a non-zero eol:
                    // positive at the end of the list, negative on an error. A partial list is
                    // dropped after an error.
                    if (eol != 0) {
                        q->failed = eol < 0;
                        q->finished();
                    } else if (info != nullptr) {
                        q->endpoints.push_back(endpointOfSource(*info));
                    }
                },
                &query);
        },
        timeout);
    if (!done || query.failed) return std::nullopt;
    // The list is a member of a local object, which a plain return would copy.
    return std::move(query.endpoints);
}

namespace {

// None when the server gave no complete answer in time; an empty inner value when it answered
// that there is no such source.
std::optional<std::optional<Endpoint>> lookUpSource(const std::string& name, std::chrono::milliseconds timeout) {
    PulseListQuery query;
    const bool done = PulseContext::shared().perform(
        [&](pa_context* context, std::function<void()> finished) {
            query.finished = std::move(finished);
            return pa_context_get_source_info_by_name(
                context, name.c_str(),
                [](pa_context*, const pa_source_info* info, int eol, void* user) {
                    auto* q = static_cast<PulseListQuery*>(user);
                    // An unknown name also ends with a non-zero eol but brings no entry, so the
                    // empty list is what says that there is no such source.
                    if (eol != 0) q->finished();
                    else if (info != nullptr) q->endpoints.push_back(endpointOfSource(*info));
                },
                &query);
        },
        timeout);
    if (!done) return std::nullopt;
    if (query.endpoints.empty()) return std::optional<Endpoint>();
    return std::optional<Endpoint>(query.endpoints.front());
}

}  // namespace

// Folds both cases of lookUpSource() into one empty result; resolve() calls that function directly
// because it needs the difference.
std::optional<Endpoint> source(const std::string& name, std::chrono::milliseconds timeout) {
    auto found = lookUpSource(name, timeout);
    if (!found) return std::nullopt;
    return *found;
}

std::optional<Endpoint> sink(const std::string& name, std::chrono::milliseconds timeout) {
    PulseListQuery query;
    const bool done = PulseContext::shared().perform(
        [&](pa_context* context, std::function<void()> finished) {
            query.finished = std::move(finished);
            return pa_context_get_sink_info_by_name(
                context, name.c_str(),
                [](pa_context*, const pa_sink_info* info, int eol, void* user) {
                    auto* q = static_cast<PulseListQuery*>(user);
                    if (eol != 0) q->finished();
                    else if (info != nullptr) q->endpoints.push_back(endpointOfSink(*info));
                },
                &query);
        },
        timeout);
    if (!done || query.endpoints.empty()) return std::nullopt;
    return query.endpoints.front();
}

// Monitors are left out because they carry playback, not a microphone, and nameless sources
// because resolve() finds a source by its name. The list is also empty when the server did not
// answer. Equal names keep the server's order through the stable sort.
std::vector<AudioInputDevice> devices() {
    std::vector<AudioInputDevice> out;
    const auto all = sources();
    if (!all) return out;
    for (const Endpoint& endpoint : *all)
        if (!endpoint.isMonitor && !endpoint.name.empty())
            out.push_back(AudioInputDevice{endpoint.name, endpoint.description, endpoint.index});
    std::stable_sort(out.begin(), out.end(),
                     [](const AudioInputDevice& a, const AudioInputDevice& b) { return namesInOrder(a.name, b.name); });
    return out;
}

// Returns at once on a definite answer, good or bad, and asks again only when the server stays
// silent. A given uid that is not in the list is an error and does not fall back to the default
// source.
std::expected<Endpoint, std::string> resolve(const std::optional<std::string>& uid, Patience patience) {
    using SteadyClock = std::chrono::steady_clock;
    const auto unavailable = std::unexpected(std::string(unavailableMessage));
    const auto unreachable = std::unexpected(std::string(CaptureStartFailures::soundServerUnreachableMessage));
    const auto deadline = SteadyClock::now() + patience.total;
    bool toldSlow = false;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left <= std::chrono::milliseconds::zero()) break;
        // The last round gets only what is left: with 300 ms to go and an attempt of 1000, it
        // waits 300.
        const auto attempt = std::min(left, patience.attempt);
        // No connection is no server, not a slow one.
        if (!PulseContext::shared().waitReady(attempt)) return unreachable;
        if (uid) {
            // An empty result means that no complete list came and leads to another round; a
            // complete list without the uid settles the matter.
            if (const auto all = sources(attempt)) {
                for (const Endpoint& endpoint : *all)
                    if (!endpoint.isMonitor && endpoint.name == *uid) return endpoint;
                return unavailable;
            }
        } else if (const auto defaults = serverDefaults(attempt)) {
            if (defaults->defaultSource.empty()) return unavailable;
            if (const auto found = lookUpSource(defaults->defaultSource, attempt)) {
                if (!*found) return unavailable;
                return **found;
            }
        }
        if (!toldSlow) {
            toldSlow = true;
            Log::audio().info("the sound server did not answer within {} ms; asking again",
                              patience.attempt.count());
        }
        // A moment to breathe for the server before it is asked again.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Connected all along: the server is there, only silent.
    return std::unexpected(std::string(CaptureStartFailures::soundServerNotAnsweringMessage));
}

// Blocks as long as resolve() does with its default patience. Each failure, an absent server
// included, reads as not Bluetooth.
bool isDefaultInputBluetooth() {
    const auto found = resolve(std::nullopt);
    return found && found->isBluetooth;
}

}  // namespace quorlane::PulseDevices
