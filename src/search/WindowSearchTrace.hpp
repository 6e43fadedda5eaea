#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/Clock.hpp"
#include "base/EnumNames.hpp"
#include "search/WindowSearchEvent.hpp"
#include "search/WindowSearchStage.hpp"
#include "search/WindowSearchTraceViewState.hpp"

namespace quorlane {

// The fold of one search's progress events into seven stage rows, for the trace overlay.
// A plain value; the application applies events and reads the view state on the main thread.
class WindowSearchTrace {
public:
    enum class Status { pending, active, done, failed };

    struct Row {
        WindowSearchStage stage = WindowSearchStage::enumerate;
        Status status = Status::pending;
        std::int64_t count = 0;
        std::string detail;
        // Seconds from the search's start to the event that last updated the row.
        std::optional<double> elapsed;
        bool operator==(const Row&) const = default;
    };

    WindowSearchTrace();

    const std::string& query() const { return query_; }
    const std::optional<WallTime>& startedAt() const { return startedAt_; }
    bool isFinished() const { return isFinished_; }
    const std::array<Row, 7>& rows() const { return rows_; }
    const std::optional<std::string>& describeModel() const { return describeModel_; }
    bool enrichActive() const { return enrichActive_; }

    // Accepts every kind in every state; never fails.
    void apply(const WindowSearchEvent& event);
    WindowSearchTraceViewState viewState() const;

    bool operator==(const WindowSearchTrace&) const = default;

private:
    Row& row(WindowSearchStage stage) { return rows_[static_cast<std::size_t>(stage)]; }
    void stamp(Row& row, WallTime at) const;
    // Closes the enumerate row when a per-window event arrives without an `enumerated` one.
    void settleEnumerate(WallTime at);
    void bump(WindowSearchStage stage) { ++row(stage).count; }
    std::string describePrefix() const;
    static std::array<Row, 7> freshRows();

    std::string query_;
    std::optional<WallTime> startedAt_;
    bool isFinished_ = false;
    std::array<Row, 7> rows_;
    std::optional<std::string> describeModel_;
    bool enrichActive_ = false;
    std::int64_t enrichTarget_ = 0;
    std::int64_t captureFailures_ = 0;
};

template <>
struct EnumNames<WindowSearchTrace::Status> {
    static constexpr std::array<std::pair<WindowSearchTrace::Status, std::string_view>, 4> entries{{
        {WindowSearchTrace::Status::pending, "pending"},
        {WindowSearchTrace::Status::active, "active"},
        {WindowSearchTrace::Status::done, "done"},
        {WindowSearchTrace::Status::failed, "failed"},
    }};
};

}  // namespace quorlane
