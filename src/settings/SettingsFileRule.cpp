#include "settings/SettingsFileRule.hpp"

namespace quorlane {

SettingsFileRule::Decision SettingsFileRule::decide(File file, Holds holds) {
    switch (file) {
    case File::empty:
        switch (holds) {
        case Holds::nothing: return {Write::nothing, Say::emptyRunsOnDefaults, Change::settled};
        case Holds::personsText: return {Write::personsTextWithChange, Say::emptiedWrittenBack, Change::settled};
        case Holds::change:
        case Holds::keptChange: return {Write::settingsInForce, Say::emptiedWrittenBack, Change::settled};
        }
        break;
    case File::emptyBeingWritten:
        // The writer's text comes first; the change goes into it once it is there.
        return {Write::nothing, Say::nothing, holds == Holds::nothing ? Change::settled : Change::waits};
    case File::missing:
        switch (holds) {
        case Holds::nothing: return {};
        case Holds::personsText: return {Write::settingsInForce, Say::removedWrittenAgain, Change::settled};
        case Holds::change: return {Write::settingsInForce, Say::nothing, Change::settled};
        // Deleted between runs: the person started again, and the change goes with the file.
        case Holds::keptChange: return {Write::nothing, Say::nothing, Change::dropped};
        }
        break;
    case File::linkTargetMissing:
        switch (holds) {
        case Holds::nothing: return {};
        // Gone while running: the link is the person's, and what ran goes where it points.
        case Holds::personsText: return {Write::settingsInForce, Say::removedWrittenAgain, Change::settled};
        case Holds::change: return {Write::settingsInForce, Say::nothing, Change::settled};
        // Missing at launch (not mounted yet, being cloned again): the change waits for the file.
        case Holds::keptChange: return {Write::nothing, Say::targetMissing, Change::waits};
        }
        break;
    case File::linkedReadOnly:
        if (holds == Holds::nothing) return {};
        return {Write::nothing, Say::holdsUntilQuit, Change::waitsThisRun};
    }
    return {};
}

}  // namespace quorlane
