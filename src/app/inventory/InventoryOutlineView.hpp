#pragma once

#include <QColor>
#include <QWidget>

namespace quorlane {

// The rounded outline the screen-inventory overlay draws around one item's box.
class InventoryOutlineView : public QWidget {
public:
    static constexpr double cornerRadius = 5;

    explicit InventoryOutlineView(QWidget* parent = nullptr);

    void setStrokeColor(const QColor& colour);
    const QColor& strokeColor() const { return stroke_; }
    void setLineWidth(double width);
    double lineWidth() const { return lineWidth_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor stroke_;
    double lineWidth_ = 2;
};

}  // namespace quorlane
