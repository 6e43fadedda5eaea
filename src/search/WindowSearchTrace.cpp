/*
 * Folds the events of a search into seven rows, one per stage, that can be drawn at any moment.
 * apply updates the counts, details, statuses and times of the rows an event concerns, and
 * viewState turns the current state into strings. A background description run can outlast the
 * search itself, so enrichActive_ holds the describe row open past Ranked and Finished until
 * DescribeComplete or DescribeSkipped arrives. A Started event resets everything, which lets one
 * trace serve search after search. Neither apply nor viewState takes a lock.
 */
#include "search/WindowSearchTrace.hpp"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "base/Json.hpp"

namespace quorlane {

namespace {

// Inherits the call operators of several lambdas, giving std::visit one callable with an overload
// per event kind. A kind that no lambda accepts is a compile error, so new events cannot be
// overlooked.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

// Only a count of exactly 1 stays singular: "1 window", but "0 windows".
std::string plural(std::int64_t count, std::string_view noun) {
    return fmt::format("{} {}{}", count, noun, count == 1 ? "" : "s");
}

std::string_view glyph(WindowSearchTrace::Status status) {
    switch (status) {
        case WindowSearchTrace::Status::pending: return "\u25CB";
        case WindowSearchTrace::Status::active: return "\u25CF";
        case WindowSearchTrace::Status::done: return "\u2713";
        case WindowSearchTrace::Status::failed: return "\u26A0";
    }
    std::unreachable();
}

}  // namespace

WindowSearchTrace::WindowSearchTrace() : rows_(freshRows()) {}

std::array<WindowSearchTrace::Row, 7> WindowSearchTrace::freshRows() {
    std::array<Row, 7> rows;
    const auto stages = allCases<WindowSearchStage>();
    // Rows follow the order of allCases, which must supply at least as many stages as there are
    // rows.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].stage = stages[i];
    return rows;
}

// Measures from the Started event and not from the start of the stage: with a start at 10.0 s, an
// event at 12.5 s gives 2.5. Before the first Started the row's time is left as it is.
void WindowSearchTrace::stamp(Row& row, WallTime at) const {
    if (startedAt_) row.elapsed = std::chrono::duration<double>(at - *startedAt_).count();
}

// An event from a later stage implies that the windows have been listed, so an open enumerate row
// is closed even if Enumerated has not come. A row already settled keeps its time.
void WindowSearchTrace::settleEnumerate(WallTime at) {
    auto& enumerate = row(WindowSearchStage::enumerate);
    if (enumerate.status == Status::pending || enumerate.status == Status::active) {
        enumerate.status = Status::done;
        stamp(enumerate, at);
    }
}

// Gives the model name and a middle dot, or an empty string when no model is known, so callers can
// put it in front of a text without a check.
std::string WindowSearchTrace::describePrefix() const {
    return describeModel_ ? *describeModel_ + " \u00B7 " : std::string();
}

void WindowSearchTrace::apply(const WindowSearchEvent& event) {
    // Times come from the event and not from a clock read here, so delivery delays do not distort
    // them.
    const WallTime at = event.at;
    using E = WindowSearchEvent;
    std::visit(
        Overloaded{
            [&](const E::Started& e) {
                query_ = e.query;
                describeModel_ = e.describeModel;
                // Must be set before the stamps below, which would otherwise measure from the
                // previous search. The enumerate row therefore starts at 0.
                startedAt_ = at;
                isFinished_ = false;
                captureFailures_ = 0;
                enrichActive_ = false;
                enrichTarget_ = 0;
                rows_ = freshRows();
                auto& enumerate = row(WindowSearchStage::enumerate);
                enumerate.status = Status::active;
                stamp(enumerate, at);
                // Only names the model ahead of time; the status of the describe row is not
                // touched until a later event.
                if (describeModel_) {
                    auto& describe = row(WindowSearchStage::describe);
                    describe.detail = *describeModel_;
                    stamp(describe, at);
                }
            },
            [&](const E::Enumerated& e) {
                auto& enumerate = row(WindowSearchStage::enumerate);
                enumerate.count = e.count;
                enumerate.status = Status::done;
                enumerate.detail = plural(e.count, "window");
                stamp(enumerate, at);
            },
            [&](const E::Captured& e) {
                settleEnumerate(at);
                if (e.ok) bump(WindowSearchStage::capture);
                else ++captureFailures_;
                auto& capture = row(WindowSearchStage::capture);
                capture.detail = fmt::format("{} captured", capture.count);
                if (captureFailures_ >= 1) capture.detail += fmt::format(", {} failed", captureFailures_);
                // The stage counts as failed only while nothing has been captured. One failure
                // alone gives "0 captured, 1 failed" as failed, and a success after it turns the
                // row active with "1 captured, 1 failed".
                capture.status = captureFailures_ >= 1 && capture.count == 0 ? Status::failed : Status::active;
                stamp(capture, at);
            },
            [&](const E::Vur&) {
                settleEnumerate(at);
                bump(WindowSearchStage::vur);
                auto& vur = row(WindowSearchStage::vur);
                vur.detail = fmt::format("{} read", vur.count);
                vur.status = Status::active;
                stamp(vur, at);
            },
            [&](const E::Described&) {
                settleEnumerate(at);
                bump(WindowSearchStage::describe);
                auto& describe = row(WindowSearchStage::describe);
                // A background run has a known target and reads like "3/8 described"; a blocking
                // run announces no total, so only the count is shown.
                describe.detail = enrichActive_
                                      ? fmt::format("{}{}/{} described", describePrefix(), describe.count, enrichTarget_)
                                      : fmt::format("{}{} described", describePrefix(), describe.count);
                describe.status = Status::active;
                stamp(describe, at);
            },
            [&](const E::DescribeSkipped& e) {
                // Ends the special handling of the describe row. It is now failed, a status that
                // Ranked and Finished both leave alone.
                enrichActive_ = false;
                auto& describe = row(WindowSearchStage::describe);
                describe.status = Status::failed;
                describe.detail = std::string(skipDetail(e.reason));
                stamp(describe, at);
            },
            [&](const E::DescribeStarted& e) {
                // From here on, Ranked and Finished pass over the describe row, because the
                // background run may still be sending Described events.
                enrichActive_ = true;
                enrichTarget_ = e.count;
                auto& describe = row(WindowSearchStage::describe);
                describe.status = Status::active;
                describe.detail = fmt::format("{}enriching {} in background", describePrefix(), e.count);
                stamp(describe, at);
            },
            [&](const E::Embedded&) {
                settleEnumerate(at);
                bump(WindowSearchStage::embed);
                auto& embed = row(WindowSearchStage::embed);
                embed.detail = fmt::format("{} embedded", embed.count);
                embed.status = Status::active;
                stamp(embed, at);
            },
            [&](const E::Ranked& e) {
                // Ranking comes after these four stages, so their open rows are closed here; a
                // failed row keeps its status and detail.
                for (auto stage : {WindowSearchStage::capture, WindowSearchStage::vur, WindowSearchStage::describe,
                                   WindowSearchStage::embed}) {
                    if (stage == WindowSearchStage::describe && enrichActive_) continue;
                    auto& r = row(stage);
                    // A row still pending at this point has had no event that opened it, which is
                    // shown as "cached" in place of a count.
                    if (r.status == Status::pending) {
                        r.status = Status::done;
                        r.detail = "cached";
                        stamp(r, at);
                    } else if (r.status == Status::active) {
                        r.status = Status::done;
                        stamp(r, at);
                    }
                }
                auto& rank = row(WindowSearchStage::rank);
                rank.count = static_cast<std::int64_t>(e.summaries.size());
                if (e.summaries.empty()) {
                    rank.detail = "no matches";
                } else {
                    const auto& top = e.summaries.front();
                    rank.detail = plural(rank.count, "hit") + " \u00B7 top: " + top.appName;
                    // The title is optional, so the dash is added only when there is one to follow
                    // it.
                    if (top.title) rank.detail += " \u2014 " + *top.title;
                }
                rank.status = Status::done;
                stamp(rank, at);
            },
            [&](const E::Acted& e) {
                auto& act = row(WindowSearchStage::act);
                act.detail = e.windowID && e.raised ? fmt::format("raised window #{}", *e.windowID)
                                                    : std::string("no match raised");
                act.status = e.raised ? Status::done : Status::failed;
                stamp(act, at);
            },
            [&](const E::DescribeComplete&) {
                // Cleared so that a Finished or Ranked event after this one treats the describe
                // row like the others.
                enrichActive_ = false;
                auto& describe = row(WindowSearchStage::describe);
                // A run can end without storing any description, and "no descriptions" then
                // replaces the count.
                describe.detail = describe.count == 0 ? describePrefix() + "no descriptions"
                                                      : fmt::format("{}{} described", describePrefix(), describe.count);
                describe.status = Status::done;
                stamp(describe, at);
            },
            [&](const E::Finished&) {
                isFinished_ = true;
                for (auto& r : rows_) {
                    // Only active rows are closed. A stage that was never reached stays pending,
                    // and a failed one stays failed.
                    if (r.status != Status::active) continue;
                    // If the search finishes before the background run, the describe row stays
                    // active and DescribeComplete settles it later.
                    if (r.stage == WindowSearchStage::describe && enrichActive_) continue;
                    r.status = Status::done;
                    stamp(r, at);
                }
            },
        },
        event.kind);
}

// Builds a separate copy made of plain strings, so later events do not change a state already
// handed out. A row that was never stamped gets an empty time; 12.34 seconds becomes "12.3s".
WindowSearchTraceViewState WindowSearchTrace::viewState() const {
    WindowSearchTraceViewState out;
    out.query = query_;
    out.isFinished = isFinished_;
    for (const auto& r : rows_) {
        out.rows.push_back(WindowSearchTraceViewState::Row{
            std::string(enumName(r.stage)),
            std::string(displayName(r.stage)),
            std::string(enumName(r.status)),
            std::string(glyph(r.status)),
            r.detail,
            r.elapsed ? fmt::format("{:.1f}s", *r.elapsed) : std::string(),
        });
    }
    return out;
}

}  // namespace quorlane
