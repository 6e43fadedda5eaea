#pragma once

#include <filesystem>
#include <string>

namespace quorlane {

// What the store does when config.json holds nothing it can take in or write right now: it is
// empty, gone, a link to a file that is missing, or a read-only link. Pure: the store reads the
// file's state and performs the decision. The person's settings are never replaced by the
// defaults on a guess: an emptied file gets the settings in force back (or the person's own text,
// byte for byte, when that did not parse), a file someone is still writing is theirs until they
// are done, and a file some process may be writing (one that cannot be looked at) is left as it is:
// a change the person makes meanwhile is held with the rest until the writer's text is there, or
// no writer can be.
namespace SettingsFileRule {

enum class File {
    empty,               // empty, and no process holds it open for writing
    emptyBeingWritten,   // empty while a process holds it open for writing (`cmd > config.json`)
    emptyWriterUnknown,  // empty, and a writer may be there: a process of the person's that cannot
                         // be looked at (`sudo … > config.json` at its prompt), or not looked yet
    missing,             // nothing at config.json
    linkTargetMissing,   // config.json is a link whose target is missing (a volume not mounted yet)
    linkedReadOnly,      // a link to a file this user cannot write (a managed, root-owned store)
};

enum class Holds {
    nothing,         // no text of the person's and no change (a launch that found the file so)
    personsText,     // the person's text as last read, and maybe a change made since
    unparsableText,  // the person's text as last read, which does not parse, and maybe a change
    change,          // a change made in this run, and no text of the person's
    keptChange,      // at launch: a change kept from the last run
};

// What asks: what was found on its own may only keep, while a change the person makes (or the
// quit) may write.
enum class Moment {
    launch,  // the launch, which looks at no process: a look follows at once, off the GUI thread
    look,    // the file watch, or its repeated look at an emptied file
    change,  // a save of a change the person made, or the quit
};

enum class Write {
    nothing,
    personsTextWithChange,  // the text last read, with the change made since
    personsText,            // the text last read, byte for byte (it does not parse: no change goes in)
    settingsInForce,        // the whole settings in force, as a new file
};

enum class Say {
    nothing,
    emptiedWrittenBack,      // the file was empty; what was written back
    emptiedTextWrittenBack,  // the file was empty; the person's text, which does not parse, went back
    emptiedKept,             // the file is empty and may be being written: the settings in force are held
    changeHeldForWriter,     // the same, and the person's change is held with them
    emptyRunsOnDefaults,     // empty at launch with nothing to put back: defaults run, the file stays
    removedWrittenAgain,     // removed while running; written again
    targetMissing,           // the link's file is missing; the change waits for it
    holdsUntilQuit,          // a read-only link: changes made in Quorlane hold until it quits
};

enum class Change {
    settled,        // nothing waits after this (written, or nothing to write)
    waits,          // held (a change held before stays so), kept at quit, saved when the file can take it
    waitsThisRun,   // held while running, not kept at quit (it could never be saved)
    dropped,        // a kept change whose file the person deleted: it goes with the file
};

struct Decision {
    Write write = Write::nothing;
    Say say = Say::nothing;
    Change change = Change::settled;
    bool operator==(const Decision&) const = default;
};

Decision decide(File file, Holds holds, Moment moment);

// The one sentence the person reads about a decision, naming the file; empty for none.
std::string sentence(Say say, const std::filesystem::path& file);

}  // namespace SettingsFileRule

}  // namespace quorlane
