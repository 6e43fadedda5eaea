#pragma once

#include <chrono>
#include <optional>

namespace quorlane {

// Whether the desktop has a tray for the status icon, told from periodic looks. A panel that
// starts after the application (a login race) or restarts is not a missing tray: only an absence
// that lasts the grace period counts. Pure; the caller looks and acts.
class TrayHostPresence {
public:
    enum class Change { none, missing, appeared };

    explicit TrayHostPresence(std::chrono::milliseconds grace) : grace_(grace) {}

    // One look at the desktop; says when the tray has just gone missing (after the grace) or has
    // appeared again after it was missing.
    Change observe(bool available, std::chrono::steady_clock::time_point now);
    bool missing() const { return missing_; }

private:
    std::chrono::milliseconds grace_;
    std::optional<std::chrono::steady_clock::time_point> absentSince_;
    bool missing_ = false;
};

}  // namespace quorlane
