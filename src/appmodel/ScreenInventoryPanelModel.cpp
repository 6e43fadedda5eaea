/*
 * Keeps the state behind the panel and turns it into rows and commands. The setters store first
 * and notify last, so a listener that reads back sees the new value. Rows are built afresh from
 * the snapshot on each request.
 */
#include "appmodel/ScreenInventoryPanelModel.hpp"

#include <algorithm>

namespace quorlane {

void ScreenInventoryPanelModel::setSnapshot(std::optional<ScreenInventorySnapshot> value) {
    snapshot_ = std::move(value);
    changed();
}

void ScreenInventoryPanelModel::setStatus(std::optional<std::string> value) {
    status_ = std::move(value);
    changed();
}

void ScreenInventoryPanelModel::setLoading(bool value) {
    isLoading_ = value;
    changed();
}

void ScreenInventoryPanelModel::setProgress(std::optional<ScreenInventoryProgress> value) {
    progress_ = std::move(value);
    changed();
}

void ScreenInventoryPanelModel::setStartedAt(std::optional<WallTime> value) {
    startedAt_ = value;
    changed();
}

std::vector<ScreenInventoryPanelRow> ScreenInventoryPanelModel::rows() const {
    std::vector<ScreenInventoryPanelRow> out;
    if (!snapshot_) return out;
    // With 620 items this gives 500 rows, and unlistedCount answers the other 120.
    const std::size_t shown = std::min(snapshot_->items.size(), maximumRows);
    out.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i)
        out.push_back({static_cast<std::int64_t>(i + 1), snapshot_->items[i], snapshot_->displayBounds});
    return out;
}

std::size_t ScreenInventoryPanelModel::unlistedCount() const {
    // The size is compared first because the subtraction is unsigned: 3 items would wrap to a huge
    // count instead of giving 0.
    return snapshot_ && snapshot_->items.size() > maximumRows ? snapshot_->items.size() - maximumRows : 0;
}

void ScreenInventoryPanelModel::perform(ScreenInventoryActionKind action, const ScreenInventoryPanelRow& row) const {
    if (isLoading_ || !snapshot_) return;
    // The command carries just the row's number and the action, so the snapshot goes with it.
    if (onCommand) onCommand(ScreenInventoryCommand{row.number, action}, *snapshot_);
}

}  // namespace quorlane
