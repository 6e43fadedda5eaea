/*
 * Checks the values a window search emits as events and the trace that turns a stream of them into
 * one display row per stage. Each trace test feeds timed events through the apply helper, then
 * reads a row back through line, which goes by way of viewState. Started gives the time from which
 * elapsed texts are counted and clears the state of the previous search. Later events move their
 * own row and may also settle rows of other stages, so the order in which a test applies them is
 * part of what it checks.
 */
#include <gtest/gtest.h>

#include "WindowSearchFixtures.hpp"
#include "base/Json.hpp"
#include "search/WindowPickerOutcome.hpp"
#include "search/WindowSearchEvent.hpp"
#include "search/WindowSearchInput.hpp"
#include "search/WindowSearchTrace.hpp"

namespace quorlane {
namespace search_SearchEventsAndTraceTests {

using test::at;
using E = WindowSearchEvent;
using Status = WindowSearchTrace::Status;

TEST(WindowSearchEvent, Vocabulary) {
    std::vector<std::string_view> titles;
    for (auto stage : allCases<WindowSearchStage>()) titles.push_back(displayName(stage));
    // Rows are looked up by the numeric value of the stage, so this order also fixes the row
    // positions that the trace tests index directly, such as 3 for describe and 5 for rank.
    EXPECT_EQ(titles, (std::vector<std::string_view>{"Enumerate windows", "Capture pixels", "Recognize text",
                                                     "Describe (VLM)", "Embed", "Rank", "Act"}));
    EXPECT_EQ(enumFromName<WindowSearchStage>("capture"), WindowSearchStage::capture);
    // Parsing takes the enumerator name, not the title shown to the user, so a display text yields
    // nullopt.
    EXPECT_EQ(enumFromName<WindowSearchStage>("Capture pixels"), std::nullopt);
    EXPECT_EQ(skipDetail(DescribeSkipReason::timedOut), "model timed out \u2014 VUR only");
    EXPECT_EQ(skipDetail(DescribeSkipReason::modelNotDownloaded), "model not downloaded \u2014 VUR only");
    EXPECT_EQ(enumFromName<WindowSearchInput>("voice"), WindowSearchInput::voice);
}

TEST(WindowSearchEvent, Equality) {
    // Equality covers the payload as well as the time: a window number that was not raised differs
    // from no window number, and the same event one second later is a different event.
    EXPECT_NE((E{E::Acted{42, false}, at(0)}), (E{E::Acted{std::nullopt, false}, at(0)}));
    EXPECT_NE((E{E::Finished{}, at(0)}), (E{E::Finished{}, at(1)}));
    EXPECT_EQ((E{E::Ranked{{{1, "A", "t", 0.5}}}, at(0)}), (E{E::Ranked{{{1, "A", "t", 0.5}}}, at(0)}));
    EXPECT_NE((E{E::Ranked{{{1, "A", "t", 0.5}}}, at(0)}), (E{E::Ranked{{{1, "A", std::nullopt, 0.5}}}, at(0)}));
    EXPECT_EQ(WindowPickerOutcome::pick(3), WindowPickerOutcome::pick(3));
    EXPECT_NE(WindowPickerOutcome::pick(3), WindowPickerOutcome::pick(4));
    EXPECT_NE(WindowPickerOutcome::retry(), WindowPickerOutcome::cancel());
}

TEST(HitSummary, JsonLeavesOutAbsentTitle) {
    const HitSummary untitled{7, "Mail", std::nullopt, 1.25};
    // An absent title drops the key altogether instead of writing an empty string or null, and
    // fromJson must turn the missing key back into nullopt.
    EXPECT_FALSE(untitled.toJson().contains("title"));
    EXPECT_EQ(HitSummary::fromJson(untitled.toJson()), untitled);
    const HitSummary titled{7, "Mail", "Inbox", 1.25};
    EXPECT_EQ(HitSummary::fromJson(titled.toJson()), titled);
    // A missing title is acceptable, as the round trip above shows, but this object has no score
    // either, and that makes fromJson return nothing.
    EXPECT_FALSE(HitSummary::fromJson(nlohmann::json{{"windowID", 1}, {"appName", "A"}}));
}

// Holds the three texts of a row that the tests compare, so one EXPECT_EQ covers status, detail
// and elapsed time together. GoogleTest finds PrintTo by argument-dependent lookup and uses it to
// print a readable row when a comparison fails.
struct Line {
    std::string status;
    std::string detail;
    std::string elapsed;
    bool operator==(const Line&) const = default;
    friend void PrintTo(const Line& l, std::ostream* os) { *os << l.status << " | " << l.detail << " | " << l.elapsed; }
};

// Relies on the stage values running from 0 in row order; at() throws if a stage has no row. The
// row is copied out, so the result does not depend on how long the view lives.
Line line(const WindowSearchTrace& trace, WindowSearchStage stage) {
    const auto row = trace.viewState().rows.at(static_cast<std::size_t>(stage));
    return {row.status, row.detail, row.elapsedText};
}

// Taking the kind by value lets callers pass any payload struct directly; it is then moved into an
// event stamped with the given number of seconds.
void apply(WindowSearchTrace& trace, double seconds, E::Kind kind) {
    trace.apply(E{std::move(kind), at(seconds)});
}

TEST(WindowSearchTrace, FreshTrace) {
    const WindowSearchTrace trace;
    const auto view = trace.viewState();
    EXPECT_EQ(view.query, "");
    EXPECT_FALSE(view.isFinished);
    // An assertion that stops the test, because the next lines index into rows and would read out
    // of bounds if it were shorter.
    ASSERT_EQ(view.rows.size(), 7u);
    EXPECT_EQ(view.rows[1].stage, "capture");
    EXPECT_EQ(view.rows[1].title, "Capture pixels");
    for (const auto& row : view.rows) {
        EXPECT_EQ(row.status, "pending");
        EXPECT_EQ(row.glyph, "\u25CB");
        EXPECT_EQ(row.detail, "");
        EXPECT_EQ(row.elapsedText, "");
    }
    EXPECT_EQ(WindowSearchTraceViewState::fromJson(view.toJson()), view);
}

TEST(WindowSearchTrace, StartedWithDescribeModel) {
    WindowSearchTrace trace;
    apply(trace, 0, E::Started{"mail", "Qwen3-VL-4B-Instruct-MLX-6bit"});
    EXPECT_EQ(line(trace, WindowSearchStage::enumerate), (Line{"active", "", "0.0s"}));
    // Naming a model puts it in the describe row ahead of time. That row stays pending yet already
    // has an elapsed text, unlike capture, which Started leaves blank.
    EXPECT_EQ(line(trace, WindowSearchStage::describe), (Line{"pending", "Qwen3-VL-4B-Instruct-MLX-6bit", "0.0s"}));
    EXPECT_EQ(line(trace, WindowSearchStage::capture), (Line{"pending", "", ""}));
    EXPECT_EQ(trace.viewState().rows[0].glyph, "\u25CF");
    EXPECT_EQ(trace.query(), "mail");
}

TEST(WindowSearchTrace, EnumerateAndCaptures) {
    WindowSearchTrace trace;
    apply(trace, 0, E::Started{"q", std::nullopt});
    apply(trace, 0.25, E::Enumerated{1});
    // 0.25 shows as 0.2s, while 1.26 in the next test shows as 1.3s, so the text is neither cut
    // off nor always rounded half up.
    EXPECT_EQ(line(trace, WindowSearchStage::enumerate), (Line{"done", "1 window", "0.2s"}));
    // A second Enumerated replaces the count instead of adding to it, and zero takes the plural
    // form.
    apply(trace, 0.3, E::Enumerated{0});
    EXPECT_EQ(line(trace, WindowSearchStage::enumerate).detail, "0 windows");

    apply(trace, 1, E::Captured{1, false});
    apply(trace, 1, E::Captured{2, false});
    // The row counts as failed only while no capture has succeeded. The success at 2 s turns it
    // back to active, and the two failures stay in the detail.
    EXPECT_EQ(line(trace, WindowSearchStage::capture), (Line{"failed", "0 captured, 2 failed", "1.0s"}));
    apply(trace, 2, E::Captured{3, true});
    EXPECT_EQ(line(trace, WindowSearchStage::capture), (Line{"active", "1 captured, 2 failed", "2.0s"}));
}

TEST(WindowSearchTrace, PerWindowEventsSettleEnumerate) {
    WindowSearchTrace trace;
    apply(trace, 0, E::Started{"q", std::nullopt});
    apply(trace, 1.26, E::Captured{1, true});
    // No Enumerated event came, but a captured window implies that enumeration is over. The row is
    // closed at the time of that capture, with no count to show.
    EXPECT_EQ(line(trace, WindowSearchStage::enumerate), (Line{"done", "", "1.3s"}));
    apply(trace, 1.5, E::Vur{1, 400});
    apply(trace, 1.6, E::Embedded{1, 9});
    EXPECT_EQ(line(trace, WindowSearchStage::vur), (Line{"active", "1 read", "1.5s"}));
    EXPECT_EQ(line(trace, WindowSearchStage::embed), (Line{"active", "1 embedded", "1.6s"}));
    EXPECT_EQ(line(trace, WindowSearchStage::enumerate).elapsed, "1.3s") << "settled once";
}

TEST(WindowSearchTrace, BackgroundDescriptions) {
    WindowSearchTrace trace;
    apply(trace, 0, E::Started{"q", "API"});
    apply(trace, 1, E::DescribeStarted{4});
    // DescribeStarted announces the total of 4, which the next detail uses as the denominator. The
    // model name from Started stays in front of each of these texts.
    EXPECT_EQ(line(trace, WindowSearchStage::describe), (Line{"active", "API \u00B7 enriching 4 in background", "1.0s"}));
    apply(trace, 2, E::Described{1, 0.8});
    EXPECT_EQ(line(trace, WindowSearchStage::describe).detail, "API \u00B7 1/4 described");
    apply(trace, 3, E::Ranked{});
    apply(trace, 3, E::Acted{});
    apply(trace, 4, E::Finished{});
    EXPECT_TRUE(trace.isFinished());
    // Neither Ranked nor Finished closes the describe row once DescribeStarted has announced
    // background work; only DescribeComplete at 9 s does. So isFinished can be true while one row
    // is still active.
    EXPECT_EQ(line(trace, WindowSearchStage::describe).status, "active") << "stays open while enriching";
    apply(trace, 9, E::DescribeComplete{});
    EXPECT_EQ(line(trace, WindowSearchStage::describe), (Line{"done", "API \u00B7 1 described", "9.0s"}));
}

TEST(WindowSearchTrace, DescribeOutcomes) {
    WindowSearchTrace plain;
    apply(plain, 0, E::Started{"q", std::nullopt});
    apply(plain, 1, E::DescribeStarted{2});
    apply(plain, 2, E::DescribeComplete{});
    // With no model there is no name to put in front, and with no Described event there is no
    // count either.
    EXPECT_EQ(line(plain, WindowSearchStage::describe).detail, "no descriptions");

    // Without DescribeStarted the descriptions are part of the search itself: no total is known,
    // so the detail is a bare count, and Ranked closes the row at 3 s.
    WindowSearchTrace blocking;
    apply(blocking, 0, E::Started{"q", "M"});
    apply(blocking, 1, E::Described{1, 0.8});
    apply(blocking, 2, E::Described{2, 0.8});
    EXPECT_EQ(line(blocking, WindowSearchStage::describe), (Line{"active", "M \u00B7 2 described", "2.0s"}));
    apply(blocking, 3, E::Ranked{});
    EXPECT_EQ(line(blocking, WindowSearchStage::describe), (Line{"done", "M \u00B7 2 described", "3.0s"}));

    WindowSearchTrace skipped;
    apply(skipped, 0, E::Started{"q", "M"});
    // The reason for skipping replaces the model name in the detail, and the row ends as failed
    // with the warning glyph.
    apply(skipped, 1, E::DescribeSkipped{DescribeSkipReason::modelNotDownloaded});
    EXPECT_EQ(line(skipped, WindowSearchStage::describe),
              (Line{"failed", "model not downloaded \u2014 VUR only", "1.0s"}));
    EXPECT_EQ(skipped.viewState().rows[3].glyph, "\u26A0");
}

TEST(WindowSearchTrace, RankedAndActed) {
    WindowSearchTrace trace;
    apply(trace, 0, E::Started{"q", std::nullopt});
    apply(trace, 1, E::Embedded{1, 3});
    // An empty result list still completes the rank row. Ranked also closes the earlier stages:
    // capture, which never had an event, is shown as cached, and the active embed row takes the
    // time of this event.
    apply(trace, 2, E::Ranked{});
    EXPECT_EQ(line(trace, WindowSearchStage::rank), (Line{"done", "no matches", "2.0s"}));
    EXPECT_EQ(line(trace, WindowSearchStage::capture), (Line{"done", "cached", "2.0s"}));
    EXPECT_EQ(line(trace, WindowSearchStage::embed), (Line{"done", "1 embedded", "2.0s"}));
    EXPECT_EQ(trace.viewState().rows[5].glyph, "\u2713");

    // The top hit is the first in the list. The three hits cover a title that is present, absent
    // and empty; the last two differ, since an empty title keeps the dash and only an absent one
    // drops it.
    apply(trace, 3, E::Ranked{{{7, "Mail", "Inbox", 1.5}, {8, "Notes", std::nullopt, 1}, {9, "X", "", 0.5}}});
    EXPECT_EQ(line(trace, WindowSearchStage::rank).detail, "3 hits \u00B7 top: Mail \u2014 Inbox");
    EXPECT_EQ(trace.rows()[5].count, 3);
    apply(trace, 3, E::Ranked{{{8, "Notes", std::nullopt, 1}}});
    EXPECT_EQ(line(trace, WindowSearchStage::rank).detail, "1 hit \u00B7 top: Notes");
    apply(trace, 3, E::Ranked{{{9, "X", "", 0.5}}});
    EXPECT_EQ(line(trace, WindowSearchStage::rank).detail, "1 hit \u00B7 top: X \u2014 ");

    apply(trace, 4, E::Acted{7, true});
    EXPECT_EQ(line(trace, WindowSearchStage::act), (Line{"done", "raised window #7", "4.0s"}));
    // The flag decides, not the window number: number 7 with false reads the same as no window at
    // all.
    apply(trace, 4, E::Acted{7, false});
    EXPECT_EQ(line(trace, WindowSearchStage::act), (Line{"failed", "no match raised", "4.0s"}));
    apply(trace, 4, E::Acted{std::nullopt, false});
    EXPECT_EQ(line(trace, WindowSearchStage::act).detail, "no match raised");
}

TEST(WindowSearchTrace, FinishedClosesActiveRows) {
    WindowSearchTrace trace;
    apply(trace, 0, E::Started{"q", std::nullopt});
    apply(trace, 1, E::Captured{1, false});
    apply(trace, 2, E::Vur{1, 3});
    apply(trace, 5, E::Finished{});
    EXPECT_TRUE(trace.viewState().isFinished);
    // Finished turns the active row into done at 5 s. Capture keeps its failure, and rank, which
    // was never reached, stays pending instead of being marked done.
    EXPECT_EQ(line(trace, WindowSearchStage::vur), (Line{"done", "1 read", "5.0s"}));
    EXPECT_EQ(line(trace, WindowSearchStage::capture).status, "failed");
    EXPECT_EQ(line(trace, WindowSearchStage::rank), (Line{"pending", "", ""}));

    // A new search wipes everything.
    apply(trace, 10, E::Started{"next", std::nullopt});
    EXPECT_FALSE(trace.isFinished());
    EXPECT_EQ(line(trace, WindowSearchStage::vur), (Line{"pending", "", ""}));
    // The earlier failed capture must not leak into this count; otherwise the detail would read "1
    // captured, 1 failed".
    apply(trace, 11, E::Captured{2, true});
    EXPECT_EQ(line(trace, WindowSearchStage::capture).detail, "1 captured") << "failures reset";
}

TEST(WindowSearchTrace, EventsBeforeAnySearchSetNoElapsedTime) {
    WindowSearchTrace trace;
    // Without Started there is no start time to measure from, so elapsed texts stay empty, though
    // the status and counts move as usual.
    apply(trace, 3, E::Captured{1, true});
    EXPECT_EQ(line(trace, WindowSearchStage::capture), (Line{"active", "1 captured", ""}));
    EXPECT_EQ(line(trace, WindowSearchStage::enumerate), (Line{"done", "", ""}));
    EXPECT_FALSE(trace.startedAt());
}

}  // namespace
using namespace search_SearchEventsAndTraceTests;
}  // namespace quorlane
