/*
 * Shows the dictation status in a small dark panel that takes neither focus nor input. Calls from
 * outside go to state_, which decides what is shown; the widgets are then brought in line with it
 * by relayout() for the rows, applyOrb() for the orb, syncTicker() for the timer and show() or
 * hide() for the window. While the ticker runs, tick() refreshes live text without a new layout.
 * Notices share the same window and are hidden by a timed lease, which a later update cancels. If
 * the native window is destroyed from outside, windowLost() builds fresh widgets and fills them
 * from the same state.
 */
#include "app/indicator/SttIndicator.hpp"

#include <QBitmap>
#include <QCursor>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTextLayout>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/indicator/MicrophoneLevelView.hpp"
#include "app/placement/AppSurfacePlacement.hpp"
#include "app/placement/TransientPresentationLease.hpp"
#include "app/core/NativeWindowLoss.hpp"
#include "app/core/NoticesRead.hpp"
#include "app/core/QtMainThread.hpp"
#include "appmodel/SurfaceFramePlacement.hpp"
#include "base/Clock.hpp"
#include "base/Log.hpp"
#include "base/Scheduler.hpp"
#include "platform/x11/X11Compositing.hpp"

namespace quorlane {

namespace {

using Row = SttIndicatorState::Row;
using RowKind = SttIndicatorState::RowKind;
using RowTone = SttIndicatorState::RowTone;

constexpr int indicatorWidth = 420;
constexpr int rowX = 48;
// Rows end at 48 + 356 = 404, which leaves a margin of 16 at the right of the 420-wide panel.
constexpr int rowWidth = 356;

// Translucency needs a compositing manager; without one an X server draws the clear parts black.
bool indicatorCanBeTranslucent() {
    // Platforms other than xcb are taken to composite; the X11 query is made on xcb alone.
    if (QGuiApplication::platformName() != "xcb") return true;
    return x11CompositingManagerRunning();
}

// The dark rounded panel behind the rows: translucent over a compositor, else opaque and cut to
// its rounded shape.
class IndicatorWindow : public QWidget {
public:
    IndicatorWindow()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                               Qt::X11BypassWindowManagerHint),
          translucent_(indicatorCanBeTranslucent()) {
        setObjectName("sttIndicator");
        // Must be set before the native window is created, as Qt picks the window's pixel format
        // then. That is why the choice is made once, in the constructor, and kept for the widget's
        // life.
        setAttribute(Qt::WA_TranslucentBackground, translucent_);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        resize(indicatorWidth, 120);
    }

    bool isTranslucent() const { return translucent_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        if (translucent_) {
            painter.setBrush(QColor(0, 0, 0, 168));
            painter.drawRoundedRect(rect(), 16, 16);
        } else {
            // Fills the whole rectangle; the rounded corners come from the mask set in
            // resizeEvent().
            painter.fillRect(rect(), QColor(38, 38, 40));
        }
    }
    void resizeEvent(QResizeEvent*) override {
        // A translucent panel gets its corners from the painted alpha. An opaque one needs a mask
        // of its exact size, so the mask is drawn again on every resize: color0 cuts a pixel away,
        // color1 keeps it.
        if (translucent_) return;
        QBitmap shape(size());
        shape.fill(Qt::color0);
        QPainter painter(&shape);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::color1);
        painter.drawRoundedRect(rect(), 16, 16);
        // The painter has to let go of the bitmap before the bitmap is used as the mask.
        painter.end();
        setMask(shape);
    }

private:
    const bool translucent_;
};

QColor orbColor(SttIndicatorState::OrbColor color) {
    switch (color) {
        case SttIndicatorState::OrbColor::red: return QColor(255, 59, 48);
        case SttIndicatorState::OrbColor::orange: return QColor(255, 149, 0);
        case SttIndicatorState::OrbColor::gray: return QColor(142, 142, 147);
        case SttIndicatorState::OrbColor::blue: return QColor(0, 122, 255);
    }
    std::unreachable();
}

// The recording orb: a 14-point circle scaled and faded by the level, or pulsing while engines work.
class OrbView : public QWidget {
public:
    explicit OrbView(QWidget* parent) : QWidget(parent), pulse_(new QVariantAnimation(this)) {
        // The resting circle would sit at 20,20 with a size of 14, so its centre is 27,27. The
        // widget starts at 15,15 and paints around its own 12,12, which is the same point. The
        // largest pulse, 14 * 1.25 = 17.5, fits in 24.
        setGeometry(20 - 5, 20 - 5, 24, 24);  // room for the scaled-up circle
        pulse_->setStartValue(0.0);
        // The value runs 0, 1, 0 in each loop, so the end meets the next start without a jump.
        pulse_->setKeyValueAt(0.5, 1.0);
        pulse_->setEndValue(0.0);
        pulse_->setDuration(1300);
        pulse_->setLoopCount(-1);
        pulse_->setEasingCurve(QEasingCurve::InOutSine);
        connect(pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            const double t = value.toDouble();
            // Size and opacity move together: at t = 0.5 the scale is 0.975 and the opacity 0.725.
            scale_ = 0.7 + (1.25 - 0.7) * t;
            opacity_ = 0.45 + (1.0 - 0.45) * t;
            update();
        });
    }
    void apply(const SttIndicatorState::Orb& orb) {
        color_ = orbColor(orb.color);
        if (orb.pulse) {
            // A pulse already under way carries on from where it is, so repeated states don't make
            // the orb jerk.
            if (pulse_->state() != QAbstractAnimation::Running) pulse_->start();
        } else {
            // Stop first: a running animation would overwrite the scale and opacity set here on
            // its next step.
            pulse_->stop();
            scale_ = orb.scale;
            opacity_ = orb.opacity;
        }
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor color = color_;
        color.setAlphaF(static_cast<float>(std::clamp(opacity_, 0.0, 1.0)));
        painter.setBrush(color);
        const double diameter = 14 * scale_;
        painter.drawEllipse(QPointF(12, 12), diameter / 2, diameter / 2);
    }

private:
    QVariantAnimation* pulse_;
    QColor color_{255, 59, 48};
    double scale_ = 1;
    double opacity_ = 1;
};

// The label starts hidden, because relayout() shows just those the current rows use. The alpha is
// 0 to 255 and is set by style sheet, which callers may replace with another colour.
QLabel* makeLabel(QWidget* parent, const QFont& font, int alpha, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFont(font);
    label->setWordWrap(true);
    label->setStyleSheet(QString("color: rgba(255, 255, 255, %1);").arg(alpha));
    label->hide();
    return label;
}

QFont systemFont(double points, QFont::Weight weight) {
    QFont font;
    // A design size of 15 becomes 11.25 and one of 12 becomes 9.
    font.setPointSizeF(points * 0.75);  // design points are 72 per inch; Qt's at 96 dpi read larger
    font.setWeight(weight);
    return font;
}

QFont monoFont(double points) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(points * 0.75);
    return font;
}

// The trailing space belongs to the prefix, so deviceText() removes it together with the glyph and
// leaves no gap at the start of the line.
constexpr std::string_view microphoneGlyph = "🎙 ";

// Whether the fonts Qt falls back to can draw `text` at all: a missing glyph draws as a box.
bool fontsDraw(const QString& text, const QFont& font) {
    // Runs a real one-line layout, because that is where Qt applies font fallback. Glyph index 0
    // is a font's "missing glyph", so a single one means the text can't be drawn.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (const auto& run : layout.glyphRuns()) {
        for (const quint32 glyph : run.glyphIndexes())
            if (glyph == 0) return false;
    }
    return true;
}

bool microphoneGlyphDrawable() {
    // Worked out on the first call and kept, so the layout test runs once per process. It needs
    // the application object, since it asks for fonts.
    static const bool drawable = fontsDraw(QString::fromUtf8("🎙"), monoFont(11));
    return drawable;
}

// A plain microphone drawn in the device line's colour, for a desktop whose icon theme has none.
QIcon drawnMicrophone() {
    QPixmap pixmap(28, 28);  // drawn at twice the size shown, for a crisp edge
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink(255, 255, 255, 170);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawRoundedRect(QRectF(9, 2, 10, 15), 5, 5);
    painter.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // Qt measures arc angles in sixteenths of a degree, counterclockwise from three o'clock.
    // Starting at 180 and spanning 180 therefore draws the lower half, the cradle under the
    // microphone.
    painter.drawArc(QRectF(5, 6, 18, 15), 180 * 16, 180 * 16);
    painter.drawLine(QPointF(14, 21), QPointF(14, 25));
    painter.drawLine(QPointF(9, 25.5), QPointF(19, 25.5));
    painter.end();
    return QIcon(pixmap);
}

// The theme's microphone, or one drawn here, when no installed font has the microphone glyph;
// null otherwise. Kept for the process's life and never destroyed: an icon must not outlive the
// application.
const QIcon& microphoneIcon() {
    // A null icon is the sign that the glyph itself can be drawn; deviceRowWidth(), build() and
    // relayout() test for it. Otherwise the theme names are tried in order, and the drawn
    // microphone is the last resort.
    static const QIcon* icon = [] {
        if (microphoneGlyphDrawable()) return new QIcon();
        for (const char* name : {"audio-input-microphone-symbolic", "audio-input-microphone"}) {
            QIcon themed = QIcon::fromTheme(name);
            if (!themed.isNull()) return new QIcon(themed);
        }
        return new QIcon(drawnMicrophone());
    }();
    return *icon;
}

// The device line as shown: without the glyph when an icon stands in for it.
QString deviceText(const std::string& line) {
    // A line that doesn't start with the glyph is returned whole, even when an icon is in use.
    if (!line.starts_with(microphoneGlyph) || microphoneGlyphDrawable())
        return QString::fromStdString(line);
    return QString::fromStdString(line.substr(microphoneGlyph.size()));
}

// Sets a text row `width` wide and grows it to the height its wrapped text needs.
QLabel* setWrappedRow(QLabel* label, const QString& text, int width, Row& row) {
    label->setText(text);
    // The height of 100000 stands for "no limit", so only the width forces wrapping. The result
    // goes back into the row: text measuring 31 high turns a row of 18 into 33, while a row that
    // is already taller keeps its height. relayout() relies on this for positions and for the
    // window's height.
    const QRect bounds = label->fontMetrics().boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text);
    row.height = std::max(std::ceil(double(bounds.height())) + 2, row.height);
    return label;
}

// The icon takes 14 and a gap of 4, so text beside it has 338 instead of 356. The same width must
// be used for measuring and for placing, or the wrapped text would not fit its row.
int deviceRowWidth() { return microphoneIcon().isNull() ? rowWidth : rowWidth - 18; }

QString engineRowStyle(RowTone tone) {
    switch (tone) {
        case RowTone::finished: return "color: rgb(52, 199, 89);";
        case RowTone::empty: return "color: rgba(255, 255, 255, 128);";
        case RowTone::failed: return "color: rgb(255, 149, 0);";
        case RowTone::pending: return "color: rgba(255, 255, 255, 153);";
        case RowTone::running:
        case RowTone::normal: return "color: rgba(255, 255, 255, 235);";
    }
    std::unreachable();
}

}  // namespace

SttIndicator::SttIndicator(std::shared_ptr<Clock> clock, std::shared_ptr<WindowDestructionWatching> destruction)
    : clock_(std::move(clock)),
      destruction_(std::move(destruction)),
      noticeLease_(std::make_unique<TransientPresentationLease>(Scheduler::system(), QtMainThread::shared())) {
    build();
}

SttIndicator::~SttIndicator() {
    // The lease goes first, so a pending notice timeout can't reach the window while it is being
    // deleted. Deleting the window also deletes its children: the labels, orb, meter and ticker.
    noticeLease_.reset();
    delete window_.data();
}

// Creates the whole widget tree, hidden, and points the members at it. It runs in the constructor
// and again from windowLost(), so it must set every widget pointer anew and must not touch state_.
void SttIndicator::build() {
    auto* window = new IndicatorWindow;
    markAsNoticeWindow(window);
    window_ = window;
    orb_ = new OrbView(window);
    title_ = makeLabel(window, systemFont(15, QFont::DemiBold), 255, "indicatorTitle");
    subtitle_ = makeLabel(window, systemFont(12, QFont::Medium), 209, "indicatorSubtitle");
    hint_ = makeLabel(window, systemFont(12, QFont::DemiBold), 255, "indicatorHint");
    hint_->setStyleSheet(QStringLiteral("color: rgb(255, 204, 0);"));  // a download is news: not greyed
    device_ = makeLabel(window, monoFont(11), 158, "indicatorDevice");
    detail_ = makeLabel(window, monoFont(11), 148, "indicatorDetail");
    partial_ = makeLabel(window, systemFont(12, QFont::Medium), 235, "indicatorPartial");
    // Rich text lets one label show settled and tentative words in different colours. Text put
    // into it has to be HTML-escaped, as relayout() does.
    partial_->setTextFormat(Qt::RichText);
    deviceIcon_ = new QLabel(window);
    deviceIcon_->setObjectName("indicatorDeviceIcon");
    if (!microphoneIcon().isNull()) deviceIcon_->setPixmap(microphoneIcon().pixmap(14, 14));
    deviceIcon_->hide();
    level_ = new MicrophoneLevelView(window);
    level_->hide();
    // On a rebuild these labels belong to the previous window; relayout() makes new ones as rows
    // need them.
    engineRows_.clear();
    ticker_ = new QTimer(window);
    ticker_->setInterval(100);
    // The window is the connection's context: the ticker stops calling when the indicator deletes it.
    QObject::connect(ticker_, &QTimer::timeout, window, [this] { tick(); });
    window->hide();
    NativeWindowLoss::watch(window, destruction_, whileAlive(lifetime_.owner(), [this] { windowLost(); }));
}

void SttIndicator::windowLost() {
    QWidget* dead = window_;
    if (!dead) return;
    // Read before the old window is retired, as it decides whether the new one is shown.
    const bool wasShown = dead->isVisible();
    Log::app().info(std::string("the dictation indicator was destroyed by another program; made anew") +
                    (wasShown ? " and shown again" : ""));
    // build() replaces the ticker pointer, so the old timer has to be stopped while it can still
    // be reached here.
    ticker_->stop();
    // Qt would map the dead native window again: new widgets on the same state.
    retired_.take(dead);
    build();
    level_->setState(state_.inputState());
    // A hidden indicator needs no layout now; the next update or notice does that before showing
    // it.
    if (!wasShown) return;
    relayout();
    applyOrb();
    syncTicker();
    show(false);
}

QWidget* SttIndicator::window() const { return window_; }

void SttIndicator::update(const SttLiveInfo& info) {
    const bool visible = window_ && window_->isVisible();
    // The state is told whether the window is visible and answers with what to do to it. "Ignored"
    // leaves everything as it is, a pending notice timeout included.
    const auto action = state_.update(info, clock_->now(), visible);
    if (action == SttIndicatorState::WindowAction::ignored) return;
    if (action == SttIndicatorState::WindowAction::hide) {
        hide();
        return;
    }
    // Without this, the timeout of an earlier notice would hide the window in the middle of the
    // new status.
    noticeLease_->cancel();
    relayout();
    applyOrb();
    syncTicker();
    // Shown after the layout, so the window appears with its new content and size. Any other
    // action leaves its visibility alone.
    if (action == SttIndicatorState::WindowAction::bringToFront) show(true);
    if (action == SttIndicatorState::WindowAction::show) show(false);
}

void SttIndicator::updateMicrophoneLevel(const MicrophoneLevelReading& reading) {
    // The reading is stored in every mode, but refreshLive() draws it just while recording.
    state_.updateMicrophoneLevel(reading, clock_->now());
    refreshLive();
}

void SttIndicator::updateEngineRace(SpeechToTextBackend backend, EngineRaceState state) {
    if (state_.updateEngineRace(backend, state, clock_->now())) relayout();
}

void SttIndicator::updateModelStatus(const ModelStatus& status) {
    if (state_.updateModelStatus(status, window_ && window_->isVisible())) relayout();
}

void SttIndicator::notePressDuringTake(const ModelStatus& takeModel) {
    if (state_.notePressDuringTake(takeModel)) relayout();
}

void SttIndicator::setTranscriptProcessing(bool processing) {
    if (processing) {
        // The notice normally ends with the call that passes false; the 181 seconds are a limit in
        // case that call doesn't come.
        flashNotice(std::string(SttIndicatorState::refiningNotice), 181);
    } else if (state_.withdrawRefiningNotice()) {
        noticeLease_->cancel();
        hide();
    }
}

void SttIndicator::flashNotice(const std::string& text, double duration) {
    // The state can refuse a notice, and then neither the window nor a running timeout is touched.
    if (!state_.flashNotice(text, window_ && window_->isVisible())) return;
    syncTicker();
    applyOrb();
    relayout();
    show(false);
    noticeLease_->schedule(std::chrono::duration<double>(duration),
                           whileAlive(lifetime_.owner(), [this] { hide(); }));
}

void SttIndicator::hide() {
    noticeLease_->cancel();
    // The state is reset before the calls below, which read it: the ticker stops, and the orb and
    // meter return to what the reset state asks for, so old values don't show at the next opening.
    state_.hide();
    syncTicker();
    applyOrb();
    level_->setState(state_.inputState());
    if (window_) window_->hide();
}

void SttIndicator::show(bool bringToFront) {
    if (!window_) return;
    if (!window_->isVisible()) {
        window_->show();
    } else if (bringToFront) {
        // Raising applies to a window that is already on screen; a hidden one is simply shown.
        window_->raise();
    }
}

void SttIndicator::syncTicker() {
    // Starting an active QTimer restarts its interval, so updates arriving faster than every 100
    // ms would keep it from ever firing. Hence the check.
    if (state_.tickerWanted() && !ticker_->isActive()) ticker_->start();
    if (!state_.tickerWanted()) ticker_->stop();
}

// The cast holds because build() is the one place that sets orb_, and it stores an OrbView.
void SttIndicator::applyOrb() { static_cast<OrbView*>(orb_)->apply(state_.orb()); }

void SttIndicator::tick() {
    const auto now = clock_->now();
    state_.tick(now);
    if (state_.mode() == SttIndicatorState::Mode::recording) {
        refreshLive();
    } else if (state_.mode() == SttIndicatorState::Mode::transcribingHyper) {
        // Only the running engines' times advance; no layout pass.
        std::size_t engine = 0;
        for (const auto& row : state_.rows(now)) {
            // Engine rows are matched to labels by their order, the same order relayout() used to
            // fill them. A row that has no label yet is skipped until the next layout.
            if (row.kind != RowKind::engine || engine >= engineRows_.size()) continue;
            engineRows_[engine++]->setText(QString::fromStdString(row.text));
        }
    }
}

void SttIndicator::refreshLive() {
    // Changes the title, meter and orb in place without measuring again, so the rows keep the
    // heights from the last relayout().
    if (state_.mode() != SttIndicatorState::Mode::recording) return;
    title_->setText(QString::fromStdString(state_.title(clock_->now())));
    level_->setState(state_.inputState());
    applyOrb();
}

// Works in three passes: hide all row widgets, fill and measure one widget per row, then place
// them from top to bottom and size the window. The measured heights feed the last pass, so the
// order matters.
void SttIndicator::relayout() {
    if (!window_) return;
    for (QWidget* widget : {static_cast<QWidget*>(title_), static_cast<QWidget*>(subtitle_), static_cast<QWidget*>(hint_),
                            static_cast<QWidget*>(device_), static_cast<QWidget*>(detail_),
                            static_cast<QWidget*>(partial_), static_cast<QWidget*>(level_)}) {
        widget->hide();
    }
    for (auto* label : engineRows_) label->hide();
    auto rows = state_.rows(clock_->now());
    std::size_t engine = 0;
    std::vector<QWidget*> views;
    for (auto& row : rows) {
        QWidget* view = nullptr;
        switch (row.kind) {
            case RowKind::title: view = setWrappedRow(title_, QString::fromStdString(row.text), rowWidth, row); break;
            case RowKind::subtitle:
                view = setWrappedRow(subtitle_, QString::fromStdString(row.text), rowWidth, row);
                break;
            case RowKind::hint: view = setWrappedRow(hint_, QString::fromStdString(row.text), rowWidth, row); break;
            case RowKind::device: view = setWrappedRow(device_, deviceText(row.text), deviceRowWidth(), row); break;
            case RowKind::detail: view = setWrappedRow(detail_, QString::fromStdString(row.text), rowWidth, row); break;
            case RowKind::level: level_->setState(state_.inputState()); view = level_; break;
            case RowKind::partial: {
                // Escaping keeps characters such as < and & in a transcript from being read as
                // markup.
                partial_->setText(QString::fromStdString(row.text).toHtmlEscaped() +
                                  "<span style=\"color: rgba(255,255,255,140)\">" +
                                  QString::fromStdString(row.tentative).toHtmlEscaped() + "</span>");
                // Measured without the markup, since the tags would otherwise count as text and
                // make the row too tall.
                const QString plain = QString::fromStdString(row.text + row.tentative);
                const QRect bounds = partial_->fontMetrics().boundingRect(QRect(0, 0, rowWidth, 100000),
                                                                          Qt::TextWordWrap, plain);
                // The minimum here is a fixed 18, not the height the row came with.
                row.height = std::max(std::ceil(double(bounds.height())) + 2, 18.0);
                view = partial_;
                break;
            }
            case RowKind::engine: {
                // Labels are made on demand and reused by later layouts; surplus ones stay hidden.
                // The style is set each time because a reused label may carry another row's tone.
                if (engine == engineRows_.size()) {
                    auto* label = makeLabel(window_, monoFont(12), 255, "indicatorEngine");
                    // Engine rows are a single line and keep the height the state gave them, so
                    // they aren't measured.
                    label->setWordWrap(false);
                    engineRows_.push_back(label);
                }
                QLabel* label = engineRows_[engine++];
                label->setText(QString::fromStdString(row.text));
                label->setStyleSheet(engineRowStyle(row.tone));
                view = label;
                break;
            }
        }
        views.push_back(view);
    }
    // Starts 16 from the top, with a gap of 5 after the first row and 3 after the others: heights
    // 20, 18 and 18 put the rows at 16, 41 and 62.
    double offset = 16;
    deviceIcon_->hide();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        views[i]->setGeometry(rowX, int(offset), rowWidth, int(rows[i].height));
        views[i]->show();
        if (views[i] == device_ && !microphoneIcon().isNull()) {
            // The theme's microphone stands in for the glyph no font here can draw.
            deviceIcon_->setGeometry(rowX, int(offset) + 1, 14, 14);
            deviceIcon_->show();
            // Overrides the full-width placement above: the text starts at 66 and, being 338 wide,
            // still ends at 404.
            device_->setGeometry(rowX + 18, int(offset), deviceRowWidth(), int(rows[i].height));
        }
        offset += rows[i].height + (i == 0 ? 5 : 3);
    }
    // Has to follow the measuring pass, which may have made rows taller.
    const int height = int(SttIndicatorState::contentHeight(rows));
    // A shown indicator stays on its screen; a hidden one opens on the screen under the pointer.
    const Rect area = AppSurfacePlacement::visibleFrame(AppSurfacePlacement::Intent::visibleWindow(window_));
    const QPoint cursor = QCursor::pos();
    const Rect frame = SurfaceFramePlacement::frameInDesktopSpace(
        {double(indicatorWidth), double(height)}, area, SurfaceFramePlacement::Anchor::topCenter(8),
        Point{double(cursor.x()), double(cursor.y())}, 8);
    window_->setGeometry(int(frame.origin.x), int(frame.origin.y), int(frame.size.width), int(frame.size.height));
}

std::vector<std::string> SttIndicator::visibleTexts() const {
    std::vector<std::string> texts;
    if (!window_) return texts;
    std::vector<QLabel*> shown;
    for (auto* label : window_->findChildren<QLabel*>()) {
        // isHidden() reflects a label's own flag, not its window's, so rows laid out earlier are
        // still listed while the window is hidden. The partial row comes back as its HTML source.
        if (!label->isHidden() && label != deviceIcon_) shown.push_back(label);
    }
    // Child order is creation order, so sorting by y gives the texts as they read on screen.
    std::ranges::sort(shown, [](QLabel* a, QLabel* b) { return a->y() < b->y(); });
    for (auto* label : shown) texts.push_back(label->text().toStdString());
    return texts;
}

}  // namespace quorlane
