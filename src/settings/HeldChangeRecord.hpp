#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/Configuration.hpp"

namespace quorlane {

// A change the settings file could not take when the program quit, kept for the next launch:
// the settings it was made against and the settings with the change. Reading and writing the
// record, and laying it over the file as the person has it at that launch, are pure.
struct HeldChangeRecord {
    Configuration before;  // the settings the change was made against
    Configuration change;  // the settings with the change
    // The person's file as the program last read it, when it had text: what goes back, with the
    // change, into a file found emptied at the next launch.
    std::optional<std::string> personsText;

    // None when the text is not a record.
    static std::optional<HeldChangeRecord> parse(std::string_view text);
    // The record's text; `file` names the settings file it belongs to (for the person who finds it).
    std::string text(const std::filesystem::path& file) const;

    // What the launch does with the record over the file's reading.
    struct Onto {
        Configuration running;              // what runs: the person's file with the change over it
        Configuration toSave;               // the change still to make, against `before`
        std::vector<std::string> dropped;   // values the person changed since, which win
        bool nothingLeft = false;           // the person's file already holds all that is left
    };
    // `reading` is the file as it is now; none when it cannot be read (the change waits as made).
    Onto onto(const std::optional<Configuration>& reading) const;

    bool operator==(const HeldChangeRecord&) const = default;
};

}  // namespace quorlane
