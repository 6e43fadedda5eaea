/*
 * Shows one inventory item as a line with its number, thumbnail, title, source badge, location and
 * action buttons. The constructor builds the widgets once and leaves their content to setRow(),
 * which is called again when the list reuses the view. A click hands the action and the current
 * row to the model; the view carries out nothing itself. The model is held by reference and must
 * outlive the view.
 */
#include "app/inventory/ScreenInventoryRowView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "app/inventory/ScreenInventoryPanelStyle.hpp"
#include "app/inventory/ScreenInventoryPreviewView.hpp"
#include "appmodel/ScreenInventoryPanelModel.hpp"

namespace quorlane {

ScreenInventoryRowView::ScreenInventoryRowView(ScreenInventoryPanelRow row, ScreenInventoryPanelModel& model,
                                               QWidget* parent)
    : QWidget(parent), model_(model) {
    using ScreenInventoryPanelStyle::TextStyle;
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(8, 4, 8, 4);
    line->setSpacing(12);

    number_ = ScreenInventoryPanelStyle::label(this, TextStyle::body);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(number_->font().pointSize());
    mono.setWeight(QFont::DemiBold);
    number_->setFont(mono);
    // The fixed width, right alignment and monospace digits line the numbers up from row to row.
    number_->setFixedWidth(34);
    number_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(number_, 0, Qt::AlignVCenter);

    preview_ = new ScreenInventoryPreviewView(this);
    line->addWidget(preview_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    title_ = ScreenInventoryPanelStyle::label(this, TextStyle::bodyMedium);
    badge_ = ScreenInventoryPanelStyle::label(this, TextStyle::captionStrong);
    badge_->setContentsMargins(6, 2, 6, 2);
    // An alpha of 41 out of 255 is about 16 percent, so the row's alternating background shows
    // through the badge.
    badge_->setStyleSheet(QStringLiteral("background: rgba(128, 128, 128, 41); border-radius: 4px;"));
    first->addWidget(title_);
    first->addWidget(badge_, 0, Qt::AlignVCenter);
    first->addStretch(1);
    texts->addLayout(first);
    location_ = ScreenInventoryPanelStyle::label(this, TextStyle::caption, true);
    texts->addWidget(location_);
    line->addLayout(texts, 1);
    line->addSpacing(12);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(6);
    for (std::size_t i = 0; i < actions.size(); ++i) {
        // The lambda below captures this copy, so each button keeps its own action. buttons_ and
        // actions share their indexes, which setRow() relies on for the tool tips.
        const auto action = actions[i];
        auto* button = new QPushButton(QString::fromStdString(buttonTitle(action)), this);
        QFont small = button->font();
        small.setPointSize(std::max(small.pointSize() - 1, 7));
        button->setFont(small);
        // Neither a click nor the Tab key moves the keyboard focus onto these buttons.
        button->setFocusPolicy(Qt::NoFocus);
        // row_ is read at the click, not when connecting, so after setRow() the same connection
        // acts on the new row.
        QObject::connect(button, &QPushButton::clicked, this, [this, action] { model_.perform(action, row_); });
        controls->addWidget(button);
        buttons_[i] = button;
    }
    line->addLayout(controls);
    // Must come last, as it writes to the labels, the preview and the buttons made above.
    setRow(std::move(row));
}

// Everything drawn from the row is set again here, so nothing of the previous row remains. That
// includes the tool tips, because they contain the number: for number 3 the click button says
// "Left-click item 3".
void ScreenInventoryRowView::setRow(ScreenInventoryPanelRow row) {
    row_ = std::move(row);
    number_->setText(QString::number(row_.number));
    preview_->setData(row_.item.previewImageData);
    title_->setText(QString::fromStdString(row_.item.label));
    badge_->setText(QString::fromStdString(badgeText(row_.item.sourceTaskID)));
    location_->setText(QString::fromStdString(locationText(row_)));
    for (std::size_t i = 0; i < actions.size(); ++i)
        buttons_[i]->setToolTip(QString::fromStdString(buttonToolTip(actions[i], row_.number)));
}

void ScreenInventoryRowView::setButtonsEnabled(bool enabled) {
    for (auto* button : buttons_) button->setEnabled(enabled);
}

// An id without a name of its own is shown unchanged, so "layout" gives "layout".
// ScreenInventoryPanel::sourceSummary() has its own wording for "ui-inventory", so a change to the
// name here needs one there too.
std::string ScreenInventoryRowView::badgeText(const std::string& sourceTaskID) {
    if (sourceTaskID == "windows") return "Window";
    if (sourceTaskID == "ui-inventory") return "Visual";
    return sourceTaskID;
}

std::string ScreenInventoryRowView::locationText(const ScreenInventoryPanelRow& row) {
    return row.pointText() + "  " + row.boundsText();
}

// A new action kind needs a case here and in buttonToolTip(). Reaching std::unreachable() is
// undefined behaviour, not an error that gets reported, and leaving out a default lets compilers
// warn about a missing case.
std::string ScreenInventoryRowView::buttonTitle(ScreenInventoryActionKind action) {
    switch (action) {
        case ScreenInventoryActionKind::move: return "Move";
        case ScreenInventoryActionKind::click: return "Click";
        case ScreenInventoryActionKind::doubleClick: return "Double Click";
        case ScreenInventoryActionKind::rightClick: return "Right Click";
    }
    std::unreachable();
}

std::string ScreenInventoryRowView::buttonToolTip(ScreenInventoryActionKind action, std::int64_t number) {
    const std::string n = std::to_string(number);
    switch (action) {
        case ScreenInventoryActionKind::move: return "Move the pointer to item " + n;
        case ScreenInventoryActionKind::click: return "Left-click item " + n;
        case ScreenInventoryActionKind::doubleClick: return "Double-click item " + n;
        case ScreenInventoryActionKind::rightClick: return "Right-click item " + n;
    }
    std::unreachable();
}

}  // namespace quorlane
