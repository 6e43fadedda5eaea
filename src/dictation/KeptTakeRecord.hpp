#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dictation/InjectStrategy.hpp"

namespace quorlane {

// One take kept for Paste Previous Dictation, as it lies on disk until it is delivered or let go,
// so that a kill, a crash or a lost display does not lose it. One file per take: a record that
// is cut short or spoiled costs that take alone. Reading, writing and naming are pure.
struct KeptTakeRecord {
    std::string words;  // as it was sent for insertion
    InjectStrategy injectStrategy = InjectStrategy::pasteAndRestore;
    std::int64_t keptAtMilliseconds = 0;  // since the epoch: the launch gives takes back oldest first

    // None when the text is not a whole record (cut short, spoiled, or with no words).
    static std::optional<KeptTakeRecord> parse(std::string_view text);
    std::string text() const;

    // The file of take `take` of run `run`, for the configuration whose folder digests to
    // `configurationKey`: another configuration's instance never reads it, and no two runs share
    // a name.
    static std::string fileName(std::string_view configurationKey, std::string_view run, std::uint64_t take);
    // Whether `name` is a record of the configuration (not a temporary file, nor one set aside).
    static bool isRecordOf(std::string_view name, std::string_view configurationKey);

    bool operator==(const KeptTakeRecord&) const = default;
};

}  // namespace quorlane
