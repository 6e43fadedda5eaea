/*
 * Checks the state behind the dictation indicator, the wording that sums up a consensus between
 * engines, and the state of the transcript chooser, with no window involved. The indicator tests
 * feed status updates, microphone readings, model progress and notices into one state object, then
 * read back its title, rows, height or window action. The time is passed in as an argument, so
 * elapsed times are exact and nothing sleeps. Updates build on one another inside a test:
 * reordering them changes which take is current and which reports still count. The chooser tests
 * work likewise, through edits and cleanup options followed by word diffs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "dictation/SttIndicatorState.hpp"
#include "transcript/TranscriptChooserState.hpp"
#include "transcript/TranscriptConsensusPresentation.hpp"

namespace quorlane {
namespace dictation_DictationPanelStateTests {

using namespace std::chrono_literals;
using State = SttIndicatorState;
using Action = State::WindowAction;
using Backend = SpeechToTextBackend;

// Well past the clock's zero point, so that tests can also use moments before the take, such as t0
// - 3s, without going below it.
const MonotonicTime t0 = MonotonicTime{} + 1000s;

// Builds the status of a take in progress. The start time tells one take from another while seq
// orders the statuses, so tests vary the two independently: a new seq with the same start is still
// the same take.
SttLiveInfo recording(std::uint64_t seq, MonotonicTime startedAt, bool micLive = true) {
    SttLiveInfo info;
    info.activity = SttActivity::recording;
    info.backend = Backend::appleSpeechAnalyzer;
    info.startedAt = startedAt;
    info.micLive = micLive;
    info.seq = seq;
    info.captureHealth = CaptureHealth::listening;
    return info;
}

// Reduces rows to their kinds so that a layout can be compared without fixing its texts.
std::vector<State::RowKind> kinds(const std::vector<State::Row>& rows) {
    std::vector<State::RowKind> out;
    for (const auto& row : rows) out.push_back(row.kind);
    return out;
}

// Two separate rules decide what an update does: seq decides whether it is applied, and the start
// time decides whether the window comes forward. Here 7 is applied, 5 arrives late and is ignored,
// and 8 is applied without moving the window because its start is still t0.
TEST(SttIndicatorStateTests, SequenceTakesAndIdle) {
    State state;
    EXPECT_EQ(state.update(recording(7, t0), t0, false), Action::bringToFront);
    EXPECT_EQ(state.update(recording(5, t0), t0, true), Action::ignored);
    // The same take again keeps the window where it is; a new start brings it forward.
    EXPECT_EQ(state.update(recording(8, t0), t0 + 1s, true), Action::none);
    // A status with seq 0 is not held to the order: it is applied although 8 came before, and it
    // leaves the last applied number at 8. Its later start makes it a new take, hence the window
    // comes forward.
    EXPECT_EQ(state.update(recording(0, t0 + 5s), t0 + 5s, true), Action::bringToFront);
    EXPECT_EQ(state.lastAppliedSeq(), 8u);
    SttLiveInfo idle;
    idle.seq = 9;
    // An idle status hides the window and also ends the wish for a ticker, since no elapsed time
    // is left to redraw.
    EXPECT_EQ(state.update(idle, t0 + 6s, true), Action::hide);
    EXPECT_FALSE(state.tickerWanted());
}

// A take whose model must be fetched first says so while it records, with the size, so that the
// transfer is never a surprise; a race or a model on disk says nothing of the kind.
TEST(SttIndicatorStateTests, ATakeThatWillDownloadItsModelSaysSoWhileListening) {
    // The size is shown in decimal megabytes, rounded: 713'975'456 bytes become 714 MB.
    // endsOnRelease picks the wording, "Release" or "Press again". A null hint means that no hint
    // row may appear, which holds for zero bytes and for isHyper even when a size is given.
    const struct {
        Backend backend;
        std::int64_t bytes;
        bool endsOnRelease;
        bool isHyper;
        const char* hint;
    } cases[] = {
        {Backend::parakeet, 713'975'456, true, false, "Release to download the Parakeet model (714 MB)"},
        {Backend::whisper, 150'000'000, false, false, "Press again to download the Whisper model (150 MB)"},
        {Backend::parakeet, 0, true, false, nullptr},
        {Backend::parakeet, 713'975'456, true, true, nullptr},
    };
    for (const auto& c : cases) {
        State state;
        auto info = recording(1, t0);
        info.backend = c.backend;
        info.downloadBytesOnStop = c.bytes;
        info.endsOnRelease = c.endsOnRelease;
        info.isHyper = c.isHyper;
        state.update(info, t0, false);
        const auto rows = state.rows(t0);
        // The projection compares the kind of a row, so the result is an iterator to the first
        // hint row, or the end if there is none.
        const auto hint = std::ranges::find(rows, State::RowKind::hint, &State::Row::kind);
        if (!c.hint) {
            // The streamed message is evaluated only when the expectation fails, which is just
            // when the iterator points at a real row, so the end is not dereferenced here.
            EXPECT_EQ(hint, rows.end()) << hint->text;
            continue;
        }
        // This must be an ASSERT, as the next lines dereference the iterator. A failure leaves the
        // whole test, including the remaining cases.
        ASSERT_NE(hint, rows.end());
        EXPECT_EQ(hint->text, c.hint);
        // Index 2 is the third row, after the title and the subtitle.
        EXPECT_EQ(hint - rows.begin(), 2) << "right under the engine's name";
    }
}

// While a take's model downloads the window says so, what comes of it and how to stop it; a
// press meanwhile starts nothing and is told how far the download is. A take without a download
// says only why a press did nothing.
TEST(SttIndicatorStateTests, ADownloadingTakeSaysSoAndAPressMeanwhileIsToldHowFar) {
    State state;
    auto listening = recording(1, t0);
    listening.backend = Backend::parakeet;
    state.update(listening, t0, false);
    // The transcribing status alone carries no sign of a download. That arrives separately through
    // updateModelStatus or with a press, which is why the first checks below expect the plain
    // title and no hint.
    SttLiveInfo transcribing;
    transcribing.activity = SttActivity::transcribing;
    transcribing.backend = Backend::parakeet;
    transcribing.seq = 2;
    state.update(transcribing, t0 + 1s, true);
    // Builds the rows anew on each call, so it sees the state as it is by then. The placeholder
    // keeps a missing hint row distinct from one with empty text.
    const auto hintOf = [&] {
        const auto rows = state.rows(t0 + 2s);
        const auto hint = std::ranges::find(rows, State::RowKind::hint, &State::Row::kind);
        return hint == rows.end() ? std::string("<none>") : hint->text;
    };
    EXPECT_EQ(hintOf(), "<none>");
    EXPECT_EQ(state.title(t0 + 1s), "Transcribing");

    // A downloading status changes the title and adds the hint while the activity itself stays
    // transcribing.
    state.updateModelStatus(ModelStatus::downloading(0.25), true);
    EXPECT_EQ(state.title(t0 + 2s), "Downloading the Parakeet model…");
    EXPECT_EQ(hintOf(), "Your words are typed once it is ready · Esc cancels");
    // The press does two things: it switches the hint from what will happen to how far the
    // download is, and the status passed along with it becomes the current one. That is why the
    // subtitle below also reads 47%, with no updateModelStatus in between.
    EXPECT_TRUE(state.notePressDuringTake(ModelStatus::downloading(0.47)));
    EXPECT_EQ(hintOf(), "Still downloading (47%) — the next take can start once this one is typed");
    EXPECT_EQ(state.rows(t0 + 2s)[1].text, "Parakeet  ·  model downloading 47%");
    // The press is remembered, so later progress rewrites its answer: 0.6 turns 47% into 60%
    // without another press.
    state.updateModelStatus(ModelStatus::downloading(0.6), true);
    EXPECT_EQ(hintOf(), "Still downloading (60%) — the next take can start once this one is typed");

    // Loading, once the transfer is over: the press is still answered.
    state.updateModelStatus(ModelStatus::unknown(), true);
    EXPECT_EQ(state.title(t0 + 2s), "Transcribing");
    EXPECT_EQ(hintOf(), "Still transcribing — the next take can start once this one is typed");

    // The next take starts afresh.
    state.update(recording(3, t0 + 5s), t0 + 5s, true);
    // The struct is reused with a higher seq, because 3 was taken by the recording just applied
    // and an older number would be ignored.
    transcribing.seq = 4;
    state.update(transcribing, t0 + 6s, true);
    // The remembered press belonged to the take before. The recording with a new start cleared it,
    // so the hint stays away until this take gets a press of its own.
    EXPECT_EQ(hintOf(), "<none>");
    EXPECT_TRUE(state.notePressDuringTake(ModelStatus::unknown()));
    EXPECT_EQ(hintOf(), "Still transcribing — the next take can start once this one is typed");

    // A failure says why in a few words: the path in its reason would not wrap in the row.
    state.updateModelStatus(
        ModelStatus::failed("cannot create the model folder /home/ada/.local/share/quorlane/models/ggerganov/whisper.cpp"),
        true);
    // The reason is cut before the path, and what remains is put in brackets after the engine's
    // name in the subtitle row.
    EXPECT_EQ(state.rows(t0 + 7s)[1].text, "Parakeet  ·  model failed (cannot create the model folder)");

    // Nothing to tell once the window shows no take.
    State hidden;
    EXPECT_FALSE(hidden.notePressDuringTake(ModelStatus::downloading(0.5)));
}

TEST(SttIndicatorStateTests, TitlesRowsAndHeights) {
    State state;
    // The microphone is not live yet in this status, which gives the starting title and the
    // waiting text in the detail row.
    state.update(recording(1, t0, false), t0, false);
    EXPECT_EQ(state.title(t0), "Starting microphone…  ·  0:00.0");
    // A moment before the start counts as zero elapsed time and not as a negative one.
    EXPECT_EQ(state.title(t0 - 3s), "Starting microphone…  ·  0:00.0");
    auto rows = state.rows(t0);
    // The order matters beyond looks: the checks below address the detail row as index 3.
    EXPECT_EQ(kinds(rows), (std::vector{State::RowKind::title, State::RowKind::subtitle, State::RowKind::device,
                                        State::RowKind::detail, State::RowKind::level}));
    EXPECT_EQ(rows[3].text, "waiting for the microphone to start…");
    // The height is computed from the rows alone, so a change to the rows or their sizes shows up
    // in these figures: 152 for the five rows here, 98 for the shorter transcribing layout below.
    EXPECT_EQ(State::contentHeight(rows), 152);

    // A reading of this take turns the microphone live; one of another take is dropped.
    state.updateMicrophoneLevel({0.0F, t0 + 1s, t0 - 1s}, t0 + 1s);
    EXPECT_EQ(state.rows(t0 + 1s)[3].text, "waiting for the microphone to start…");
    EXPECT_EQ(state.orb().color, State::OrbColor::gray);
    // The third field is the start of the take that the reading belongs to. It equals t0 here, so
    // the reading counts and the state goes live on its own, although the last status still said
    // the microphone was not.
    state.updateMicrophoneLevel({0.5F, t0 + 1s, t0}, t0 + 1s);
    EXPECT_EQ(state.rows(t0 + 1s)[3].text, "");
    EXPECT_EQ(state.title(t0 + 1s), "Listening  ·  0:01.0");

    // Same start as before, so the clock runs on from t0 and reads 2.0 seconds; only the
    // interruption count is new to the title.
    auto interrupted = recording(2, t0);
    interrupted.inputInterruptionCount = 1;
    state.updateMicrophoneLevel({0.5F, t0 + 2s, t0}, t0 + 2s);
    state.update(interrupted, t0 + 2s, true);
    EXPECT_EQ(state.title(t0 + 2s), "Listening · 1 input interruptions  ·  0:02.0");

    SttLiveInfo transcribing;
    transcribing.activity = SttActivity::transcribing;
    transcribing.seq = 3;
    state.update(transcribing, t0 + 3s, true);
    EXPECT_EQ(State::contentHeight(state.rows(t0 + 3s)), 98);
    EXPECT_TRUE(state.orb().pulse);
}

// The first-run line is for engines that load models here; endpoints load nothing.
TEST(SttIndicatorStateTests, TheFirstRunLineOnlyForOnDeviceEngines) {
    // Whether the line shows depends on the engines that will run. In the last case the backend is
    // an endpoint, but the race includes engines that run on the device, so the line is due.
    struct Case {
        Backend backend;
        bool isHyper;
        std::vector<Backend> engines;
        bool shown;
    };
    for (const auto& c : {Case{Backend::whisper, false, {}, true}, Case{Backend::localAPI, false, {}, false},
                          Case{Backend::remoteAPI, false, {}, false},
                          Case{Backend::localAPI, true, {Backend::appleSpeechAnalyzer, Backend::whisper}, true}}) {
        State state;
        SttLiveInfo info;
        info.activity = SttActivity::transcribing;
        info.backend = c.backend;
        info.isHyper = c.isHyper;
        info.engines = c.engines;
        // Cases without a race list no engines, yet one engine still runs, so the count never
        // drops below 1.
        info.engineCount = std::max<int>(1, int(c.engines.size()));
        info.firstRun = true;
        state.update(info, t0, false);
        const auto rows = state.rows(t0);
        // Matches the kind and the opening words only, which leaves the rest of the sentence free
        // to change.
        const bool shown = std::ranges::any_of(rows, [](const State::Row& row) {
            return row.kind == State::RowKind::detail && row.text.starts_with("First run loads on-device models");
        });
        EXPECT_EQ(shown, c.shown) << enumName(c.backend);
    }
}

// Rounding has to come before the split into minutes and seconds. 59960 ms rounds to 60.0 s and
// then splits into 1:00.0; splitting first would give 0:60.0. Negative spans are shown as zero.
TEST(SttIndicatorStateTests, DurationsRoundToTenthsFirst) {
    const std::vector<std::pair<std::chrono::milliseconds, std::string>> cases{
        {5200ms, "0:05.2"}, {75300ms, "1:15.3"}, {59960ms, "1:00.0"}, {0ms, "0:00.0"}, {-2000ms, "0:00.0"}};
    for (const auto& [elapsed, text] : cases) EXPECT_EQ(State::durationString(t0, t0 + elapsed), text);
}

TEST(SttIndicatorStateTests, NoticesNeverCoverADictation) {
    State state;
    EXPECT_TRUE(state.flashNotice("No recoverable dictation", false));
    EXPECT_EQ(State::contentHeight(state.rows(t0)), 56);
    EXPECT_TRUE(state.flashNotice("Second", true));  // a notice replaces a notice
    // Withdrawing goes by the text on show. "Second" is some other notice, so it stays and the
    // call reports false.
    EXPECT_FALSE(state.withdrawRefiningNotice());
    EXPECT_TRUE(state.flashNotice(std::string(State::refiningNotice), true));
    EXPECT_TRUE(state.withdrawRefiningNotice());

    state.update(recording(1, t0), t0, false);
    // A take in progress has the window: the notice is refused and the mode is unchanged.
    EXPECT_FALSE(state.flashNotice("Busy", true));
    EXPECT_EQ(state.mode(), State::Mode::recording);
}

TEST(SttIndicatorStateTests, EngineRaceRowsAndModelStatus) {
    State state;
    auto take = recording(1, t0);
    // While a race is still recording, its engines are listed as pending and queued, since none
    // has begun to work.
    take.isHyper = true;
    take.engineCount = 2;
    take.engines = {Backend::appleSpeechAnalyzer, Backend::remoteAPI};
    state.update(take, t0, false);
    const auto rows = state.rows(t0);
    EXPECT_EQ(rows.back().tone, State::RowTone::pending);
    EXPECT_TRUE(rows.back().text.ends_with("   queued"));
    // Progress before the race status is dropped when it arrives.
    EXPECT_FALSE(state.updateEngineRace(Backend::remoteAPI, EngineRaceState::running(), t0));
    SttLiveInfo race;
    race.activity = SttActivity::transcribing;
    race.isHyper = true;
    race.engineCount = 2;
    race.seq = 2;
    state.update(race, t0 + 1s, true);
    EXPECT_EQ(state.title(t0 + 1s), "Comparing 2 engines…");
    // The remote engine reports first here although the take listed it second, which is what lets
    // the row order below tell the order of reports from the order of the list.
    EXPECT_TRUE(state.updateEngineRace(Backend::remoteAPI, EngineRaceState::finished(1.25), t0 + 2s));
    EXPECT_TRUE(state.updateEngineRace(Backend::appleSpeechAnalyzer, EngineRaceState::running(), t0 + 2s));
    const auto raced = state.rows(t0 + 3s);
    // Title, device, then the engines in the order they first reported.
    ASSERT_EQ(raced.size(), 4u);
    EXPECT_EQ(raced[2].tone, State::RowTone::finished);
    EXPECT_TRUE(raced[2].text.starts_with("✓  "));
    // 1.25 lies exactly between two tenths, so either way of rounding a tie is accepted.
    EXPECT_TRUE(raced[2].text.ends_with("   1.2s") || raced[2].text.ends_with("   1.3s"));
    // A running engine's time counts from the race status at t0 + 1s, so at t0 + 3s it reads 2.0.
    // Counting from its own report at t0 + 2s would give 1.0.
    EXPECT_TRUE(raced[3].text.ends_with("   2.0s…"));

    EXPECT_FALSE(state.updateModelStatus(ModelStatus::unknown(), false));
    state.hide();
    EXPECT_EQ(state.modelStatus(), ModelStatus::unknown());
}

// Builds a group as an engine would deliver it, leaving kind, quality and warning at their
// defaults for a test to override.
TranscriptGroup engineGroup(std::vector<Backend> backends, std::string text, double elapsed = 1.0) {
    TranscriptGroup group;
    group.backends = std::move(backends);
    group.text = std::move(text);
    group.fastestElapsed = elapsed;
    return group;
}

TEST(TranscriptConsensusPresentationTests, SummaryByEvidenceAndCredibleEngines) {
    ConsensusTranscript evidence;
    evidence.contributingBackends = {Backend::appleSpeechAnalyzer, Backend::remoteAPI, Backend::localAPI};
    // The two counts supply the figures in the summary sentence, while the list of decisions
    // supplies the slot lines of the detail.
    evidence.appliedDecisionCount = 1;
    evidence.unresolvedDecisionCount = 1;
    ConsensusDecision decision;
    decision.pivotSlot = 3;
    // An empty text means that the word is left out, and it is printed as [deletion]. With no
    // majority behind it the decision reads as unresolved and kept.
    decision.selectedText = "";
    decision.resolvedByMajority = false;
    decision.alternatives = {{"", {Backend::remoteAPI}}, {"the", {Backend::localAPI}}};
    evidence.decisions = {decision};
    TranscriptGroup consensus = engineGroup({Backend::appleSpeechAnalyzer}, "text");
    consensus.kind = TranscriptGroup::Kind::consensus;
    consensus.consensusEvidence = evidence;
    const std::vector<TranscriptGroup> withConsensus{consensus, engineGroup({Backend::remoteAPI}, "a")};
    const auto summary = TranscriptConsensusPresentation::summary(withConsensus);
    EXPECT_TRUE(summary.isAvailable);
    EXPECT_EQ(summary.text,
              "Consensus available — 1 majority-backed edit from 3 engines. Select ◆ Consensus to use it; every "
              "original remains below. 1 unresolved position was left unchanged.");
    ASSERT_TRUE(summary.detail);
    EXPECT_TRUE(summary.detail->starts_with("Slot 3: unresolved; kept [deletion] — [deletion]: "));
    // With true as the second argument the same decision is worded as "pivot kept" instead of
    // "kept".
    EXPECT_TRUE(TranscriptConsensusPresentation::evidenceDetail(evidence, true)->starts_with("Slot 3: unresolved; pivot kept "));

    auto suspicious = engineGroup({Backend::localAPI}, "c");
    suspicious.quality = TranscriptGroup::Quality::suspicious;
    // With no consensus group the reason is chosen by counting credible engines and distinct
    // texts. Three engines in one group agree; three in two groups disagree; in the last case the
    // suspicious result does not count, which leaves two of the three needed.
    const std::vector<std::pair<std::vector<TranscriptGroup>, std::string>> cases{
        {{engineGroup({Backend::appleSpeechAnalyzer, Backend::remoteAPI, Backend::localAPI}, "a")},
         "Consensus not needed — the credible engines already agree on one transcript."},
        {{engineGroup({Backend::appleSpeechAnalyzer, Backend::remoteAPI}, "a"), engineGroup({Backend::localAPI}, "b")},
         "No consensus proposal — the engines did not form a useful majority-backed composite. Choose an attributed "
         "engine result below."},
        {{engineGroup({Backend::appleSpeechAnalyzer}, "a"), engineGroup({Backend::remoteAPI}, "b"), suspicious},
         "Consensus not available — it requires at least three credible engine results."},
    };
    for (const auto& [groups, text] : cases) {
        const auto fallback = TranscriptConsensusPresentation::summary(groups);
        EXPECT_EQ(fallback.text, text);
        EXPECT_FALSE(fallback.isAvailable);
    }
}

TEST(TranscriptChooserStateTests, RowsEditsOptionsAndHeaders) {
    // The arguments do not fit two rows: the list of texts has one entry and the index set names
    // 9. Row 1 still starts with its engine's text, and of the indices only 1 survives.
    auto second = engineGroup({Backend::remoteAPI}, "the the cat sat um here", 2.04);
    second.quality = TranscriptGroup::Quality::suspicious;
    second.warning = "Repeated words";
    TranscriptChooserState state({engineGroup({Backend::appleSpeechAnalyzer}, "the cat sat here", 1.0), second}, {},
                                 7, std::vector<std::string>{"only one"}, {1, 9});
    EXPECT_EQ(state.selectedIndex(), 0);
    EXPECT_EQ(state.edited()[1], "the the cat sat um here");
    EXPECT_EQ(state.editedIndices(), std::set<int>{1});
    EXPECT_EQ(state.tint(1), TranscriptChooserState::Tint::suspicious);
    EXPECT_TRUE(state.headerTitle(1).starts_with("⚠ "));
    EXPECT_TRUE(state.headerTitle(1).ends_with("  ·  2.0s  ·  Repeated words  ·  edited"));
    EXPECT_EQ(state.tooltip(1), "Repeated words");

    // The options work on what effective returns. Collapsing turns "the the" into "the" and the
    // filler "um" goes, so row 1 becomes the same as the engine's text in row 0.
    EXPECT_TRUE(state.setCollapseRepeats(true));
    EXPECT_TRUE(state.setRemoveFillers(true));
    EXPECT_EQ(state.effective(1), "the cat sat here");
    EXPECT_FALSE(state.setCollapseMaxPhrase(3));

    // Row 0 never shows marks, also after an edit; others still compare with the engine's text.
    state.beginEdit(0);
    state.commitEdit("completely different");
    EXPECT_TRUE(state.isEdited(0));
    ASSERT_EQ(state.diff(0).size(), 1u);
    EXPECT_EQ(state.diff(0)[0].op, WordDiff::Op::equal);
    // One segment means no difference. Row 1, once cleaned, equals the text the engine gave for
    // row 0; measured against the edit "completely different" it would fall into several segments.
    EXPECT_EQ(state.diff(1).size(), 1u);

    // An empty candidate shows the whole reference struck through.
    state.beginEdit(1);
    state.commitEdit("");
    const auto struck = state.diff(1);
    ASSERT_EQ(struck.size(), 1u);
    EXPECT_EQ(struck[0].op, WordDiff::Op::delete_);
    // Beginning an edit also selects the row, so the selection has moved to 1.
    EXPECT_EQ(state.selectedIndex(), 1);
}

// diffs() must give the same as calling diff() for each row. The texts exercise what the
// comparison has to cope with: repeats, a filler, three spellings of one word, a number in words
// and in digits, and an empty candidate.
TEST(TranscriptChooserStateTests, AllRowsAtOnceMatchRowByRow) {
    TranscriptChooserState state({engineGroup({Backend::appleSpeechAnalyzer}, "the the e-mail came at twenty one", 1.0),
                                  engineGroup({Backend::remoteAPI}, "the email came at 21", 1.5),
                                  engineGroup({Backend::localAPI}, "an e mail um came", 2.0),
                                  engineGroup({Backend::whisper}, "", 2.5)},
                                 {}, std::nullopt, std::nullopt, {});
    state.setCollapseRepeats(true);
    state.setRemoveFillers(true);
    // Row 0 is edited so that a batch which took the edit as its reference, instead of the
    // engine's text, would differ from what is expected for row 1.
    state.beginEdit(0);
    state.commitEdit("an edit of the first row");
    const auto all = state.diffs();
    ASSERT_EQ(all.size(), 4u);
    for (int i = 0; i < state.count(); ++i) EXPECT_EQ(all[std::size_t(i)], state.diff(i)) << i;
    // The reference cleans up to "the e-mail came at twenty one". "email" and "21" count as equal
    // to it, and the segment shows the row's own spelling.
    EXPECT_EQ(all[1], (std::vector<WordDiff::Segment>{{WordDiff::Op::equal, "the email came at 21"}}));
    EXPECT_TRUE(TranscriptChooserState({}, {}, std::nullopt, std::nullopt, {}).diffs().empty());
}

}  // namespace dictation_DictationPanelStateTests
using namespace dictation_DictationPanelStateTests;
}  // namespace quorlane
