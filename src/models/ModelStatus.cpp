/*
 * Turns a status into its words and its symbol, each through a switch over `kind` that handles
 * every enumerator. Both switches end in std::unreachable, where arriving is undefined behaviour,
 * so a new Kind needs a case in each.
 */
#include "models/ModelStatus.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "base/Clamp.hpp"

namespace quorlane {

std::string ModelStatus::menuLabel() const {
    switch (kind) {
        case Kind::downloading:
            // An absent, NaN or infinite fraction gives no percentage, so the label goes without
            // one.
            if (!fraction || !std::isfinite(*fraction)) return "downloading\u2026";
            return fmt::format("downloading {}%", clampedPercent(*fraction));
        case Kind::loading: return "loading\u2026";
        case Kind::checking: return "checking\u2026";
        case Kind::failed: return "failed (" + reason + ")";
        case Kind::unknown: return "\u2014";
        case Kind::notDownloaded: return "not downloaded";
        case Kind::ready: return "ready";
    }
    std::unreachable();
}

std::string ModelStatus::glyph() const {
    switch (kind) {
        case Kind::downloading: return "\u21BB";
        case Kind::loading: return "\u21BB";
        case Kind::checking: return "\u21BB";
        case Kind::failed: return "\u26A0";
        case Kind::unknown: return "\u2022";
        case Kind::notDownloaded: return "\u2913";
        case Kind::ready: return "\u2713";
    }
    std::unreachable();
}

}  // namespace quorlane
