// The record of a change kept at quit: read back as written, and laid over the file as the person
// has it at the next launch (their newer values win and are named).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "settings/HeldChangeRecord.hpp"

namespace quorlane {
namespace settings_HeldChangeRecordTests {

Configuration with(int gap, bool move, bool resize) {
    Configuration c = Configuration::defaultValue();
    c.snap.gap = gap;
    c.moveEnabled = move;
    c.resizeEnabled = resize;
    return c.validated();
}

TEST(HeldChangeRecord, ReadsBackWhatItWroteAndRefusesWhatIsNotARecord) {
    const HeldChangeRecord record{with(7, true, true), with(30, false, true), "{\"_mine\": 1}\n"};
    EXPECT_EQ(HeldChangeRecord::parse(record.text("/home/p/.config/quorlane/config.json")), record);
    for (const char* text : {"", "{", "[]", R"({"before": {}})", R"({"change": {}})", R"({"before": 1, "change": {}})"})
        EXPECT_FALSE(HeldChangeRecord::parse(text)) << text;
}

TEST(HeldChangeRecord, LaidOverTheFileTheUntouchedValuesTakeTheChangeAndThePersonsWin) {
    // Made against gap 7, move on: the change sets gap 30 and move off.
    const HeldChangeRecord record{with(7, true, true), with(30, false, true), std::nullopt};
    struct Row {
        const char* what;
        std::optional<Configuration> file;
        Configuration running;
        std::vector<std::string> dropped;
        bool nothingLeft;
    };
    const Row rows[] = {
        {"the file as the change left it", with(7, true, true), with(30, false, true), {}, false},
        {"an edit of another key", with(7, true, false), with(30, false, false), {}, false},
        {"the person set the gap", with(12, true, true), with(12, false, true), {"snap.gap"}, false},
        {"the file already holds it", with(30, false, true), with(30, false, true), {}, false},
        {"a file that cannot be read", std::nullopt, with(30, false, true), {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto onto = record.onto(row.file);
        EXPECT_EQ(onto.running, row.running);
        auto dropped = onto.dropped;
        auto expected = row.dropped;
        std::sort(dropped.begin(), dropped.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dropped, expected);
        EXPECT_EQ(onto.nothingLeft, row.nothingLeft);
    }
    // All the change set, the person set otherwise since: nothing of it is left to save.
    const HeldChangeRecord gapOnly{with(7, true, true), with(30, true, true), std::nullopt};
    const auto onto = gapOnly.onto(with(12, true, true));
    EXPECT_TRUE(onto.nothingLeft);
    EXPECT_EQ(onto.running, with(12, true, true));
    EXPECT_EQ(onto.dropped, std::vector<std::string>{"snap.gap"});
}

}  // namespace settings_HeldChangeRecordTests
}  // namespace quorlane
