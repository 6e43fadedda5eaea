#pragma once

#include <cstddef>
#include <functional>

namespace quorlane {

struct WindowSearchConfiguration;

// What the window capturer is built from: the scale of the screenshots.
struct WindowSearchCaptureIdentity {
    double scale = 0;

    // Read from the validated section.
    explicit WindowSearchCaptureIdentity(const WindowSearchConfiguration& configuration);

    bool operator==(const WindowSearchCaptureIdentity&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::WindowSearchCaptureIdentity> {
    std::size_t operator()(const quorlane::WindowSearchCaptureIdentity& value) const noexcept;
};
