#include "appmodel/ScreenInventoryPanelModel.hpp"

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
    for (std::size_t i = 0; i < snapshot_->items.size(); ++i)
        out.push_back({static_cast<std::int64_t>(i + 1), snapshot_->items[i], snapshot_->displayBounds});
    return out;
}

void ScreenInventoryPanelModel::perform(ScreenInventoryActionKind action, const ScreenInventoryPanelRow& row) const {
    if (isLoading_ || !snapshot_) return;
    if (onCommand) onCommand(ScreenInventoryCommand{row.number, action}, *snapshot_);
}

}  // namespace quorlane
