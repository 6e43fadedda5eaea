/*
 * Provides the base for a dictation settings section: a form layout plus a list of callbacks that
 * refresh runs in the order they were added. It also holds the caption label and the icon lookup
 * that sections share.
 */
#include "app/settings/dictation/DictationSection.hpp"

#include <QFormLayout>
#include <QIcon>
#include <QLabel>

namespace quorlane {

DictationSection::DictationSection(SettingsModel& settings, QWidget* parent)
    : QWidget(parent), settings_(settings), rows_(new QFormLayout(this)) {
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
}

void DictationSection::refresh() {
    for (const auto& refresher : refreshers_) refresher();
}

QLabel* DictationSection::addCaption(const QString& text) {
    auto* caption = dictationCaptionLabel(text, this);
    rows_->addRow(caption);
    return caption;
}

QLabel* dictationCaptionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    // The size is relative to the label's own font, so it follows the desktop setting: 10 points
    // become 9.
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    return label;
}

QIcon dictationSymbol(const QString& name) {
    static const std::pair<const char*, const char*> themeNames[] = {
        {"plus.circle.fill", "list-add"},
        {"minus.circle.fill", "list-remove"},
        {"lock.shield", "security-high"},
    };
    // A name outside the table gives a null icon, the same result as a theme that lacks the icon,
    // so callers have one case to handle.
    for (const auto& [symbol, theme] : themeNames)
        if (name == QLatin1String(symbol)) return QIcon::fromTheme(QString::fromLatin1(theme));
    return {};
}

}  // namespace quorlane
