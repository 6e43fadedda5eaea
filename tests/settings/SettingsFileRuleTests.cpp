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
        // A writer holds it open: its text comes first, and the change waits for it.
        {File::emptyBeingWritten, Holds::personsText, {Write::nothing, Say::nothing, Change::waits}},
        {File::emptyBeingWritten, Holds::keptChange, {Write::nothing, Say::nothing, Change::waits}},
        {File::emptyBeingWritten, Holds::nothing, {Write::nothing, Say::nothing, Change::settled}},
        // Removed while running: written again; removed between runs: the kept change goes with it.
        {File::missing, Holds::personsText, {Write::settingsInForce, Say::removedWrittenAgain, Change::settled}},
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
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "file " << static_cast<int>(row.file) << ", holds "
                                        << static_cast<int>(row.holds));
        EXPECT_EQ(decide(row.file, row.holds), row.decision);
    }
}

TEST(SettingsFileRule, NoStateEverWritesWhileAWriterHoldsTheFileOrDropsAChangeMadeInThisRun) {
    for (const Holds holds : {Holds::nothing, Holds::personsText, Holds::change, Holds::keptChange}) {
        EXPECT_EQ(decide(File::emptyBeingWritten, holds).write, Write::nothing);
        for (const File file : {File::empty, File::emptyBeingWritten, File::missing, File::linkTargetMissing,
                                File::linkedReadOnly})
            if (holds != Holds::keptChange) {
                EXPECT_NE(decide(file, holds).change, Change::dropped);
            }
    }
}

}  // namespace settings_SettingsFileRuleTests
}  // namespace quorlane
