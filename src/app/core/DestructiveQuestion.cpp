#include "app/core/DestructiveQuestion.hpp"

#include <QAbstractButton>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include "app/core/ModalDialog.hpp"

namespace quorlane {

namespace {

constexpr auto destructiveQuestionDestroy = "destructiveQuestionDestroy";
constexpr auto destructiveQuestionCancel = "destructiveQuestionCancel";

}  // namespace

QMessageBox* DestructiveQuestion::make(const Text& text, QWidget* parent) {
    auto* box = new QMessageBox(text.icon, text.question, text.question, QMessageBox::NoButton, parent);
    box->setInformativeText(text.detail);
    auto* destroy = box->addButton(text.destroyLabel, QMessageBox::DestructiveRole);
    destroy->setObjectName(QLatin1StringView(destructiveQuestionDestroy));
    auto* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QLatin1StringView(destructiveQuestionCancel));
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    return box;
}

QAbstractButton* DestructiveQuestion::destroyButton(const QMessageBox& box) {
    return box.findChild<QAbstractButton*>(QLatin1StringView(destructiveQuestionDestroy));
}

QAbstractButton* DestructiveQuestion::cancelButton(const QMessageBox& box) {
    return box.findChild<QAbstractButton*>(QLatin1StringView(destructiveQuestionCancel));
}

bool DestructiveQuestion::destroys(const QMessageBox& box) {
    const QAbstractButton* destroy = destroyButton(box);
    return destroy && box.clickedButton() == destroy;
}

void DestructiveQuestion::focusCancel(QMessageBox& box) {
    // A dialog shows with the focus on the first button of its chain unless one already holds it.
    if (QAbstractButton* cancel = cancelButton(box)) cancel->setFocus(Qt::OtherFocusReason);
}

bool DestructiveQuestion::ask(QMessageBox& box) {
    focusCancel(box);
    ModalDialog::exec(box);
    return destroys(box);
}

void DestructiveQuestion::open(QMessageBox* box, std::function<void(bool destroy)> answered) {
    if (!box) return;
    focusCancel(*box);
    QObject::connect(
        box, &QDialog::finished, box,
        [box = QPointer<QMessageBox>(box), answered = std::move(answered)] {
            if (answered) answered(box && destroys(*box));
        },
        Qt::SingleShotConnection);
    ModalDialog::open(box);
}

}  // namespace quorlane
