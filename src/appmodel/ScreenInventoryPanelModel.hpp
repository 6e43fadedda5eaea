#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/ScreenInventoryCommand.hpp"
#include "agent/ScreenInventoryProgress.hpp"
#include "agent/ScreenInventorySnapshot.hpp"
#include "appmodel/ScreenInventoryPanelRow.hpp"
#include "base/Clock.hpp"

namespace quorlane {

// What the Screen Inventory panel shows: the inventory, a status line, whether an inventory or
// an action is under way, and its progress. The panel's window writes it; the views read it and
// forward the user's requests. Main thread only.
class ScreenInventoryPanelModel {
public:
    const std::optional<ScreenInventorySnapshot>& snapshot() const { return snapshot_; }
    const std::optional<std::string>& status() const { return status_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<ScreenInventoryProgress>& progress() const { return progress_; }
    const std::optional<WallTime>& startedAt() const { return startedAt_; }

    // Each assignment notifies onChange.
    void setSnapshot(std::optional<ScreenInventorySnapshot> value);
    void setStatus(std::optional<std::string> value);
    void setLoading(bool value);
    void setProgress(std::optional<ScreenInventoryProgress> value);
    void setStartedAt(std::optional<WallTime> value);

    // One row per item of the snapshot, numbered from 1, for the first `maximumRows` items: a
    // hostile or broken model may answer thousands, and a list of them freezes the panel.
    std::vector<ScreenInventoryPanelRow> rows() const;
    // The items past the last row.
    std::size_t unlistedCount() const;
    static constexpr std::size_t maximumRows = 500;
    // Hands the command for that row to onCommand, unless loading or without a snapshot.
    void perform(ScreenInventoryActionKind action, const ScreenInventoryPanelRow& row) const;

    std::function<void()> onChange;
    std::function<void()> onRefresh;
    std::function<void(const ScreenInventoryCommand&, const ScreenInventorySnapshot&)> onCommand;

private:
    void changed() const {
        if (onChange) onChange();
    }

    std::optional<ScreenInventorySnapshot> snapshot_;
    std::optional<std::string> status_;
    bool isLoading_ = false;
    std::optional<ScreenInventoryProgress> progress_;
    std::optional<WallTime> startedAt_;
};

}  // namespace quorlane
