#pragma once

#include <optional>
#include <string>
#include <utility>

namespace quorlane {

// Temporary: the availability of one model, with the model registry's own case names. When the
// model registry lands, every use of this name becomes its status type and this file goes away.
struct ModelStatusStandIn {
    enum class Kind {
        downloading,    // fraction done, when known
        failed,         // with the reason
        unknown,        // on disk, not loaded (or not probed)
        notDownloaded,
        ready,
    };

    Kind kind = Kind::unknown;
    std::optional<double> fraction;  // downloading
    std::string reason;              // failed

    static ModelStatusStandIn downloading(std::optional<double> fraction) {
        return {Kind::downloading, fraction, {}};
    }
    static ModelStatusStandIn failed(std::string reason) { return {Kind::failed, {}, std::move(reason)}; }
    static ModelStatusStandIn unknown() { return {Kind::unknown, {}, {}}; }
    static ModelStatusStandIn notDownloaded() { return {Kind::notDownloaded, {}, {}}; }
    static ModelStatusStandIn ready() { return {Kind::ready, {}, {}}; }

    bool operator==(const ModelStatusStandIn& other) const {
        if (kind != other.kind) return false;
        if (kind == Kind::downloading) return fraction == other.fraction;
        if (kind == Kind::failed) return reason == other.reason;
        return true;
    }
};

}  // namespace quorlane
