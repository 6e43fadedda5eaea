/*
 * Shows one snapshot of Bluetooth audio delay diagnostics as a column of titled, read-only values.
 * The constructor creates the labels once, and setDiagnostics then only changes their texts and
 * colours. Titles, texts, elision flags and highlights are parallel arrays joined by row index, so
 * a change to the rows must be made in all of them alike. The two lookups at the end find a row by
 * its title.
 */
#include "app/settings/dictation/BluetoothAudioDelayDiagnosticsView.hpp"

#include <QFormLayout>
#include <QLabel>
#include <QPainter>

#include <string>

namespace quorlane {

namespace {

// Scales from the given font, so a 10 point base gives 9 points.
QFont diagnosticsCaptionFont(const QFont& base) {
    QFont font = base;
    font.setPointSizeF(font.pointSizeF() * 0.9);
    return font;
}

// A one-line value that is shortened in the middle when the row is too narrow; text() keeps
// the whole value.
class DiagnosticsElidedLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // Replaces QLabel's own painting. The text is shortened afresh for the current width at each
    // paint, so widening the row brings back more of it.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        painter.setFont(font());
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
        painter.drawText(contentsRect(), static_cast<int>(alignment()), shown);
    }
    // QLabel would ask for room for its whole line, and the layout would then never make it narrow
    // enough to be shortened. A width of 1 lets it shrink, while the height is kept.
    QSize minimumSizeHint() const override { return {1, QLabel::minimumSizeHint().height()}; }
};

}  // namespace

const QColor& BluetoothAudioDelayDiagnosticsView::activeColor() {
    static const QColor orange(217, 119, 6);
    return orange;
}

BluetoothAudioDelayDiagnosticsView::BluetoothAudioDelayDiagnosticsView(BluetoothAudioDelayDiagnostics diagnostics,
                                                                       QWidget* parent)
    : QWidget(parent) {
    auto* rows = new QFormLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    rows->setVerticalSpacing(3);
    const std::array<const char*, rowCount> titles{"Decision", "Route", "Input", "Output", "Process stream",
                                                   "Meter", "Last meter sample", "Last audible sample"};
    // Input, output and meter stay on one line, shortened in the middle.
    const std::array<bool, rowCount> elided{false, false, true, true, false, true, false, false};
    for (int i = 0; i < rowCount; ++i) {
        titles_[i] = new QLabel(QString::fromUtf8(titles[i]), this);
        titles_[i]->setFont(diagnosticsCaptionFont(font()));
        values_[i] = elided[i] ? new DiagnosticsElidedLabel(this) : new QLabel(this);
        values_[i]->setFont(diagnosticsCaptionFont(font()));
        values_[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        values_[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        rows->addRow(titles_[i], values_[i]);
    }
    // Needs the labels created above, since it writes to each of them.
    setDiagnostics(std::move(diagnostics));
}

void BluetoothAudioDelayDiagnosticsView::setDiagnostics(BluetoothAudioDelayDiagnostics diagnostics) {
    // An unchanged snapshot is skipped. shown_ lets the first call through even when the snapshot
    // equals the initial diagnostics_, as the labels would otherwise stay blank.
    if (shown_ && diagnostics == diagnostics_) return;
    diagnostics_ = std::move(diagnostics);
    shown_ = true;
    const auto& d = diagnostics_;
    const std::array<std::string, rowCount> texts{d.decisionText(),   d.routeText(),          d.inputText(),
                                                  d.outputText(),     d.processStreamText(), d.meteredActivityText(),
                                                  d.lastMeterSampleText(), d.lastAudibleMeterSampleText()};
    // Only Decision, Process stream and Meter can light up. A meter state that is not known counts
    // as inactive.
    highlighted_ = {d.protectsNow(), false, false, false, d.audioState.outputAudioIsActive,
                    d.audioState.meteredOutputAudioIsActive.value_or(false), false, false};
    for (int i = 0; i < rowCount; ++i) {
        values_[i]->setText(QString::fromStdString(texts[i]));
        // Only WindowText is altered, so PlaceholderText still holds the muted colour to return to
        // when a highlight ends.
        QPalette palette = values_[i]->palette();
        palette.setColor(QPalette::WindowText,
                         highlighted_[i] ? activeColor() : palette.color(QPalette::PlaceholderText));
        values_[i]->setPalette(palette);
    }
}

// Matches the title exactly, including case, and gives nullptr when no row has it.
QLabel* BluetoothAudioDelayDiagnosticsView::value(const QString& title) const {
    for (int i = 0; i < rowCount; ++i)
        if (titles_[i]->text() == title) return values_[i];
    return nullptr;
}

// An unknown title gives false, the same answer as a row that is not highlighted.
bool BluetoothAudioDelayDiagnosticsView::isHighlighted(const QString& title) const {
    for (int i = 0; i < rowCount; ++i)
        if (titles_[i]->text() == title) return highlighted_[i];
    return false;
}

}  // namespace quorlane
