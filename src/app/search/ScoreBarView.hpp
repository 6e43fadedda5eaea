#pragma once

#include <QWidget>

#include <array>

namespace quorlane {

// The stacked bar under a picker row: how the fused score splits into semantic, exact, lexical and
// recency shares. The segments fill the whole width as soon as one share is positive, so the bar
// shows the composition, not the size, of the score.
class ScoreBarView : public QWidget {
public:
    explicit ScoreBarView(QWidget* parent = nullptr);

    // Semantic, exact, lexical, recency.
    void setShares(std::array<int, 4> shares);
    const std::array<int, 4>& shares() const { return shares_; }

    // The widths of the four segments, from the left edge, for a bar `width` wide.
    static std::array<double, 4> segmentWidths(double width, const std::array<int, 4>& shares);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<int, 4> shares_{};
};

}  // namespace quorlane
