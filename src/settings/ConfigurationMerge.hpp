#pragma once

#include <string>
#include <vector>

#include "settings/Configuration.hpp"

namespace quorlane {

// A change the program made against one configuration, laid over another that the person has
// changed since (the file as it is now): the values the change sets that the person left alone
// take the change; the rest keep the person's values. Values compare as their JSON (a list as a
// whole); keys are named by their path ("snap.gap"), never with their values.
namespace ConfigurationMerge {

// Who keeps a value both sides changed to different values.
enum class Conflicts {
    theirsWin,  // the change is older than the person's edit (it was held while they edited)
    oursWin,    // the change was made after (a change from the tray while the file was emptied)
};

struct Result {
    Configuration configuration;        // validated
    std::vector<std::string> dropped;   // values of the change the person's values won over
    // `ours` with the dropped values back at `base`: the change still to make in the person's
    // text (against `base`), also where their value already equals it (a key they removed).
    Configuration kept;
};

// `ours` is the program's change from `base`; `theirs` is what the person has now.
Result rebased(const Configuration& base, const Configuration& ours, const Configuration& theirs, Conflicts conflicts);

// "snap.gap", "snap.gap and moveEnabled", "a, b and c".
std::string namedList(const std::vector<std::string>& keys);

}  // namespace ConfigurationMerge

}  // namespace quorlane
