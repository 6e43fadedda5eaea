#pragma once

#include <cstddef>
#include <functional>

namespace quorlane {

struct WindowSearchConfiguration;

// Whether the tab enumerator is built at all.
struct WindowSearchTabIdentity {
    bool enabled = false;  // indexTabs

    // Read from the validated section.
    explicit WindowSearchTabIdentity(const WindowSearchConfiguration& configuration);

    bool operator==(const WindowSearchTabIdentity&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::WindowSearchTabIdentity> {
    std::size_t operator()(const quorlane::WindowSearchTabIdentity& value) const noexcept;
};
