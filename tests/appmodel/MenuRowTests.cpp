/*
 * Checks the wording, check mark and enabled state of menu rows for speech engines, permissions
 * and describer models. Most tests are tables that pass plain inputs to a row function and compare
 * the whole row it returns. The last test connects the speech rows to the status board and follows
 * a disk read from request to result. Where a state is not known yet, the expected row stays
 * silent about it instead of guessing.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "appmodel/PermissionMenuItem.hpp"
#include "appmodel/SttModelStatusBoard.hpp"
#include "appmodel/SttMenuRoster.hpp"
#include "appmodel/VlmMenuRow.hpp"

namespace quorlane {
namespace appmodel_MenuRowTests {

using Backend = SpeechToTextBackend;

// The expected suffixes are written out here, separators included, so a change of wording or
// spacing in the rows fails the tables below.
const std::string ready = "  \u2014  \u2713 ready";
const std::string notDownloaded = "  \u2014  \u2913 not downloaded";
const std::string racing = "  \u00B7 racing";
const std::string downloadToRace = "  \u00B7 download to race";

TEST(SttMenuRoster, RowTable) {
    struct Row {
        Backend backend;
        bool hyper, sttEnabled;
        Backend selected;
        bool downloaded;
        // A note takes the place of the ready or not downloaded text but leaves the race part
        // alone: parakeet with "busy" in multi-engine mode reads "busy" followed by the racing
        // suffix.
        std::optional<std::string> note;
        // In order: checked, can be chosen, racing, suffix. Racing is set just for a downloaded
        // local engine in multi-engine mode. The two API backends have no files, so their
        // downloaded flag changes nothing and their suffix is empty unless there is a note.
        SttRosterRowState expected;
    };
    const auto W = Backend::whisper, P = Backend::parakeet, L = Backend::localAPI, R = Backend::remoteAPI;
    const std::vector<Row> rows{
        // One engine at a time: the selected row is checked, every row follows dictation's switch.
        {W, false, true, W, true, std::nullopt, {true, true, false, ready}},
        {W, false, true, P, false, std::nullopt, {false, true, false, notDownloaded}},
        {W, false, false, W, false, std::nullopt, {true, false, false, notDownloaded}},
        {W, false, true, W, false, "42%", {true, true, false, "  \u2014  42%"}},
        {L, false, true, L, false, std::nullopt, {true, true, false, ""}},
        {R, false, false, L, true, std::nullopt, {false, false, false, ""}},
        {R, false, true, R, true, "failed", {true, true, false, "  \u2014  failed"}},
        {Backend::appleSpeechAnalyzer, false, true, W, true, std::nullopt, {false, true, false, ready}},
        // Multi-engine: nothing can be chosen; downloaded local engines race and are checked.
        {W, true, true, W, true, std::nullopt, {true, false, true, ready + racing}},
        {W, true, true, W, false, std::nullopt, {false, false, false, notDownloaded + downloadToRace}},
        {P, true, true, W, true, std::nullopt, {true, false, true, ready + racing}},
        {P, true, false, W, false, "downloading 10%",
         {false, false, false, "  \u2014  downloading 10%" + downloadToRace}},
        {P, true, true, W, true, "busy", {true, false, true, "  \u2014  busy" + racing}},
        {L, true, true, L, true, std::nullopt, {false, false, false, ""}},
        {R, true, true, R, false, "failed", {false, false, false, "  \u2014  failed"}},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        EXPECT_EQ(SttMenuRoster::row(r.backend, r.hyper, r.sttEnabled, r.selected, r.downloaded, r.note), r.expected)
            << "row " << i;
    }
    // Not known yet (the launch, before the models folder is read): nothing said of the files.
    EXPECT_EQ(SttMenuRoster::row(P, false, true, P, std::nullopt, std::nullopt), (SttRosterRowState{true, true, false, ""}));
    // In multi-engine mode an unknown download state also keeps the engine out of the race, and
    // the row does not offer a download that may turn out to be needless.
    EXPECT_EQ(SttMenuRoster::row(P, true, true, W, std::nullopt, std::nullopt), (SttRosterRowState{false, false, false, ""}));
    // The separators are exact: two spaces, an em dash, two spaces; two spaces, a middle dot, one space.
    EXPECT_EQ(SttMenuRoster::row(W, true, true, W, true, std::nullopt).statusSuffix,
              "  \xE2\x80\x94  \xE2\x9C\x93 ready  \xC2\xB7 racing");
}

TEST(PermissionMenuItem, StateTable) {
    struct Row {
        bool featureEnabled, granted;
        // The title, then whether the row can be clicked. Of the four combinations, only an
        // enabled feature without its permission gives a clickable row; with the feature off, the
        // title shows a dash whether or not the permission is granted.
        PermissionMenuItemState expected;
    };
    const std::vector<Row> rows{
        {false, false, {"Microphone: \u2014", false}},
        {false, true, {"Microphone: \u2014", false}},
        {true, true, {"Microphone: granted \u2713", false}},
        {true, false, {"\u26A0 Grant Microphone\u2026", true}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(PermissionMenuItem::state("Microphone", r.featureEnabled, r.granted), r.expected) << r.expected.title;
    EXPECT_EQ(PermissionMenuItem::state("Screen Recording", true, false).title, "\u26A0 Grant Screen Recording\u2026");
    // Without a sound server there is nothing to grant: the row says what is missing.
    const PermissionMenuItemState noServer{"\u26A0 No sound server \u2014 dictation needs PulseAudio or PipeWire", false};
    // The last argument says that the sound server is missing. For an enabled feature this
    // outranks the permission, granted or not, and the row cannot be clicked.
    EXPECT_EQ(PermissionMenuItem::microphone(true, true, true), noServer);
    EXPECT_EQ(PermissionMenuItem::microphone(true, false, true), noServer);
    // With the feature off, the missing server is not mentioned and the row is the ordinary one.
    // The next check shows the same for an enabled feature when a server is present.
    EXPECT_EQ(PermissionMenuItem::microphone(false, true, true), PermissionMenuItem::state("Microphone", false, true));
    EXPECT_EQ(PermissionMenuItem::microphone(true, false, false), PermissionMenuItem::state("Microphone", true, false));
}

TEST(VlmMenuRow, RowTable) {
    using A = VlmRowAvailability;
    struct Row {
        bool selected;
        A availability;
        // Whether the model is the describer in use. It has to be true for a row to be enabled,
        // and the model must also be one that runs.
        bool vlmActive;
        // Shown on a row that is selected, available and active, and ignored otherwise: the
        // unselected row with a ready status shows the bare name. Unknown and absent statuses both
        // add nothing.
        std::optional<ModelStatus> status;
        // In order: checked, enabled, title, and the full failure message where the title had to
        // shorten it. The folder error loses its path in the title and keeps it in the last field,
        // while "disk full" fits as it is and leaves that field at its default.
        VlmMenuRowState expected;
    };
    const std::string name = "Qwen3-VL 4B";
    const std::string sep = "  \u2014  ";
    const std::vector<Row> rows{
        {true, A::runs, true, ModelStatus::ready(), {true, true, name + sep + "\u2713 ready"}},
        // Describing without the model, the status is the other describer's: "ready" would be a lie.
        {true, A::runs, false, ModelStatus::ready(), {true, false, name}},
        {true, A::runs, false, ModelStatus::notDownloaded(), {true, false, name}},
        {true, A::runs, true, ModelStatus::downloading(0.43), {true, true, name + sep + "\u21BB downloading 43%"}},
        {true, A::runs, true, ModelStatus::downloading(), {true, true, name + sep + "\u21BB downloading\u2026"}},
        {true, A::runs, true, ModelStatus::failed("disk full"), {true, true, name + sep + "\u26A0 failed (disk full)"}},
        {true, A::runs, true, ModelStatus::failed("cannot create the model folder /home/ada/models/Qwen/Qwen3-VL-4B"),
         {true, true, name + sep + "\u26A0 failed (cannot create the model folder)",
          "cannot create the model folder /home/ada/models/Qwen/Qwen3-VL-4B"}},
        {true, A::runs, true, ModelStatus::unknown(), {true, true, name}},
        {true, A::runs, true, std::nullopt, {true, true, name}},
        {false, A::runs, true, ModelStatus::ready(), {false, true, name}},
        {true, A::comingSoon, true, ModelStatus::ready(), {true, false, name + " \u2014 coming soon"}},
        {false, A::comingSoon, false, std::nullopt, {false, false, name + " \u2014 coming soon"}},
        // A model whose runtime this build lacks never shows the describer's status as its own.
        {true, A::notInThisBuild, true, ModelStatus::ready(), {true, false, name + " \u2014 not in this build"}},
        {true, A::notInThisBuild, false, ModelStatus::ready(), {true, false, name + " \u2014 not in this build"}},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        EXPECT_EQ(VlmMenuRow::row(name, r.selected, r.availability, r.vlmActive, r.status), r.expected) << "row " << i;
    }
}

// At launch the tray's rows say nothing of an on-device engine's files until the models folder has
// been read (no "not downloaded" for a moment before "ready"), then what the reading found.
TEST(SttMenuRoster, SaysNothingOfTheFilesUntilTheyAreKnown) {
    SttModelStatusBoard board;
    // Reads the board through a reference on every call, so the same lambda gives the rows before
    // and after the disk read.
    const auto suffixes = [&board] {
        std::map<Backend, ModelStatus> statuses;
        // An unknown status is left out of the map, so the row function sees a missing entry and
        // not a status to describe.
        for (const Backend backend : inProcessSpeechBackends)
            if (const auto shown = board.shown(backend); shown != ModelStatus::unknown()) statuses.emplace(backend, shown);
        std::map<Backend, std::string> out;
        // The local API has no files to find and serves as the control: its suffix stays empty
        // both times.
        for (const Backend backend : {Backend::parakeet, Backend::whisper, Backend::localAPI})
            out[backend] = SttMenuRoster::row(backend, false, true, Backend::parakeet,
                                              SttMenuRoster::downloadedState(backend, statuses, board.downloaded()),
                                              std::nullopt)
                               .statusSuffix;
        return out;
    };
    // Asking for a read yields a ticket, which must be handed back with what the read found. The
    // check below keeps the test from dereferencing an empty one.
    const auto ticket = board.reduce(SttModelStatusBoard::Event::readRequested()).readDisk;
    ASSERT_TRUE(ticket);
    EXPECT_EQ(suffixes(), (std::map<Backend, std::string>{{Backend::parakeet, ""}, {Backend::whisper, ""}, {Backend::localAPI, ""}}));
    // The read reports parakeet alone. Now that the folder is known, whisper's absence from the
    // set means not downloaded, where before it meant nothing.
    board.reduce(SttModelStatusBoard::Event::diskRead(*ticket, {Backend::parakeet}));
    EXPECT_EQ(suffixes(),
              (std::map<Backend, std::string>{{Backend::parakeet, ready}, {Backend::whisper, notDownloaded}, {Backend::localAPI, ""}}));
}

}  // namespace
using namespace appmodel_MenuRowTests;
}  // namespace quorlane
