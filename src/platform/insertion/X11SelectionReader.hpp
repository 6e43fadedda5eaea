#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorlane {

// Reads every format of an X selection (CLIPBOARD, PRIMARY) over a connection of its own, so a
// slow or frozen owner holds up only the calling thread and only until the deadline. Formats are
// named as Qt names them (the text targets become "text/plain" in UTF-8, other targets keep their
// atom name); the selection protocol's own targets and server-side pixmaps are not read. Any
// thread; one read per call.
class X11SelectionReader {
public:
    struct Contents {
        std::map<std::string, std::vector<std::uint8_t>> formats;
        // Formats the owner advertised but did not hand over before the deadline (or refused).
        std::vector<std::string> missing;
        bool hasOwner = false;
        // False when the owner did not even say which formats it holds in time.
        bool answered = false;
    };

    explicit X11SelectionReader(std::string displayName = {}) : displayName_(std::move(displayName)) {}

    // An owner that has not said which formats it holds by `firstAnswer` counts as not answering.
    Contents read(const std::string& selection, std::chrono::steady_clock::time_point deadline,
                  std::optional<std::chrono::steady_clock::time_point> firstAnswer = std::nullopt) const;

private:
    std::string displayName_;
};

}  // namespace quorlane
