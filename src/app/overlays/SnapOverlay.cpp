/*
 * Draws the snap preview in one reusable frameless window held by a shared Impl. A preview, given
 * directly or through the handler from pendingZoneHandler(), reaches Impl::show, which looks up
 * the zone's name and colour, converts the frame to logical coordinates and picks the translucent
 * or the outline look; present() stores the style and paintEvent() draws from it. When the native
 * window is lost, Impl retires the widget and makes a hidden replacement, so there is a window to
 * call on between calls.
 */
#include "app/overlays/SnapOverlay.hpp"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QWidget>
#include <utility>

#include "app/core/CoordinateSpace.hpp"
#include "app/core/NativeWindowLoss.hpp"
#include "app/core/RetiredWindows.hpp"
#include "platform/x11/X11Compositing.hpp"

namespace quorlane {

namespace {

constexpr int borderWidth = 2;
constexpr int outlineWidth = 4;  // without translucency the outline alone must be seen
constexpr double cornerRadius = 10;
constexpr int labelPixelSize = 22;
constexpr int labelPadding = 12;

const QColor systemBlue(0, 122, 255);
const QColor systemTeal(48, 176, 199);
const QColor systemGreen(52, 199, 89);
const QColor systemPurple(175, 82, 222);

// Only on X11 is a compositing manager looked for; other platforms count as translucent.
// Impl::show asks again for each preview, so a manager that starts or stops is noticed at the next
// one.
bool translucencyShows() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    return x11CompositingManagerRunning();
}

class OverlayWindow final : public QWidget {
public:
    OverlayWindow()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus |
                               Qt::BypassWindowManagerHint) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_X11DoNotAcceptFocus);
        setFocusPolicy(Qt::NoFocus);
        setWindowTitle(QStringLiteral("Quorlane snap preview"));
        font_ = QGuiApplication::font();
        font_.setPixelSize(labelPixelSize);
        font_.setWeight(QFont::DemiBold);
    }

    // The style and geometry are set before the mask, because labelRect() measures the new text
    // and centres it in the new size.
    void present(const SnapOverlay::Style& style, const QRect& geometry, bool outlineOnly) {
        style_ = style;
        outlineOnly_ = outlineOnly;
        setGeometry(geometry);
        if (outlineOnly_) {
            const QRect all(QPoint(0, 0), geometry.size());
            // The ring is the full rectangle minus one inset by outlineWidth: a 400x300 window
            // loses its inner 392x292 and keeps 4 pixels on each side.
            QRegion shape = QRegion(all) - QRegion(all.adjusted(outlineWidth, outlineWidth, -outlineWidth, -outlineWidth));
            shape += labelRect();
            setMask(shape);
        } else {
            // The window is reused, so a mask left from an outline preview would cut the
            // translucent one.
            clearMask();
        }
        update();
    }

    const SnapOverlay::Style& currentStyle() const { return style_; }
    bool outlineOnly() const { return outlineOnly_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Source mode replaces the old pixels with transparent ones; painting transparent in
        // SourceOver mode would leave them as they were.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

        if (outlineOnly_) {
            // The fill covers the whole window, but the mask lets only the ring and the name's box
            // show.
            painter.fillRect(rect(), style_.colour);
            QPainterPath pill;
            pill.addRoundedRect(labelRect(), cornerRadius, cornerRadius);
            painter.fillPath(pill, style_.colour.darker(130));
        } else {
            QColor fill = style_.colour;
            fill.setAlphaF(0.22);
            QColor border = style_.colour;
            border.setAlphaF(0.95);
            // The pen is centred on the path, so the box is inset by half its width. With a 2
            // pixel border, a 400x300 window gives a 398x298 box at (1, 1) and no part of the
            // stroke falls outside.
            const QRectF box = QRectF(rect()).adjusted(borderWidth / 2.0, borderWidth / 2.0, -borderWidth / 2.0,
                                                       -borderWidth / 2.0);
            painter.setPen(QPen(border, borderWidth));
            painter.setBrush(fill);
            painter.drawRoundedRect(box, cornerRadius, cornerRadius);
        }
        painter.setPen(Qt::white);
        painter.setFont(font_);
        painter.drawText(rect(), Qt::AlignCenter, style_.text);
    }

private:
    // The name's box, centred, with room around the text.
    QRect labelRect() const {
        // The padding is 12 pixels left and right but 6 above and below: text of 60x26 gives a box
        // of 84x38.
        const QFontMetrics metrics(font_);
        const QSize text = metrics.size(Qt::TextSingleLine, style_.text);
        QRect box(QPoint(0, 0), text + QSize(2 * labelPadding, labelPadding));
        box.moveCenter(rect().center());
        return box;
    }

    SnapOverlay::Style style_;
    bool outlineOnly_ = false;
    QFont font_;
};

}  // namespace

// Shared, so that the loss callback and queued previews can hold it weakly and find out that the
// overlay is gone.
struct SnapOverlay::Impl : std::enable_shared_from_this<Impl> {
    std::shared_ptr<WindowDestructionWatching> destruction;
    std::unique_ptr<OverlayWindow> window;
    RetiredWindows retired;

    void make() {
        window = std::make_unique<OverlayWindow>();
        window->hide();
        std::weak_ptr<Impl> weak = weak_from_this();
        NativeWindowLoss::watch(window.get(), destruction, [weak] {
            // Qt would show the dead native window again: the next preview gets a new one.
            if (const auto impl = weak.lock()) {
                // release() gives the widget up without destroying it while its own loss is being
                // reported. It leaves the pointer null, so make() must follow at once; the new
                // window starts hidden.
                impl->retired.take(impl->window.release());
                impl->make();
            }
        });
    }
    void show(const ZonePreview& preview) {
        // Place, style and mask are set before the window is shown, so it does not appear with
        // those of the preview before.
        window->present(style(preview.zone), CoordinateSpace::toLogical(preview.frame), !translucencyShows());
        window->show();
        window->raise();
    }
};

// make() runs only after make_shared has finished, since weak_from_this() would be empty inside
// Impl's constructor. The destruction watcher is stored first because make() passes it on.
SnapOverlay::SnapOverlay(std::shared_ptr<WindowDestructionWatching> destruction) : impl_(std::make_shared<Impl>()) {
    impl_->destruction = std::move(destruction);
    impl_->make();
}

SnapOverlay::~SnapOverlay() = default;

SnapOverlay::Style SnapOverlay::style(SnapZone zone) {
    switch (zone) {
        case SnapZone::leftHalf: return {QStringLiteral("Left"), systemBlue};
        case SnapZone::rightHalf: return {QStringLiteral("Right"), systemBlue};
        case SnapZone::topHalf: return {QStringLiteral("Top"), systemBlue};
        case SnapZone::bottomHalf: return {QStringLiteral("Bottom"), systemBlue};
        case SnapZone::topLeft: return {QStringLiteral("Top-Left Quarter"), systemTeal};
        case SnapZone::topRight: return {QStringLiteral("Top-Right Quarter"), systemTeal};
        case SnapZone::bottomLeft: return {QStringLiteral("Bottom-Left Quarter"), systemTeal};
        case SnapZone::bottomRight: return {QStringLiteral("Bottom-Right Quarter"), systemTeal};
        case SnapZone::maximize: return {QStringLiteral("Maximize"), systemGreen};
        case SnapZone::center: return {QStringLiteral("Center"), systemPurple};
    }
    // Every zone needs a case above: reaching this point is undefined behaviour, not a default
    // style.
    std::unreachable();
}

void SnapOverlay::show(const ZonePreview& preview) { impl_->show(preview); }

void SnapOverlay::hide() { impl_->window->hide(); }

bool SnapOverlay::isVisible() const { return impl_->window->isVisible(); }

// The handler captures only a weak pointer and locks it inside the queued call, so Impl is
// touched, and a last reference dropped, on the application's thread alone. The preview is copied
// into the call because the caller's reference may be gone by the time it runs.
std::function<void(const std::optional<ZonePreview>&)> SnapOverlay::pendingZoneHandler() {
    std::weak_ptr<Impl> weak = impl_;
    return [weak](const std::optional<ZonePreview>& preview) {
        QCoreApplication* application = QCoreApplication::instance();
        // With no application object there is no event loop to post to, and the preview is
        // dropped.
        if (!application) return;
        QMetaObject::invokeMethod(
            application,
            [weak, preview] {
                auto impl = weak.lock();
                if (!impl) return;
                if (preview)
                    impl->show(*preview);
                else
                    impl->window->hide();
            },
            Qt::QueuedConnection);
    };
}

QWidget* SnapOverlay::window() const { return impl_->window.get(); }

QString SnapOverlay::labelText() const { return impl_->window->currentStyle().text; }

bool SnapOverlay::isOutlineOnly() const { return impl_->window->outlineOnly(); }

}  // namespace quorlane
