/*
 * Holds one of five reasons for a failed snapshot in a variant, each with its own data. The
 * constructor taking a case is private, so other code creates errors through the named factories
 * and reads them back with as<Case>() or value(). Two errors are equal when they hold the same
 * case with equal fields.
 */
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "windows/WindowInfo.hpp"

namespace quorlane {

// Why a window snapshot failed: the only error of the window-search adapters.
class CaptureError {
public:
    // Carries the whole window record, where the next two cases carry only an id.
    struct Uncapturable {
        WindowInfo window;
        bool operator==(const Uncapturable&) const = default;
    };
    struct WindowDisappeared {
        std::uint32_t windowID = 0;
        bool operator==(const WindowDisappeared&) const = default;
    };
    struct EncodingFailed {
        std::uint32_t windowID = 0;
        bool operator==(const EncodingFailed&) const = default;
    };
    struct CaptureFailed {
        std::string underlying;
        bool operator==(const CaptureFailed&) const = default;
    };
    struct ScreenRecordingDenied {
        bool operator==(const ScreenRecordingDenied&) const = default;
    };
    using Value = std::variant<Uncapturable, WindowDisappeared, EncodingFailed, CaptureFailed, ScreenRecordingDenied>;

    static CaptureError uncapturable(WindowInfo window) { return CaptureError(Uncapturable{std::move(window)}); }
    static CaptureError windowDisappeared(std::uint32_t id) { return CaptureError(WindowDisappeared{id}); }
    static CaptureError encodingFailed(std::uint32_t id) { return CaptureError(EncodingFailed{id}); }
    static CaptureError captureFailed(std::string underlying) {
        return CaptureError(CaptureFailed{std::move(underlying)});
    }
    static CaptureError screenRecordingDenied() { return CaptureError(ScreenRecordingDenied{}); }

    const Value& value() const { return value_; }
    // Gives null when the error holds another case: as<EncodingFailed>() on windowDisappeared(7)
    // is null. The pointer leads into this object, so it must not outlive it.
    template <class Case>
    const Case* as() const {
        return std::get_if<Case>(&value_);
    }

    bool operator==(const CaptureError&) const = default;

private:
    explicit CaptureError(Value value) : value_(std::move(value)) {}
    Value value_;
};

}  // namespace quorlane
