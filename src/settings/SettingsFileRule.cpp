#include "settings/SettingsFileRule.hpp"

namespace quorlane {

SettingsFileRule::Decision SettingsFileRule::decide(File file, Holds holds, Moment moment) {
    switch (file) {
    case File::empty:
        switch (holds) {
        case Holds::nothing: return {Write::nothing, Say::emptyRunsOnDefaults, Change::settled};
        case Holds::personsText: return {Write::personsTextWithChange, Say::emptiedWrittenBack, Change::settled};
        // Never the defaults: the person's own text goes back as it was, and a change cannot go
        // into text that does not parse, so it stays held.
        case Holds::unparsableText: return {Write::personsText, Say::emptiedTextWrittenBack, Change::waits};
        case Holds::change:
        case Holds::keptChange: return {Write::settingsInForce, Say::emptiedWrittenBack, Change::settled};
        }
        break;
    case File::emptyBeingWritten:
        // The writer's text comes first; the change goes into it once it is there.
        return {Write::nothing, Say::nothing, holds == Holds::nothing ? Change::settled : Change::waits};
    case File::emptyWriterUnknown:
        switch (moment) {
        case Moment::launch:
            // Said by the look that follows, which can tell whether a writer is there.
            if (holds == Holds::nothing) return {Write::nothing, Say::emptyRunsOnDefaults, Change::settled};
            return {Write::nothing, Say::nothing, Change::waits};
        case Moment::look:
            // Nothing is renamed over a file someone may be filling: the settings in force are
            // held in memory, said once.
            if (holds == Holds::nothing) return {};
            return {Write::nothing, Say::emptiedKept, Change::waits};
        case Moment::change:
            // Written under a writer that may be filling it, the file would end as neither text
            // (in place) or lose the writer's (by rename): the change is held, on disk, and goes
            // into the writer's text once it is there, or back into the file once no writer can be.
            return {Write::nothing, Say::changeHeldForWriter, Change::waits};
        }
        break;
    case File::missing:
        switch (holds) {
        case Holds::nothing: return {};
        case Holds::personsText:
        case Holds::unparsableText: return {Write::settingsInForce, Say::removedWrittenAgain, Change::settled};
        case Holds::change: return {Write::settingsInForce, Say::nothing, Change::settled};
        // Deleted between runs: the person started again, and the change goes with the file.
        case Holds::keptChange: return {Write::nothing, Say::nothing, Change::dropped};
        }
        break;
    case File::linkTargetMissing:
        switch (holds) {
        case Holds::nothing: return {};
        // Gone while running: the link is the person's, and what ran goes where it points.
        case Holds::personsText:
        case Holds::unparsableText: return {Write::settingsInForce, Say::removedWrittenAgain, Change::settled};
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

std::string SettingsFileRule::sentence(Say say, const std::filesystem::path& path) {
    const std::string file = "The settings file " + path.string();
    switch (say) {
    case Say::nothing: return "";
    case Say::emptiedWrittenBack:
        return file + " was empty, so Quorlane wrote the settings in force back into it (your text as it last read "
                      "it, with any change made in Quorlane since); to start again from the defaults, delete the "
                      "file while Quorlane is not running.";
    case Say::emptiedTextWrittenBack:
        return file + " was empty, so Quorlane wrote your text back into it exactly as it last read it; that text "
                      "still cannot be read as settings, so Quorlane goes on with the settings in force and keeps "
                      "any change made in Quorlane until you correct the file.";
    case Say::emptiedKept:
        return file + " is empty, and a program Quorlane may not look into may still be writing it, so Quorlane "
                      "keeps the settings in force (on disk, also for its next launch) and writes them back into it "
                      "once no program may be writing it; what that program writes comes first.";
    case Say::changeHeldForWriter:
        return file + " is empty, and a program Quorlane may not look into may still be writing it, so your change "
                      "is kept (on disk, also for Quorlane's next launch) and goes into the file once that program "
                      "is done with it.";
    case Say::emptyRunsOnDefaults:
        return file + " is empty, so Quorlane runs on its default settings and writes them into it with your first "
                      "change; it leaves the file as it is until then.";
    case Say::removedWrittenAgain:
        return file + " was removed while Quorlane ran; it was written again with the settings in force.";
    case Say::targetMissing:
        return "config.json is a link to " + path.string() +
               ", which is missing, so Quorlane runs with the settings it had when it last quit and saves its "
               "change into that file once it is back.";
    case Say::holdsUntilQuit: return "";  // said with the save's problem, which names the owner
    }
    return "";
}

}  // namespace quorlane
