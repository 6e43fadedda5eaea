/*
 * Tests the board that combines engine reports with readings of the disk into one status per
 * speech engine. Events go through reduce, which says whether a shown row changed and may hand out
 * a ticket for a new disk reading; the answer must carry that ticket so that late readings can be
 * recognised. The first test replays whole stories and checks the final row and the number of
 * readings asked for. The others look at the single inputs of a row and at the status line for the
 * selected engine.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "appmodel/SttModelStatusBoard.hpp"

namespace quorlane {
namespace appmodel_SttModelStatusBoardTests {

using B = SpeechToTextBackend;
using S = ModelStatus;
using Event = SttModelStatusBoard::Event;

// One step of a story: an event, and, for a disk reading, the ticket of the request it answers
// (counted from 1 in the order the story's requests were made).
struct Step {
    Event event;
    int answers = 0;  // diskRead: the n-th ticket handed out
};

// These four helpers keep the stories short enough to read as a sequence of events.
Step report(B backend, S status) { return {Event::reported(backend, std::move(status))}; }
Step request() { return {Event::readRequested()}; }
// The ticket is left at 0 because a story cannot know it in advance; the loop below replaces it
// with the one that answers selects.
Step reading(int answers, std::set<B> onDisk, std::map<B, S> problems = {}) {
    return {Event::diskRead(0, std::move(onDisk), std::move(problems)), answers};
}
Step deleted(B backend) { return {Event::filesRemoved(backend)}; }

// The failures have different texts, so comparing statuses also shows which failure a row has
// kept.
const S cut = S::failed("the connection was cut — try again");
const S removed = S::failed("the Nemotron model file was damaged and has been removed; download it again");
const S missingOnHub = S::failed("the model file was not found on the Hub");

// Each story runs on a board of its own. The recurring rule is that a failure outlives the vaguer
// reports that follow it, such as unknown or not downloaded, until new progress, a successful load
// or a deletion replaces it.
TEST(SttModelStatusBoard, StoriesTable) {
    struct Row {
        const char* story;
        std::vector<Step> steps;
        S shown;          // Parakeet's row at the end, unless said otherwise
        int readsAsked;   // tickets the effects asked for (requests not counted)
        // Comes last with a default, so that only a story about another engine has to name one.
        B backend = B::parakeet;
    };
    const auto P = B::parakeet;
    // A reading is asked for when a download ends in ready or in not downloaded, at each failure
    // and at each deletion. The delete story therefore counts two: one for the damaged file and
    // one for the deletion. A model that merely loads from disk asks for none. Reports with a
    // final true come from the pane; when they share a transfer with a take, progress only moves
    // forward, so 0.43 followed by the pane's 0.27 stays at 0.43, and the pane's cancel does not
    // end it.
    const std::vector<Row> rows{
        {"a take downloads its model: progress, then ready, and the disk is read once at its end",
         {request(), reading(1, {}), report(P, S::downloading(0.0)), report(P, S::downloading(0.5)),
          report(P, S::unknown()), report(P, S::ready()), reading(2, {P})},
         S::ready(), 1},
        {"while the take loads what it fetched, the row is not sent back to not downloaded",
         {request(), reading(1, {}), report(P, S::downloading(0.9)), report(P, S::unknown())}, S::ready(), 0},
        {"a reading asked for before the engine loaded its files does not take them away",
         {request(), report(P, S::downloading(0.2)), report(P, S::unknown()), report(P, S::ready()), reading(1, {})},
         S::ready(), 1},
        {"a take's failure stays through what the runtime says after unloading",
         {request(), reading(1, {}), report(P, S::downloading(0.1)), report(P, cut), report(P, S::notDownloaded()),
          report(P, S::unknown()), reading(2, {})},
         cut, 1},
        {"the next attempt replaces the failure with its progress",
         {report(P, S::downloading(0.1)), report(P, cut), report(P, S::notDownloaded()),
          report(P, S::downloading(0.3))},
         S::downloading(0.3), 1},
        {"a failure without a byte fetched (the Hub has no such file) is a new failure",
         {report(P, cut), report(P, missingOnHub)}, missingOnHub, 2},
        {"a load that succeeds after a failure clears it",
         {report(P, cut), report(P, S::ready())}, S::ready(), 1},
        {"the start-up load removed a damaged file: the failure stands and the reading removes the file",
         {request(), reading(1, {P}), report(P, removed), reading(2, {})}, removed, 1},
        {"...and once a later failure clears nothing, no ready row comes back without the file",
         {request(), reading(1, {P}), report(P, removed), reading(2, {}), report(P, S::unknown()),
          report(P, missingOnHub),
          reading(3, {})},
         missingOnHub, 2},
        {"a Models-pane download shows its progress, a cancel goes back to the disk",
         {request(), reading(1, {}), report(P, S::downloading()), report(P, S::downloading(0.25)),
          report(P, S::notDownloaded()), reading(2, {})},
         S::notDownloaded(), 1},
        {"a Models-pane download that ends well",
         {request(), reading(1, {}), report(P, S::downloading()), report(P, S::downloading(1.0)),
          report(P, S::unknown()),
          report(P, S::ready()), reading(2, {P})},
         S::ready(), 1},
        {"a model that only loads from disk never reads as downloading and asks for no reading",
         {request(), reading(1, {P}), report(P, S::unknown()), report(P, S::ready()), report(P, S::unknown())},
         S::ready(), 0},
        {"the runtime's not downloaded is not a reading of the disk",
         {request(), reading(1, {P}), report(P, S::notDownloaded())}, S::ready(), 0},
        {"a reading older than one already applied is dropped",
         {request(), request(), reading(2, {P}), reading(1, {})}, S::ready(), 0},
        {"a model deleted meanwhile reads as not downloaded",
         {request(), reading(1, {P}), request(), reading(2, {})}, S::notDownloaded(), 0},
        {"after the last byte the model loads: it says so, not ready, until the load ends",
         {request(), reading(1, {}), report(P, S::downloading(1.0)), report(P, S::loading())}, S::loading(), 0},
        {"...and the load's end says ready", {report(P, S::downloading(1.0)), report(P, S::loading()), report(P, S::ready())},
         S::ready(), 1},
        {"before any take, what the disk shows in the way of the model is shown as the pane shows it",
         {request(), reading(1, {}, {{P, S::failed("the Parakeet model file is incomplete")}})},
         S::failed("the Parakeet model file is incomplete"), 0},
        {"the pane's Delete takes the failure of the deleted files with them",
         {request(), reading(1, {P}), report(P, removed), deleted(P), reading(2, {})}, S::notDownloaded(), 2},
        {"a take and the pane reporting one transfer at their own pace never send the row back",
         {report(P, S::downloading(0.43)), {Event::reported(P, S::downloading(0.27), true)}, report(P, S::downloading())},
         S::downloading(0.43), 0},
        {"the pane's Cancel of a transfer a take shares leaves the take's progress",
         {report(P, S::downloading(0.3)), {Event::reported(P, S::downloading(0.35), true)},
          {Event::reported(P, S::notDownloaded(), true)}},
         S::downloading(0.35), 0},
        {"...but a new attempt after the last one ended starts from its own start",
         {report(P, S::downloading(0.43)), report(P, cut), report(P, S::downloading(0.1))}, S::downloading(0.1), 1},
        {"files on disk whose bytes a recheck proves read as checking, never ready",
         {request(), reading(1, {P}, {{P, S::checking()}})}, S::checking(), 0},
        {"...and the reading after a proof that matched says ready",
         {request(), reading(1, {P}, {{P, S::checking()}}), request(), reading(2, {P})}, S::ready(), 0},
        {"...one that found the bytes not the Hub's says why",
         {request(), reading(1, {P}, {{P, S::checking()}}), request(), reading(2, {}, {{P, removed}})}, removed, 0},
        {"...a take's load proves them too: its ready ends the checking",
         {request(), reading(1, {P}, {{P, S::checking()}}), report(P, S::loading()), report(P, S::ready())},
         S::ready(), 0},
        {"...but a reading asked for before that load does not bring the checking back",
         {request(), report(P, S::loading()), report(P, S::ready()), reading(1, {P}, {{P, S::checking()}})},
         S::ready(), 0},
        {"nothing known yet", {}, S::unknown(), 0},
        {"an endpoint's failure shows, and its ready is no file on disk",
         {report(B::remoteAPI, S::failed("unreachable")), report(B::remoteAPI, S::ready())}, S::unknown(), 1,
         B::remoteAPI},
    };
    for (const Row& row : rows) {
        SttModelStatusBoard board;
        // Holds tickets from explicit requests and from the board's own effects in one sequence.
        // In the first story the request yields the first ticket and the final ready yields the
        // second, which reading(2, ...) answers.
        std::vector<std::uint64_t> tickets;
        int asked = 0;
        for (const Step& step : row.steps) {
            Event event = step.event;
            if (event.kind == Event::Kind::diskRead)
                event.reading = tickets.at(static_cast<std::size_t>(step.answers - 1));
            const auto effects = board.reduce(event);
            if (effects.readDisk) {
                tickets.push_back(*effects.readDisk);
                // Tickets that the story asked for itself are stored but not counted, so asked
                // measures only what the board decided to read.
                if (event.kind != Event::Kind::readRequested) ++asked;
            }
        }
        EXPECT_EQ(board.shown(row.backend), row.shown) << row.story;
        EXPECT_EQ(asked, row.readsAsked) << row.story;
    }
}

// Follows one board step by step and checks the changed flag, which tells whether a row has to be
// drawn again.
TEST(SttModelStatusBoard, RowInputsAndChanges) {
    SttModelStatusBoard board;
    const auto ticket = board.reduce(Event::readRequested()).readDisk;
    ASSERT_TRUE(ticket);
    // The ticket handed out above is passed back, so the reading is accepted.
    EXPECT_TRUE(board.reduce(Event::diskRead(*ticket, {B::appleSpeechAnalyzer, B::whisper})).changed);
    EXPECT_EQ(board.downloaded(), (std::set<B>{B::appleSpeechAnalyzer, B::whisper}));
    // Being on disk is not an activity; this value comes from reports and stays empty for an
    // engine that has reported nothing.
    EXPECT_FALSE(board.activity(B::whisper));

    // Each shown change renders; the same status again does not.
    EXPECT_TRUE(board.reduce(Event::reported(B::parakeet, S::downloading(0.1))).changed);
    EXPECT_FALSE(board.reduce(Event::reported(B::parakeet, S::downloading(0.1))).changed);
    EXPECT_TRUE(board.reduce(Event::reported(B::parakeet, S::downloading(0.2))).changed);
    EXPECT_EQ(board.activity(B::parakeet), S::downloading(0.2));
    // A transfer in progress does not count as a file on disk.
    EXPECT_FALSE(board.onDisk(B::parakeet));
    EXPECT_TRUE(board.reduce(Event::reported(B::parakeet, cut)).changed);
    // The row keeps showing the failure, so nothing needs drawing, although the report itself is
    // still recorded.
    EXPECT_FALSE(board.reduce(Event::reported(B::parakeet, S::notDownloaded())).changed);
    // The support report gets what was last reported, not what the row keeps.
    EXPECT_EQ(board.reports(), (std::map<B, S>{{B::parakeet, S::notDownloaded()}}));
    // whisper is on disk, so an unknown from the runtime leaves its row as it was.
    EXPECT_FALSE(board.reduce(Event::reported(B::whisper, S::unknown())).changed);
}

// Checks the single line that stands for dictation as a whole. featureStatus takes the runtime's
// own summary, the selected engine and whether several engines race, and corrects the summary with
// what the board knows of the selected engine.
TEST(SttModelStatusBoard, TheDictationModelLineShowsTheSelectedEnginesDownloadOrFailure) {
    SttModelStatusBoard board;
    // The board starts with one engine on disk, one failed and one downloading, so the table can
    // select each kind in turn.
    board.reduce(Event::diskRead(1, {B::appleSpeechAnalyzer, B::nemotron}));
    board.reduce(Event::reported(B::parakeet, cut));
    board.reduce(Event::reported(B::whisper, S::downloading(0.5)));
    struct Row {
        S reported;
        B selected;
        bool hyper;
        S expected;
    };
    // With a single engine, its failure or progress replaces the summary: not downloaded becomes
    // the cut connection for parakeet, and unknown becomes 0.5 for whisper. In racing mode the
    // summary passes through unchanged, even for parakeet with its failure.
    const std::vector<Row> rows{
        {S::notDownloaded(), B::parakeet, false, cut},
        {S::unknown(), B::whisper, false, S::downloading(0.5)},
        {S::ready(), B::nemotron, false, S::ready()},
        // The runtime's list of downloaded engines is behind the disk: the disk wins.
        {S::notDownloaded(), B::nemotron, false, S::unknown()},
        {S::ready(), B::parakeet, true, S::ready()},
        {S::unknown(), B::remoteAPI, false, S::unknown()},
        // Several engines race: the runtime's summary speaks for all of them.
        {S::notDownloaded(), B::parakeet, true, S::notDownloaded()},
    };
    for (const Row& row : rows)
        EXPECT_EQ(board.featureStatus(row.reported, row.selected, row.hyper), row.expected)
            << enumName(row.selected) << (row.hyper ? " racing" : "");

    // Files under a proof: checking, even over an older ready, until a reading says otherwise.
    SttModelStatusBoard proving;
    // The engine is listed both as on disk and as having a problem, which is how files under a
    // proof are described.
    proving.reduce(Event::diskRead(1, {B::nemotron}, {{B::nemotron, S::checking()}}));
    for (const S& reported : {S::ready(), S::unknown(), S::notDownloaded(), S::checking()})
        EXPECT_EQ(proving.featureStatus(reported, B::nemotron, false), S::checking()) << reported.menuLabel();
    // Loading is the one reported status here that is not covered by checking.
    EXPECT_EQ(proving.featureStatus(S::loading(), B::nemotron, false), S::loading());
    // A running proof does not remove the engine from the downloaded set.
    EXPECT_EQ(proving.downloaded(), std::set<B>{B::nemotron}) << "what the person has is kept";
    // A newer reading without the problem entry is what ends the checking.
    proving.reduce(Event::diskRead(2, {B::nemotron}));
    EXPECT_EQ(proving.featureStatus(S::checking(), B::nemotron, false), S::unknown()) << "an older word, and the disk says on disk";
    EXPECT_EQ(proving.featureStatus(S::ready(), B::nemotron, false), S::ready());

    // The file went away after the runtime last looked: no ready line without it.
    SttModelStatusBoard emptied;
    emptied.reduce(Event::diskRead(1, {}));
    EXPECT_EQ(emptied.featureStatus(S::ready(), B::nemotron, false), S::notDownloaded());
    // Nothing on disk to race: the selected engine speaks, also in the multi-engine mode.
    emptied.reduce(Event::reported(B::nemotron, cut));
    // The flag for racing is set here as well, but with an empty disk the selected engine's
    // failure replaces the summary. In the table above a racing engine's failure stayed hidden
    // because files were on disk.
    EXPECT_EQ(emptied.featureStatus(S::notDownloaded(), B::nemotron, true), cut);
}

}  // namespace appmodel_SttModelStatusBoardTests
}  // namespace quorlane
