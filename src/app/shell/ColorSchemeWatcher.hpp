#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace quorlane {

// Follows the desktop's light or dark preference where the desktop says it: the XDG desktop
// portal's "org.freedesktop.appearance" "color-scheme" setting on the session bus, read at start
// and again whenever the portal signals a change. Main thread.
class ColorSchemeWatcher {
public:
    // Dark true, light false, none: no preference or no portal.
    using Handler = std::function<void(std::optional<bool> dark)>;

    // The portal's value: 1 prefers dark, 2 prefers light, anything else says nothing.
    static std::optional<bool> prefersDark(std::uint32_t colorScheme);

    explicit ColorSchemeWatcher(Handler handler);
    ~ColorSchemeWatcher();
    ColorSchemeWatcher(const ColorSchemeWatcher&) = delete;
    ColorSchemeWatcher& operator=(const ColorSchemeWatcher&) = delete;

    // Asks once (without waiting for the answer) and listens for changes.
    void start();

private:
    class Listener;

    Handler handler_;
    std::unique_ptr<Listener> listener_;
};

}  // namespace quorlane
