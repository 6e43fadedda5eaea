#pragma once

#include <QColor>
#include <QFont>
#include <QSize>
#include <QString>
#include <QWidget>

namespace quorlane {

// A rounded badge of white text on a colour, used by the screen-inventory overlay for item
// numbers and its header. Text that does not fit is cut at the tail.
class InventoryLabelView : public QWidget {
public:
    static constexpr int horizontalInset = 9;
    static constexpr int verticalInset = 5;
    static constexpr double cornerRadius = 6;

    explicit InventoryLabelView(const QFont& font, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    void setBackgroundColor(const QColor& colour);
    const QColor& backgroundColor() const { return background_; }

    // What the text needs on one line.
    QSize textSize() const;
    // The text's size plus the insets on both sides.
    QSize fittingSize() const;
    // The text as drawn in the current width: cut at the tail with an ellipsis when too long.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor background_{Qt::black};
};

}  // namespace quorlane
