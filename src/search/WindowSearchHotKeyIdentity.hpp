#pragma once

#include <cstddef>
#include <functional>

#include "input/HotKey.hpp"

namespace quorlane {

struct WindowSearchConfiguration;

// The two search hotkeys; the runtime re-installs its hotkeys only when one of them changes.
struct WindowSearchHotKeyIdentity {
    HotKey text;
    HotKey voice;

    // Read from the validated section.
    explicit WindowSearchHotKeyIdentity(const WindowSearchConfiguration& configuration);

    bool operator==(const WindowSearchHotKeyIdentity&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::WindowSearchHotKeyIdentity> {
    std::size_t operator()(const quorlane::WindowSearchHotKeyIdentity& value) const noexcept;
};
