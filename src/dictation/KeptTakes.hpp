#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "dictation/InjectStrategy.hpp"

namespace quorlane {

// The takes the program told the person it kept for them and has not delivered yet, oldest first.
// One rule: a take is kept exactly while it is on the list; delivered or let go, it is off it.
// Paste Previous Dictation hands them back oldest first, and the quit notice names what is left.
// A plain value, used from one thread.
class KeptTakes {
public:
    struct Take {
        std::uint64_t id = 0;
        std::string text;  // as it was sent for insertion
        InjectStrategy injectStrategy = InjectStrategy::pasteAndRestore;

        bool operator==(const Take&) const = default;
    };

    // Puts the take at the end of the list; answers its id. A blank text is not kept (none).
    std::optional<std::uint64_t> keep(std::string text, InjectStrategy injectStrategy);
    // Takes the oldest off the list to be handed back; none when nothing is kept. It is kept
    // again with putBack() when the handing back fails.
    std::optional<Take> takeOldest();
    // A take handed back that did not arrive goes back where it was: first.
    void putBack(Take take);
    // Delivered or let go: off the list. False when it was not on it.
    bool release(std::uint64_t id);

    bool empty() const { return takes_.empty(); }
    std::size_t size() const { return takes_.size(); }
    const std::deque<Take>& takes() const { return takes_; }
    std::vector<std::string> texts() const;

private:
    std::deque<Take> takes_;
    std::uint64_t lastId_ = 0;
};

}  // namespace quorlane
