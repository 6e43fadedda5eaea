/*
 * Shows the details of one search result as a column of labels that is rebuilt for every
 * selection. configure() first empties the column through clear(), then adds either the hint or
 * the title, the fact grid and the text sections, which go through appendSection(). Pointers to
 * the shown labels are kept beside the layout, and the read-back methods answer from those labels
 * rather than from the result. These pointers are valid only until the next clear(), so both must
 * change together.
 */
#include "app/search/WindowPickerDetailPane.hpp"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "base/Text.hpp"

namespace quorlane {

namespace {

QFont detailFont(int pixelSize, QFont::Weight weight = QFont::Normal, bool monospaced = false) {
    QFont font = monospaced ? QFont(QStringLiteral("monospace")) : QApplication::font();
    if (monospaced) font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// Setting this flag alone replaces the label's default interaction: text can be selected with the
// mouse, but links are not followed.
QLabel* selectableLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

WindowPickerDetailPane::WindowPickerDetailPane(QWidget* parent) : QWidget(parent) {
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Read, not worked: Tab goes on from the results to the next control, not to a nameless box.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content takes the width of the viewport, so wrapped text reflows when the pane is
    // resized. That is why the horizontal scroll bar can stay off.
    scroll_->setWidgetResizable(true);
    // Made without a parent because setWidget() below hands it to the scroll area, which then owns
    // it.
    doc_ = new QWidget;
    stack_ = new QVBoxLayout(doc_);
    stack_->setContentsMargins(16, 16, 16, 16);
    stack_->setSpacing(12);
    stack_->setAlignment(Qt::AlignTop);
    scroll_->setWidget(doc_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll_);
    // Starts with the hint, so the pane is never blank before the first selection.
    configure(std::nullopt, "", "");
}

void WindowPickerDetailPane::clear() {
    // takeAt() only detaches an item, so the widget and its layout item are both deleted here.
    // Deleting a section or the fact grid also deletes the labels inside it.
    while (QLayoutItem* item = stack_->takeAt(0)) {
        if (QWidget* widget = item->widget()) delete widget;
        delete item;
    }
    // The labels these point to are gone by now; a pointer left behind would make the read-back
    // methods touch deleted widgets.
    headerLabels_.clear();
    factLabels_.clear();
    title_ = nullptr;
    placeholder_ = nullptr;
}

void WindowPickerDetailPane::configure(const std::optional<WindowSearchPickerViewState::Detail>& detail,
                                       const std::string& title, const std::string& seenText) {
    clear();
    if (!detail) {
        placeholder_ = new QLabel(QStringLiteral("Select a result to see its full details."), doc_);
        placeholder_->setFont(detailFont(12));
        placeholder_->setStyleSheet("color: palette(placeholder-text);");
        stack_->addWidget(placeholder_, 0, Qt::AlignLeft);
        return;
    }
    title_ = new ElidedTextLabel(2, doc_);
    title_->setObjectName("detailTitle");
    title_->setFont(detailFont(14, QFont::DemiBold));
    title_->setFullText(QString::fromStdString(title));
    stack_->addWidget(title_);

    auto* facts = new QWidget(doc_);
    auto* grid = new QGridLayout(facts);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    // A copy, since the detail is const and "Seen" has to follow its own facts as the last row.
    std::vector<WindowSearchPickerViewState::Detail::Fact> rows = detail->facts;
    rows.push_back({"Seen", seenText});
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto* label = selectableLabel(QString::fromStdString(rows[i].label), facts);
        label->setFont(detailFont(11, QFont::Medium));
        label->setStyleSheet("color: palette(placeholder-text);");
        auto* value = selectableLabel(QString::fromStdString(rows[i].value), facts);
        value->setFont(detailFont(11, QFont::Normal, true));
        grid->addWidget(label, int(i), 0, Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(value, int(i), 1, Qt::AlignLeft | Qt::AlignVCenter);
        factLabels_.emplace_back(label, value);
    }
    // Spare width goes to the values, which keeps the label column as narrow as its longest label.
    grid->setColumnStretch(1, 1);
    stack_->addWidget(facts);

    // Each section is passed twice: as HTML to show, and as plain text that only decides whether
    // there is anything to show.
    appendSection("Recognized text", highlightedHtml(detail->fullTextSegments), detail->fullText());
    if (detail->descriptionSegments)
        appendSection("Description", highlightedHtml(*detail->descriptionSegments), detail->description().value_or(""));
    if (!detail->tabTitles.empty()) {
        std::string tabs;
        for (const auto& tab : detail->tabTitles) {
            if (!tabs.empty()) tabs += '\n';
            tabs += "•  " + tab;
        }
        // Escaping comes before the line breaks are put in; the other way round the <br> tags
        // would be escaped too and appear as text.
        QString html = QString::fromStdString(tabs).toHtmlEscaped();
        html.replace('\n', "<br>");
        appendSection("Tabs", html, tabs);
    }
}

void WindowPickerDetailPane::appendSection(const std::string& header, const QString& bodyHtml,
                                           const std::string& bodyText) {
    // A section whose text is only spaces or line breaks is left out with its header, so
    // sectionHeaders() does not list it either.
    if (Text::trimWhitespaceAndNewlines(bodyText).empty()) return;
    auto* section = new QWidget(doc_);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto* head = new QLabel(QString::fromStdString(header).toUpper(), section);
    head->setFont(detailFont(10, QFont::DemiBold));
    head->setStyleSheet("color: palette(placeholder-text);");
    // Rich text would fold runs of spaces and line breaks into one space; pre-wrap keeps them as
    // recognized and still wraps long lines. The body must already be escaped.
    auto* body = selectableLabel("<div style=\"white-space: pre-wrap;\">" + bodyHtml + "</div>", section);
    body->setTextFormat(Qt::RichText);
    body->setWordWrap(true);
    body->setFont(detailFont(12));
    column->addWidget(head);
    column->addWidget(body);
    stack_->addWidget(section);
    headerLabels_.push_back(head);
}

// Nothing is put between segments, so their own spaces and line breaks carry the layout: "Total "
// and the match "12" read as Total 12. The picker row's snippetHtml() adds a space instead.
QString WindowPickerDetailPane::highlightedHtml(const std::vector<WindowSearchSnippet::Segment>& segments) {
    QString html;
    for (const auto& segment : segments) {
        const QString text = QString::fromStdString(segment.text).toHtmlEscaped();
        if (segment.isMatch) html += "<b style=\"background-color: rgba(255, 204, 0, 77);\">" + text + "</b>";
        else html += text;
    }
    return html;
}

// Read from the labels, so "Tabs" comes back as "TABS". The list is empty while the hint is shown.
std::vector<std::string> WindowPickerDetailPane::sectionHeaders() const {
    std::vector<std::string> headers;
    for (const QLabel* label : headerLabels_) headers.push_back(label->text().toStdString());
    return headers;
}

std::vector<std::pair<std::string, std::string>> WindowPickerDetailPane::factRows() const {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& [label, value] : factLabels_) rows.emplace_back(label->text().toStdString(), value->text().toStdString());
    return rows;
}

// After configure() exactly one of title_ and placeholder_ is set, so either this or
// placeholderText() answers an empty string because its label is missing.
std::string WindowPickerDetailPane::titleText() const { return title_ ? title_->fullText().toStdString() : ""; }

std::string WindowPickerDetailPane::placeholderText() const {
    return placeholder_ ? placeholder_->text().toStdString() : "";
}

}  // namespace quorlane
