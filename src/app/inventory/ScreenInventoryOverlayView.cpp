/*
 * Keeps a reusable pool of outline and badge widgets and places them over the boxes of a snapshot.
 * The order is setSnapshot(), which only stores, then reconcileItemViews(), which fills the pool
 * and sets texts and colours, then layoutItems(), which turns desktop boxes into view geometry and
 * shows or hides each pair. drawnRegion() reads the resulting geometry and visibility, so it is
 * right only after a layout. Pool entry i belongs to item i of the snapshot, and entries past the
 * shown count stay hidden for later use.
 */
#include "app/inventory/ScreenInventoryOverlayView.hpp"

#include <QPainterPath>
#include <QPolygon>

#include <algorithm>
#include <cmath>

#include "app/inventory/InventoryLabelView.hpp"
#include "app/inventory/InventoryOutlineView.hpp"

namespace quorlane {

namespace {

QFont overlayFont(bool monospaced, int pointSize) {
    QFont font = monospaced ? QFont(QStringLiteral("monospace")) : QFont();
    // The hint makes Qt look for another fixed-width font when the named family is not found.
    if (monospaced) font.setStyleHint(QFont::Monospace);
    font.setPointSize(pointSize);
    font.setWeight(QFont::DemiBold);
    return font;
}

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(float(alpha));
    return colour;
}

QRect wholeRect(const QRectF& r) {
    const int left = int(std::lround(r.left()));
    const int top = int(std::lround(r.top()));
    return QRect(left, top, int(std::lround(r.right())) - left, int(std::lround(r.bottom())) - top);
}

QRegion roundedRegion(const QRectF& r, double radius) {
    // An empty rectangle gives an empty region, which drawnRegion() relies on when an outline is
    // too small to have a hollow middle.
    if (r.width() <= 0 || r.height() <= 0) return {};
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}

}  // namespace

ScreenInventoryOverlayView::ScreenInventoryOverlayView(QWidget* parent)
    : QWidget(parent), header_(new InventoryLabelView(overlayFont(false, 13), this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    header_->setBackgroundColor(withAlpha(Qt::black, 0.72));
    header_->hide();
}

const std::array<QColor, 6>& ScreenInventoryOverlayView::itemPalette() {
    static const std::array<QColor, 6> colours{QColor(52, 199, 89), QColor(0, 122, 255),  QColor(255, 149, 0),
                                               QColor(255, 45, 85), QColor(48, 176, 199), QColor(255, 204, 0)};
    return colours;
}

double ScreenInventoryOverlayView::outlineLineWidth(double boxWidth) {
    // A sixteenth of the width within the limits: 48 gives 3, 20 gives 2 and 200 gives 4.
    return std::clamp(boxWidth * 0.0625, 2.0, 4.0);
}

QRect ScreenInventoryOverlayView::badgeFrame(const QRectF& box, QSize textSize, int viewWidth) {
    const int height = textSize.height() + 2 * InventoryLabelView::verticalInset;
    const int left = int(std::lround(box.left()));
    // In a view 1920 wide, a box at 1880 leaves 1920 - 1880 - 4 = 36, so a badge wanting 78 gets
    // 36 and its text is cut. At 1910 the room would be 6; the minimum of 28 wins and the badge
    // runs past the view's edge.
    const int room = std::max(viewWidth - left - 4, minimumBadgeWidth);
    const int wanted = std::max(textSize.width() + 2 * InventoryLabelView::horizontalInset, minimumBadgeWidth);
    // A badge 25 high over a box at 100 starts at 75; over a box at 10 it would start at -15, so
    // it starts at 0 and covers part of the box.
    const int top = std::max(int(std::lround(box.top())) - height, 0);
    return QRect(left, top, std::min(room, wanted), height);
}

QString ScreenInventoryOverlayView::badgeText(std::size_t number, const std::string& label) {
    return QString::number(number) + QLatin1Char(' ') + QString::fromStdString(label);
}

QString ScreenInventoryOverlayView::headerText(const std::string& profileName, std::size_t count, std::size_t shown) {
    QString text = QString::fromStdString(profileName) + QStringLiteral(": ") + QString::number(count) +
                   QStringLiteral(" items");
    if (shown < count) text += QStringLiteral(" (") + QString::number(shown) + QStringLiteral(" shown)");
    return text;
}

void ScreenInventoryOverlayView::setSnapshot(ScreenInventorySnapshot snapshot, double scale) {
    snapshot_ = std::move(snapshot);
    // A scale that is zero, negative or not finite would collapse, mirror or lose the boxes, so 1
    // is used instead.
    scale_ = std::isfinite(scale) && scale > 0 ? scale : 1;
}

void ScreenInventoryOverlayView::reconcileItemViews() {
    const std::size_t total = snapshot_ ? snapshot_->items.size() : 0;
    const std::size_t count = std::min(total, maximumShownItems);
    while (itemViews_.size() < count) {
        auto* outline = new InventoryOutlineView(this);
        // Made after its outline, so Qt stacks the badge above it where the two overlap. Both stay
        // hidden until layoutItems() has given them a place.
        auto* label = new InventoryLabelView(overlayFont(true, 12), this);
        outline->hide();
        label->hide();
        itemViews_.push_back({outline, label});
    }
    const auto& colours = itemPalette();
    for (std::size_t i = 0; i < itemViews_.size(); ++i) {
        const auto& pair = itemViews_[i];
        // Left over from a longer snapshot. They must be hidden here, because layoutItems() goes
        // no further than the current items.
        if (i >= count) {
            pair.outline->hide();
            pair.label->hide();
            continue;
        }
        const QColor& colour = colours[i % colours.size()];
        pair.outline->setStrokeColor(withAlpha(colour, 0.92));
        pair.label->setBackgroundColor(withAlpha(colour, 0.95));
        pair.label->setText(badgeText(i + 1, snapshot_->items[i].label));
    }
    header_->setText(headerText(snapshot_ ? snapshot_->profileName : std::string(), total, count));
}

void ScreenInventoryOverlayView::layoutItems() {
    if (!snapshot_) {
        header_->hide();
        for (const auto& pair : itemViews_) {
            pair.outline->hide();
            pair.label->hide();
        }
        return;
    }
    const Rect& display = snapshot_->displayBounds;
    // Both bounds are needed: items past the shown maximum have no pair, and a resize can bring a
    // layout before the pool has been filled for a new snapshot.
    for (std::size_t i = 0; i < snapshot_->items.size() && i < itemViews_.size(); ++i) {
        const auto& pair = itemViews_[i];
        const Rect box = snapshot_->items[i].desktopBox.standardized();
        const double width = box.size.width * scale_;
        const double height = box.size.height * scale_;
        // Written as a negated comparison so that a width or height that is not a number is
        // skipped too.
        if (!(width > 1) || !(height > 1)) {
            pair.outline->hide();
            pair.label->hide();
            continue;
        }
        // Relative to the display's corner, then scaled: x 2020 on a display starting at 1920 is
        // 100 points in, or 50 at scale 0.5.
        const QRectF inView((box.origin.x - display.minX()) * scale_, (box.origin.y - display.minY()) * scale_, width,
                            height);
        pair.outline->setGeometry(wholeRect(inView));
        pair.outline->setLineWidth(outlineLineWidth(inView.width()));
        pair.label->setGeometry(badgeFrame(inView, pair.label->textSize(), this->width()));
        pair.outline->show();
        pair.label->show();
    }
    header_->setGeometry(QRect(QPoint(12, 12), header_->fittingSize()));
    header_->show();
}

QRegion ScreenInventoryOverlayView::drawnRegion() const {
    QRegion region;
    // isVisibleTo() ignores whether the window itself is on screen. With isVisible() the region
    // would be empty when taken before the window is first shown.
    if (header_->isVisibleTo(this)) region += roundedRegion(header_->geometry(), InventoryLabelView::cornerRadius);
    for (const auto& pair : itemViews_) {
        if (pair.outline->isVisibleTo(this)) {
            const QRectF outer = pair.outline->geometry();
            // The stroke's width rounded up, plus one for its soft edge: a line of 2.5 keeps a
            // ring of 4. An outline 5 wide with a ring of 3 has no middle left to subtract and
            // stays solid.
            const double inset = std::ceil(pair.outline->lineWidth()) + 1;
            region += roundedRegion(outer, InventoryOutlineView::cornerRadius) -
                      roundedRegion(outer.adjusted(inset, inset, -inset, -inset), 0);
        }
        if (pair.label->isVisibleTo(this))
            region += roundedRegion(pair.label->geometry(), InventoryLabelView::cornerRadius);
    }
    return region;
}

// Badge widths depend on the view's width, so they are worked out again.
void ScreenInventoryOverlayView::resizeEvent(QResizeEvent*) { layoutItems(); }

}  // namespace quorlane
