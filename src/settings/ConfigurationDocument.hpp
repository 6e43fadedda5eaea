#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/Configuration.hpp"

namespace quorlane {

// config.json as the person's document: read into the running configuration, and changed by
// the program one value at a time, so that what the person wrote and the program does not
// change stays (unknown keys, values that do not decode, keys they removed, the order of keys).
namespace ConfigurationDocument {

// Why the text cannot be read as a settings document, with the place: "line 4, column 3: a
// trailing comma". None when it can.
std::optional<std::string> problem(std::string_view text);

struct Reading {
    Configuration configuration;        // validated
    std::vector<std::string> fellBack;  // values that did not decode, by path ("snap.gap")
    bool clamped = false;               // validation changed what the text holds
};
// What the text means to the program: each value that does not decode takes its value in
// `running` (the settings in force), never the default. None when the text cannot be read.
std::optional<Reading> read(std::string_view text, const Configuration& running);

// `text` with the program's change from `before` to `after` made in it: the values that differ
// are set, keys `after` no longer has are removed, keys it adds are put in (in sorted place when
// the object's keys are sorted); every other byte stays as the text has it. None when the text
// cannot be read.
std::optional<std::string> withChange(std::string_view text, const Configuration& before, const Configuration& after);

// The text of a new file: every key, sorted, pretty-printed.
std::string fresh(const Configuration& configuration);

}  // namespace ConfigurationDocument

}  // namespace quorlane
