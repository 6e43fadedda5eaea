#pragma once

#include <optional>
#include <string>

namespace quorlane {

// A model's availability. Only `ready` is usable; a failure travels as a status, never an error.
struct ModelStatus {
    enum class Kind { downloading, failed, unknown, notDownloaded, ready };

    Kind kind = Kind::unknown;
    std::optional<double> fraction;  // downloading: 0...1 when the amount is known
    std::string reason;              // failed

    static ModelStatus downloading(std::optional<double> fraction = std::nullopt) {
        return {Kind::downloading, fraction, {}};
    }
    static ModelStatus failed(std::string reason) { return {Kind::failed, std::nullopt, std::move(reason)}; }
    static ModelStatus unknown() { return {}; }
    static ModelStatus notDownloaded() { return {Kind::notDownloaded, std::nullopt, {}}; }
    static ModelStatus ready() { return {Kind::ready, std::nullopt, {}}; }

    bool isReady() const { return kind == Kind::ready; }

    // The short text of menus, Models-pane rows and the dictation indicator.
    std::string menuLabel() const;
    // The one-character symbol shown before a status.
    std::string glyph() const;

    bool operator==(const ModelStatus& other) const {
        if (kind != other.kind) return false;
        if (kind == Kind::downloading) return fraction == other.fraction;
        if (kind == Kind::failed) return reason == other.reason;
        return true;
    }
};

}  // namespace quorlane
