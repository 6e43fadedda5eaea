#pragma once

#include <QApplication>

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "windows/WindowDestructionWatching.hpp"

namespace quorlane::test {

// A destruction watch whose reports the test sends.
struct ScriptedWindowDestruction final : WindowDestructionWatching {
    std::map<std::uint64_t, std::function<void()>> watched;
    void watch(std::uint64_t window, std::function<void()> destroyed) override { watched[window] = std::move(destroyed); }
    void forget(std::uint64_t window) override { watched.erase(window); }
    // Reports the window destroyed, as the watcher's thread would, and runs what that posts.
    void destroy(std::uint64_t window) {
        if (auto found = watched.extract(window)) found.mapped()();
        QApplication::processEvents();
    }
};

}  // namespace quorlane::test
