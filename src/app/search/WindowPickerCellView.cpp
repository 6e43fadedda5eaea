/*
 * Builds one row of the results picker and turns a search result into the text it shows. The
 * constructor lays out fixed-size parts once; configure() then fills them from a result row, a
 * thumbnail and ready-made snippet HTML. The static helpers hold the wording and markup and need
 * no widget, so the picker can prepare snippets and accessible names with them. The cell does not
 * track the list's selection: its owner calls setSelected() whenever that changes.
 */
#include "app/search/WindowPickerCellView.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QVBoxLayout>

#include "app/search/ScoreBarView.hpp"

namespace quorlane {

namespace {

constexpr int cellThumbWidth = 132;
constexpr int cellThumbHeight = 84;

// The style hint lets Qt choose another fixed-width font where no family called "monospace"
// exists. Sizes are in pixels, so the application font gives its family but not its size.
QFont cellFont(int pixelSize, QFont::Weight weight = QFont::Normal, bool monospaced = false) {
    QFont font = monospaced ? QFont(QStringLiteral("monospace")) : QApplication::font();
    if (monospaced) font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// A plain window outline stands in for a missing thumbnail.
QPixmap windowSymbol(const QColor& colour) {
    QPixmap pixmap(cellThumbWidth, cellThumbHeight);
    // A new pixmap holds undefined pixels, so it is cleared before the outline is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, 2);
    painter.setPen(pen);
    // Centred in 132 x 84: the 36 x 28 frame runs from (48, 28) to (84, 56), and the title-bar
    // line below falls at y = 35.
    const QRectF frame(cellThumbWidth / 2.0 - 18, cellThumbHeight / 2.0 - 14, 36, 28);
    painter.drawRoundedRect(frame, 4, 4);
    painter.drawLine(QPointF(frame.left(), frame.top() + 7), QPointF(frame.right(), frame.top() + 7));
    return pixmap;
}

}  // namespace

WindowPickerCellView::WindowPickerCellView(QWidget* parent) : QWidget(parent) {
    thumb_ = new QLabel(this);
    thumb_->setObjectName("pickerThumb");
    thumb_->setFixedSize(cellThumbWidth, cellThumbHeight);
    thumb_->setAlignment(Qt::AlignCenter);
    thumb_->setStyleSheet("#pickerThumb { border: 1px solid palette(mid); border-radius: 4px; }");

    title_ = new ElidedTextLabel(2, this);
    title_->setFont(cellFont(13, QFont::DemiBold));
    score_ = new QLabel(this);
    score_->setFont(cellFont(11, QFont::Normal, true));
    bar_ = new ScoreBarView(this);
    bar_->setFixedSize(240, 6);
    snippet_ = new QLabel(this);
    snippet_->setWordWrap(true);
    // The snippet arrives as markup from snippetHtml(), so text given to this label must already
    // be escaped.
    snippet_->setTextFormat(Qt::RichText);
    snippet_->setFont(cellFont(12));
    // Room for three lines and 2 pixels more, measured after the font is set; a line spacing of 15
    // gives 47. Longer snippets are cut off there.
    snippet_->setMaximumHeight(QFontMetrics(snippet_->font()).lineSpacing() * 3 + 2);

    auto* column = new QVBoxLayout;
    column->setSpacing(5);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(title_);
    column->addWidget(score_);
    column->addWidget(bar_, 0, Qt::AlignLeft);
    column->addWidget(snippet_);
    column->addStretch(1);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 28, 12);
    row->setSpacing(12);
    row->addWidget(thumb_, 0, Qt::AlignTop);
    row->addLayout(column, 1);
    setMinimumHeight(108);
    setSelected(false);
}

void WindowPickerCellView::configure(const WindowSearchPickerViewState::Row& row, const QPixmap& thumbnail,
                                     const QString& snippet) {
    if (thumbnail.isNull()) {
        thumb_->setPixmap(windowSymbol(palette().color(QPalette::PlaceholderText)));
    } else {
        // Two pixels less each way leaves room for the 1-pixel border on both sides. A 1920 x 1080
        // image becomes 130 x 73.
        thumb_->setPixmap(thumbnail.scaled(cellThumbWidth - 2, cellThumbHeight - 2, Qt::KeepAspectRatio,
                                           Qt::SmoothTransformation));
    }
    title_->setFullText(QString::fromStdString(titleText(row)));
    score_->setText(QString::fromStdString(scoreLine(row)));
    // The same order as the figures in scoreLine(): semantic, exact, lexical, recency.
    bar_->setShares({row.semanticPercent, row.exactPercent, row.lexicalPercent, row.recencyPercent});
    snippet_->setText(snippet);
}

// Both branches set all three labels, so a cell can be switched back and forth without traces of
// the former state.
void WindowPickerCellView::setSelected(bool selected) {
    if (selected) {
        title_->setStyleSheet("color: palette(highlighted-text);");
        score_->setStyleSheet("color: rgba(255, 255, 255, 217);");
        snippet_->setStyleSheet("color: rgba(255, 255, 255, 230);");
    } else {
        title_->setStyleSheet("color: palette(text);");
        score_->setStyleSheet("color: palette(placeholder-text);");
        snippet_->setStyleSheet("color: palette(placeholder-text);");
    }
}

std::string WindowPickerCellView::titleText(const WindowSearchPickerViewState::Row& row) {
    return row.title ? row.appName + " — " + *row.title : row.appName;
}

// Gives, for example, "82%   ·   semantic 60 · exact 10 · lexical 8 · recency 4", then the matched
// tab and the badge if present. The figures are printed as they come; nothing here checks that
// they add up.
std::string WindowPickerCellView::scoreLine(const WindowSearchPickerViewState::Row& row) {
    std::string line = std::to_string(row.scorePercent) + "%   ·   semantic " + std::to_string(row.semanticPercent) +
                       " · exact " + std::to_string(row.exactPercent) + " · lexical " +
                       std::to_string(row.lexicalPercent) + " · recency " + std::to_string(row.recencyPercent);
    if (row.matchedTabTitle) line += "   ·  tab: " + *row.matchedTabTitle;
    if (row.backendBadge) line += "   ·  " + *row.backendBadge;
    return line;
}

// Each text is escaped before the tags go round it, so a "<" in window text shows as a character.
// The segments "pay" and the match "invoice" become pay, a space and a bold invoice; an empty
// first segment adds no leading space.
QString WindowPickerCellView::snippetHtml(const std::vector<WindowSearchSnippet::Segment>& segments) {
    QString html;
    for (const auto& segment : segments) {
        if (!html.isEmpty()) html += ' ';
        const QString text = QString::fromStdString(segment.text).toHtmlEscaped();
        if (segment.isMatch) html += "<b style=\"background-color: rgba(255, 204, 0, 77);\">" + text + "</b>";
        else html += text;
    }
    return html;
}

}  // namespace quorlane
