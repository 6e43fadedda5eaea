#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace quorlane {

// The first reason an engine gave for a failure (a damaged file it removed, for one), kept from
// any thread: a preparation may report from its own thread long after the caller stopped waiting.
class FirstReportedReason {
public:
    // `fallback` is what text() says when no reason was told.
    explicit FirstReportedReason(std::string fallback);

    void note(const std::string& reason);
    std::string text() const;
    std::optional<std::string> known() const;

private:
    const std::string fallback_;
    mutable std::mutex mutex_;
    std::string reason_;
};

}  // namespace quorlane
