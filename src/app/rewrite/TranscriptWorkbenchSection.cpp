/*
 * Supplies the shared look of the rewrite panels: a titled box, small captions and warnings, a
 * frame style and the icons they use. Symbol names go through one table to a desktop-theme icon
 * with a stock fallback, and both the section header and the warning row draw theirs through
 * iconLabel().
 */
#include "app/rewrite/TranscriptWorkbenchSection.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include <map>
#include <string>

namespace quorlane {

namespace {

// The theme icon name to try first, and the style's stock icon for themes that lack it.
struct ThemeIcon {
    const char* name;
    QStyle::StandardPixmap fallback;
};

// Built once, on the first call. The transparent std::less<> lets find() take a string_view
// without making a std::string.
const std::map<std::string, ThemeIcon, std::less<>>& rewriteSymbols() {
    static const std::map<std::string, ThemeIcon, std::less<>> symbols{
        {"exclamationmark.triangle", {"dialog-warning", QStyle::SP_MessageBoxWarning}},
        {"exclamationmark.shield", {"security-medium", QStyle::SP_MessageBoxWarning}},
        {"wand.and.stars", {"tools-wizard", QStyle::SP_DialogApplyButton}},
        {"equal.circle", {"dialog-ok", QStyle::SP_DialogApplyButton}},
        {"pause.circle", {"media-playback-pause", QStyle::SP_MediaPause}},
        {"text.cursor", {"insert-text", QStyle::SP_FileDialogDetailedView}},
        {"arrow.left.arrow.right", {"view-refresh", QStyle::SP_BrowserReload}},
        {"square.and.pencil", {"document-edit", QStyle::SP_FileDialogContentsView}},
        {"doc.plaintext", {"text-x-generic", QStyle::SP_FileIcon}},
        {"doc.text.magnifyingglass", {"edit-find", QStyle::SP_FileDialogContentsView}},
        {"slider.horizontal.3", {"configure", QStyle::SP_FileDialogDetailedView}},
        {"text.badge.checkmark", {"format-justify-left", QStyle::SP_FileDialogListView}},
        {"brain", {"dialog-information", QStyle::SP_MessageBoxInformation}},
    };
    return symbols;
}

// A symbol missing from the table gives a null icon and so an empty pixmap: the label then shows
// nothing.
QLabel* iconLabel(std::string_view systemImage, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(rewriteSymbolIcon(systemImage).pixmap(size, size));
    return label;
}

}  // namespace

QIcon rewriteSymbolIcon(std::string_view systemImage) {
    const auto& symbols = rewriteSymbols();
    const auto found = symbols.find(systemImage);
    if (found == symbols.end()) return {};
    // The fallback comes from the application's style, so a QApplication must exist before this is
    // called.
    return QIcon::fromTheme(found->second.name, QApplication::style()->standardIcon(found->second.fallback));
}

TranscriptWorkbenchSection::TranscriptWorkbenchSection(const QString& title, std::string_view systemImage,
                                                       QWidget* parent)
    : QFrame(parent) {
    // The style sheet below selects by this name, which keeps the border and background off the
    // frames and labels inside the box.
    setObjectName("workbenchSection");
    // Palette roles keep the box readable in dark themes.
    setStyleSheet(
        "#workbenchSection { background: palette(alternate-base); border: 1px solid palette(mid);"
        " border-radius: 10px; }");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    header_ = new QHBoxLayout;
    header_->setSpacing(10);
    header_->addWidget(iconLabel(systemImage, 16, this));
    auto* titleLabel = new QLabel(title, this);
    QFont font = titleLabel->font();
    font.setBold(true);
    titleLabel->setFont(font);
    titleLabel->setObjectName("sectionTitle");
    header_->addWidget(titleLabel);
    // The stretch takes the spare width, so whatever setHeaderAccessory() adds later lands at the
    // right end.
    header_->addStretch(1);
    column->addLayout(header_);
    content_ = new QVBoxLayout;
    content_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(content_, 1);
}

void TranscriptWorkbenchSection::setHeaderAccessory(QWidget* accessory) { header_->addWidget(accessory); }

// Appends below earlier content instead of replacing it; the stretch factor of 1 gives the content
// the spare height.
void TranscriptWorkbenchSection::setContent(QWidget* content) { content_->addWidget(content, 1); }

QWidget* rewriteCaption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    QPalette palette = label->palette();
    // Borrows the palette's placeholder colour for the text, so the caption is muted in light and
    // dark themes alike.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    return label;
}

// Returns the whole row, so hiding the result hides the symbol together with the text.
QWidget* rewriteWarning(const QString& text, std::string_view systemImage, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // Aligned to the top so that the symbol stays beside the first line when the text wraps.
    layout->addWidget(iconLabel(systemImage, 14, row), 0, Qt::AlignTop);
    auto* label = new QLabel(text, row);
    label->setObjectName("warningText");
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setStyleSheet("color: #d97706;");
    layout->addWidget(label, 1);
    return row;
}

void applyRewriteFrame(QWidget* widget) {
    // The selector is the widget's class name, "QTextEdit" for the word diff view, so children of
    // other classes are not framed. This replaces a style sheet set earlier on the widget.
    widget->setStyleSheet(QString("%1 { background: palette(base); border: 1px solid palette(mid); border-radius: 7px; }")
                              .arg(widget->metaObject()->className()));
}

}  // namespace quorlane
