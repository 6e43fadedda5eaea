#pragma once

#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "agent/ScreenInventoryProgress.hpp"
#include "base/Clock.hpp"

class QLabel;
class QProgressBar;
class QTimer;

namespace quorlane {

// What the Screen Inventory panel shows while an inventory is built: the stage and its detail,
// a bar with the step when the producer counts units, the time since the build began and the
// items found so far. Redraws once a second while on screen.
class ScreenInventoryLoadingView : public QWidget {
public:
    explicit ScreenInventoryLoadingView(std::shared_ptr<const Clock> clock, QWidget* parent = nullptr);

    // Redraws at once, and a second after each redraw while shown.
    void setState(std::optional<ScreenInventoryProgress> progress, std::optional<WallTime> startedAt);

    // "Building screen inventory" without a progress.
    std::string titleText() const;
    // "Working." without a progress or with an empty detail.
    std::string detailText() const;
    // "Step 3 of 5": the step under way, never past the total; empty without units.
    std::string stepText() const;
    // Whole seconds since the start, never negative: "73s"; "0s" without a start.
    std::string elapsedText(WallTime now) const;
    // "7 items so far", "1 item so far"; none when the producer does not count.
    std::optional<std::string> itemCountText() const;

    QLabel* titleLabel() const { return title_; }
    QLabel* detailLabel() const { return detail_; }
    QProgressBar* bar() const { return bar_; }
    QLabel* stepLabel() const { return step_; }
    QLabel* waitingLabel() const { return waiting_; }
    QLabel* elapsedLabel() const { return elapsed_; }
    QLabel* itemCountLabel() const { return itemCount_; }
    bool isTicking() const;

    // Reads the clock and redraws.
    void redraw();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::shared_ptr<const Clock> clock_;
    std::optional<ScreenInventoryProgress> progress_;
    std::optional<WallTime> startedAt_;
    QTimer* timer_;
    QLabel* title_;
    QLabel* detail_;
    QProgressBar* bar_;
    QLabel* step_;
    QLabel* waiting_;
    QLabel* elapsed_;
    QLabel* itemCount_;
};

}  // namespace quorlane
