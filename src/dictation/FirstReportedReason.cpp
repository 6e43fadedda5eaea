/*
 * Keeps the first non-empty reason under a mutex; later ones are ignored. An empty report leaves
 * the place open, and known() lets a caller tell a real reason from the fallback.
 */
#include "dictation/FirstReportedReason.hpp"

#include <utility>

namespace quorlane {

FirstReportedReason::FirstReportedReason(std::string fallback) : fallback_(std::move(fallback)) {}

void FirstReportedReason::note(const std::string& reason) {
    std::lock_guard lock(mutex_);
    if (reason_.empty()) reason_ = reason;
}

std::string FirstReportedReason::text() const {
    std::lock_guard lock(mutex_);
    return reason_.empty() ? fallback_ : reason_;
}

std::optional<std::string> FirstReportedReason::known() const {
    std::lock_guard lock(mutex_);
    return reason_.empty() ? std::nullopt : std::optional(reason_);
}

}  // namespace quorlane
