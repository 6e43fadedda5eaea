/*
 * Turns a series of looks into one-time transitions: `absentSince_` dates the first look without a
 * tray, and a single look that finds one clears it.
 */
#include "app/shell/TrayHostPresence.hpp"

namespace quorlane {

TrayHostPresence::Change TrayHostPresence::observe(bool available, std::chrono::steady_clock::time_point now) {
    if (available) {
        absentSince_.reset();
        if (!missing_) return Change::none;
        missing_ = false;
        return Change::appeared;
    }
    if (missing_) return Change::none;
    if (!absentSince_) absentSince_ = now;
    if (now - *absentSince_ < grace_) return Change::none;
    missing_ = true;
    return Change::missing;
}

}  // namespace quorlane
