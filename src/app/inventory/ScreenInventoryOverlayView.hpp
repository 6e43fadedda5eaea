#pragma once

#include <QColor>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QWidget>

#include <array>
#include <optional>
#include <vector>

#include "agent/ScreenInventorySnapshot.hpp"

namespace quorlane {

class InventoryLabelView;
class InventoryOutlineView;

// What the screen-inventory overlay draws over one display: a numbered, coloured badge and a
// rounded outline for each item, and a dark header badge in the top-left corner naming the
// profile and counting its items. View coordinates are the inventory's desktop points moved to
// the display's top-left corner (and scaled to Qt's logical units where Qt scales the screen).
class ScreenInventoryOverlayView : public QWidget {
public:
    struct ItemViews {
        InventoryOutlineView* outline = nullptr;
        InventoryLabelView* label = nullptr;
    };

    static constexpr int minimumBadgeWidth = 28;

    explicit ScreenInventoryOverlayView(QWidget* parent = nullptr);

    // `scale`: view units per desktop point.
    void setSnapshot(ScreenInventorySnapshot snapshot, double scale = 1);
    const std::optional<ScreenInventorySnapshot>& snapshot() const { return snapshot_; }

    // Grows the badge and outline pairs to the item count (they are never removed) and gives
    // them their colours and texts.
    void reconcileItemViews();
    // Places the header, outlines and badges; items too small to see get none.
    void layoutItems();
    // Where something is drawn, for windows that cannot be translucent.
    QRegion drawnRegion() const;

    InventoryLabelView* header() const { return header_; }
    const std::vector<ItemViews>& itemViews() const { return itemViews_; }

    // Green, blue, orange, pink, teal, yellow: item n takes colour (n - 1) mod 6.
    static const std::array<QColor, 6>& itemPalette();
    // A quarter of a sixteenth of the box's width, held to 2...4.
    static double outlineLineWidth(double boxWidth);
    // On the box's top edge, left-aligned with it; at the top of the display it slides down over
    // the box, near the right edge it narrows but keeps minimumBadgeWidth.
    static QRect badgeFrame(const QRectF& box, QSize textSize, int viewWidth);
    // "3 Save"
    static QString badgeText(std::size_t number, const std::string& label);
    // "UI Elements: 14 items"
    // "UI: 12 items", or with more items than are drawn "UI: 10000 items (300 shown)".
    static QString headerText(const std::string& profileName, std::size_t count, std::size_t shown);
    // Outlines drawn at most: thousands of widgets freeze the overlay.
    static constexpr std::size_t maximumShownItems = 300;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    InventoryLabelView* header_;
    std::vector<ItemViews> itemViews_;
    std::optional<ScreenInventorySnapshot> snapshot_;
    double scale_ = 1;
};

}  // namespace quorlane
