#pragma once

#include <optional>
#include <string>
#include <utility>

namespace quorlane {

// A model's availability. Only `ready` is usable; a failure travels as a status, never an error.
struct ModelStatus {
    enum class Kind { downloading, loading, checking, failed, unknown, notDownloaded, ready };

    // What stands behind a failure, as far as it decides whether fetching the model's files again
    // can mend it.
    enum class Cause {
        unspecified,     // anything else: a file cut short, a download or a load that failed
        inTheWay,        // something other than the model's file (a folder, say) is at its path
        unreadableType,  // the file is whole, but of a type this version cannot read
    };

    Kind kind = Kind::unknown;
    std::optional<double> fraction;  // downloading: 0...1 when the amount is known
    std::string reason;              // failed
    Cause cause = Cause::unspecified;  // failed

    static ModelStatus downloading(std::optional<double> fraction = std::nullopt) {
        return {Kind::downloading, fraction, {}, Cause::unspecified};
    }
    // Its files have just arrived and it is being read: not ready yet.
    static ModelStatus loading() { return {Kind::loading, std::nullopt, {}, Cause::unspecified}; }
    // Its files are there, but their bytes are being proved against the Hub's digest: neither
    // ready nor damaged until the proof ends.
    static ModelStatus checking() { return {Kind::checking, std::nullopt, {}, Cause::unspecified}; }
    static ModelStatus failed(std::string reason, Cause cause = Cause::unspecified) {
        return {Kind::failed, std::nullopt, std::move(reason), cause};
    }
    static ModelStatus unknown() { return {}; }
    static ModelStatus notDownloaded() { return {Kind::notDownloaded, std::nullopt, {}, Cause::unspecified}; }
    static ModelStatus ready() { return {Kind::ready, std::nullopt, {}, Cause::unspecified}; }

    bool isReady() const { return kind == Kind::ready; }
    // Whether fetching the model's files may make it usable: a model not downloaded, or one that
    // failed for a reason a new copy can mend. Whole files of an unreadable type, or something in
    // the way of them, stay as they are however often they are fetched.
    bool fetchingMayHelp() const {
        return kind == Kind::notDownloaded || (kind == Kind::failed && cause == Cause::unspecified);
    }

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
