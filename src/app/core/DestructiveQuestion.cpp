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
    // A child of the asker's window, gone with the asker: a screen reader takes the titled group a
    // dialog's parent may be for the dialog's label, and says it in place of the question.
    QWidget* const window = parent != nullptr ? parent->window() : nullptr;
    auto* box = new QMessageBox(text.icon, text.question, text.question, QMessageBox::NoButton, window);
    if (parent != nullptr && parent != window)
        QObject::connect(parent, &QObject::destroyed, box, [box] { delete box; });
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
