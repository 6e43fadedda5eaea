/*
 * Shows the help of the chosen option above one fainter line per option. The constructor sets up
 * the column and the top label, then hands over to setTexts, which later callers also use, so the
 * top label must exist before that call.
 */
#include "app/settings/dictation/BluetoothDelayOptionHelp.hpp"

#include <QLabel>
#include <QVBoxLayout>

#include "app/settings/dictation/DictationSection.hpp"

namespace quorlane {

BluetoothDelayOptionHelp::BluetoothDelayOptionHelp(std::string selectedHelp, std::vector<Option> options,
                                                   QWidget* parent)
    : QWidget(parent), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(5);
    selected_ = dictationCaptionLabel({}, this);
    selected_->setObjectName(QStringLiteral("selectedHelp"));
    column_->addWidget(selected_);
    setTexts(std::move(selectedHelp), std::move(options));
}

void BluetoothDelayOptionHelp::setTexts(std::string selectedHelp, std::vector<Option> options) {
    selected_->setText(QString::fromStdString(selectedHelp));
    // The top text is already updated here, so a new choice among the same options costs no
    // rebuild of the lines.
    if (options == options_ && !optionLabels_.empty()) return;
    // Deleting a label also takes it out of the layout, so the new lines again follow the top
    // label.
    for (auto* label : optionLabels_) delete label;
    optionLabels_.clear();
    options_ = std::move(options);
    for (const auto& option : options_) {
        auto* line = dictationCaptionLabel(QString::fromStdString(option.name + ": " + option.help), this);
        // Tertiary: the secondary colour (often a translucent text colour), fainter still.
        QPalette palette = line->palette();
        QColor faint = palette.color(QPalette::PlaceholderText);
        // Scales the existing opacity instead of replacing it: 0.5 becomes 0.35.
        faint.setAlphaF(faint.alphaF() * 0.7f);
        palette.setColor(QPalette::WindowText, faint);
        line->setPalette(palette);
        line->setForegroundRole(QPalette::WindowText);
        column_->addWidget(line);
        optionLabels_.push_back(line);
    }
}

std::vector<QString> BluetoothDelayOptionHelp::optionLines() const {
    std::vector<QString> lines;
    for (const auto* label : optionLabels_) lines.push_back(label->text());
    return lines;
}

}  // namespace quorlane
