#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "dictation/SpokenWindow.hpp"

namespace quorlane {

// Where each take was spoken, kept from its press until its delivery asks, so that a take waiting
// its turn is checked against its own window and not that of a press made since. Takes are
// named by their press marks, which grow with each press. Any thread.
class TakeSources {
public:
    struct Source {
        std::optional<std::int32_t> process;
        SpokenWindow spoken;

        bool operator==(const Source&) const = default;
    };

    // Presses whose takes never reach a delivery (released before the start, nothing heard) are
    // forgotten once this many newer ones are kept.
    static constexpr std::size_t kept = 16;

    void record(std::uint64_t take, Source source);
    // The take's source, forgotten here; none when it was never recorded or already claimed.
    std::optional<Source> claim(std::uint64_t take);
    // Whether a press came after the take's.
    bool pressedSince(std::uint64_t take) const;

private:
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Source> sources_;
    std::uint64_t newest_ = 0;
};

}  // namespace quorlane
