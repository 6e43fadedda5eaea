// What the store does with a settings file that is empty, gone or a link to nothing: a table of
// the file's state and what the program holds against what it writes, says and keeps.
#include <gtest/gtest.h>

#include "settings/SettingsFileRule.hpp"

namespace quorlane {
namespace settings_SettingsFileRuleTests {

using SettingsFileRule::Change;
using SettingsFileRule::Decision;
using SettingsFileRule::File;
using SettingsFileRule::Holds;
using SettingsFileRule::Say;
using SettingsFileRule::Write;
using SettingsFileRule::decide;

using SettingsFileRule::Moment;

struct Row {
    File file;
    Holds holds;
    Decision decision;
};

TEST(SettingsFileRule, TheFilesStateAndWhatIsHeldDecideWhatIsWrittenAndSaid) {
    const Row rows[] = {
        // Emptied (`jq … config.json > config.json`, a full disk): what ran goes back, never the defaults.
        {File::empty, Holds::personsText, {Write::personsTextWithChange, Say::emptiedWrittenBack, Change::settled}},
        {File::empty, Holds::change, {Write::settingsInForce, Say::emptiedWrittenBack, Change::settled}},
        {File::empty, Holds::keptChange, {Write::settingsInForce, Say::emptiedWrittenBack, Change::settled}},
        {File::empty, Holds::nothing, {Write::nothing, Say::emptyRunsOnDefaults, Change::settled}},
        // Emptied while the text last read did not parse: that text goes back byte for byte, and a
        // change, which cannot go into it, stays held.
        {File::empty, Holds::unparsableText, {Write::personsText, Say::emptiedTextWrittenBack, Change::waits}},
        // A writer holds it open: its text comes first, and the change waits for it.
        {File::emptyBeingWritten, Holds::personsText, {Write::nothing, Say::nothing, Change::waits}},
        {File::emptyBeingWritten, Holds::unparsableText, {Write::nothing, Say::nothing, Change::waits}},
        {File::emptyBeingWritten, Holds::keptChange, {Write::nothing, Say::nothing, Change::waits}},
        {File::emptyBeingWritten, Holds::nothing, {Write::nothing, Say::nothing, Change::settled}},
        // Removed while running: written again; removed between runs: the kept change goes with it.
        {File::missing, Holds::personsText, {Write::settingsInForce, Say::removedWrittenAgain, Change::settled}},
        {File::missing, Holds::unparsableText, {Write::settingsInForce, Say::removedWrittenAgain, Change::settled}},
        {File::missing, Holds::change, {Write::settingsInForce, Say::nothing, Change::settled}},
        {File::missing, Holds::keptChange, {Write::nothing, Say::nothing, Change::dropped}},
        {File::missing, Holds::nothing, {Write::nothing, Say::nothing, Change::settled}},
        // A link whose file is missing at launch (not mounted yet): the kept change waits, said.
        {File::linkTargetMissing, Holds::keptChange, {Write::nothing, Say::targetMissing, Change::waits}},
        {File::linkTargetMissing, Holds::personsText, {Write::settingsInForce, Say::removedWrittenAgain, Change::settled}},
        {File::linkTargetMissing, Holds::nothing, {Write::nothing, Say::nothing, Change::settled}},
        // A read-only link: the change runs until quit and is never kept for a launch it cannot reach.
        {File::linkedReadOnly, Holds::change, {Write::nothing, Say::holdsUntilQuit, Change::waitsThisRun}},
        {File::linkedReadOnly, Holds::keptChange, {Write::nothing, Say::holdsUntilQuit, Change::waitsThisRun}},
        {File::linkedReadOnly, Holds::nothing, {Write::nothing, Say::nothing, Change::settled}},
    };
    for (const auto& row : rows)
        for (const Moment moment : {Moment::look, Moment::change}) {
            SCOPED_TRACE(testing::Message() << "file " << static_cast<int>(row.file) << ", holds "
                                            << static_cast<int>(row.holds) << ", moment " << static_cast<int>(moment));
            EXPECT_EQ(decide(row.file, row.holds, moment), row.decision);
        }
}

// `sudo … > config.json` at its prompt: a process of the person's that cannot be looked at may be
// writing the emptied file. Nothing is written under it, not even the person's change or the
// quit: what runs and the change are held (on disk, said) until the writer's text is there or no
// writer can be.
TEST(SettingsFileRule, AWriterThatMayBeThereKeepsTheFileAndThePersonsChangeWaitsForIt) {
    struct UnknownRow {
        Holds holds;
        Moment moment;
        Decision decision;
    };
    const UnknownRow rows[] = {
        {Holds::personsText, Moment::look, {Write::nothing, Say::emptiedKept, Change::waits}},
        {Holds::unparsableText, Moment::look, {Write::nothing, Say::emptiedKept, Change::waits}},
        {Holds::change, Moment::look, {Write::nothing, Say::emptiedKept, Change::waits}},
        {Holds::keptChange, Moment::look, {Write::nothing, Say::emptiedKept, Change::waits}},
        {Holds::nothing, Moment::look, {Write::nothing, Say::nothing, Change::settled}},
        // A launch looks at no process; the look that follows says what it finds.
        {Holds::keptChange, Moment::launch, {Write::nothing, Say::nothing, Change::waits}},
        {Holds::nothing, Moment::launch, {Write::nothing, Say::emptyRunsOnDefaults, Change::settled}},
        {Holds::personsText, Moment::change, {Write::nothing, Say::changeHeldForWriter, Change::waits}},
        {Holds::unparsableText, Moment::change, {Write::nothing, Say::changeHeldForWriter, Change::waits}},
        {Holds::change, Moment::change, {Write::nothing, Say::changeHeldForWriter, Change::waits}},
        {Holds::keptChange, Moment::change, {Write::nothing, Say::changeHeldForWriter, Change::waits}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "holds " << static_cast<int>(row.holds) << ", moment "
                                        << static_cast<int>(row.moment));
        EXPECT_EQ(decide(File::emptyWriterUnknown, row.holds, row.moment), row.decision);
    }
}

TEST(SettingsFileRule, NoStateEverWritesTheDefaultsOverThePersonsTextOrDropsAChangeMadeInThisRun) {
    const File files[] = {File::empty, File::emptyBeingWritten, File::emptyWriterUnknown, File::missing,
                          File::linkTargetMissing, File::linkedReadOnly};
    for (const Moment moment : {Moment::launch, Moment::look, Moment::change})
        for (const Holds holds :
             {Holds::nothing, Holds::personsText, Holds::unparsableText, Holds::change, Holds::keptChange}) {
            SCOPED_TRACE(testing::Message() << "holds " << static_cast<int>(holds) << ", moment "
                                            << static_cast<int>(moment));
            EXPECT_EQ(decide(File::emptyBeingWritten, holds, moment).write, Write::nothing);
            // Nothing, not even the person's change, writes over a file someone may be filling.
            EXPECT_EQ(decide(File::emptyWriterUnknown, holds, moment).write, Write::nothing);
            // Text that does not parse is never swapped for settings, nor a change merged into it.
            const Write back = decide(File::empty, holds, moment).write;
            if (holds == Holds::unparsableText) {
                EXPECT_EQ(back, Write::personsText);
            }
            for (const File file : files)
                if (holds != Holds::keptChange) {
                    EXPECT_NE(decide(file, holds, moment).change, Change::dropped);
                }
        }
}

}  // namespace settings_SettingsFileRuleTests
}  // namespace quorlane
