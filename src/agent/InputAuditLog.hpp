#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Clock.hpp"

namespace quorlane {

// An account of the synthetic input the agent posts and of the input later seen arriving: per
// posted event whether, when and how late it arrived, out of order or not at all, and which
// observed input was not ours. Each posting gets a stamp ("QRLN" in the high 32 bits, the
// sequence number in the low ones) that an observer reads back from the event. Characters of
// observed events are kept as "<private>": typed text never sits in the log in clear.
// Until an observer attaches (or records an event) delivery is unknown, and the report says so
// instead of counting every posting as dropped.
class InputAuditLog {
public:
    struct Posted {
        std::uint64_t seq = 0;
        MonotonicTime at;
        std::string label;

        bool operator==(const Posted&) const = default;
    };
    struct Observed {
        MonotonicTime at;
        std::string kind;
        std::int64_t keycode = 0;
        std::string chars;  // "<private>" when the event carried characters, else empty
        std::optional<std::uint64_t> seq;

        bool operator==(const Observed&) const = default;
    };

    static constexpr std::uint64_t tag = 0x51524C4EULL;  // "QRLN"
    static constexpr std::int64_t lateAfterMs = 250;

    explicit InputAuditLog(std::shared_ptr<const Clock> clock);

    // A new sequence number's stamp; records the posting with the clock's reading.
    std::int64_t stampValue(std::string label);
    // The sequence number a stamp carries; none for anything without the tag.
    static std::optional<std::uint64_t> decode(std::int64_t userData);
    // An observer that will record what arrives; recording an event attaches one as well.
    void attachObserver();
    bool isObserved() const;
    void recordObserved(Observed observed);
    std::pair<std::vector<Posted>, std::vector<Observed>> snapshot() const;
    // The delivery report, lines joined by line feeds, times in ms from the log's creation.
    std::string report() const;

private:
    const std::shared_ptr<const Clock> clock_;
    const MonotonicTime start_;
    mutable std::mutex mutex_;
    std::vector<Posted> posted_;
    std::vector<Observed> observed_;
    std::uint64_t seqCounter_ = 0;
    bool observerAttached_ = false;
};

}  // namespace quorlane
