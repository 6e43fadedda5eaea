#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QAbstractButton;
class QWidget;

namespace quorlane {

// The one way a question whose answer destroys something (a file, a preset, a profile) is asked.
// Cancel is its default button and holds the focus, so Return or Space pressed on an unread
// question destroys nothing; only the destroying button itself does. Shown through ModalDialog.
// Main thread only.
class DestructiveQuestion final {
public:
    struct Text {
        QString question;      // the title and the first line, e.g. "Delete this custom rewrite preset?"
        QString detail;        // what the answer does
        QString destroyLabel;  // the destroying button, e.g. "Delete"
        QMessageBox::Icon icon = QMessageBox::Warning;
    };

    // The question, not shown yet: ask or open it (its texts may still change before that).
    [[nodiscard]] static QMessageBox* make(const Text& text, QWidget* parent);
    // Shows `box` modal and waits: true only when its destroying button was pressed.
    [[nodiscard]] static bool ask(QMessageBox& box);
    // Shows `box` modal to its window and returns at once; `answered` tells, once, whether the
    // destroying button was pressed (any other end is a no).
    static void open(QMessageBox* box, std::function<void(bool destroy)> answered);
    // Whether `box`'s answer was its destroying button.
    [[nodiscard]] static bool destroys(const QMessageBox& box);
    // Its buttons (none for a box not made here).
    [[nodiscard]] static QAbstractButton* destroyButton(const QMessageBox& box);
    [[nodiscard]] static QAbstractButton* cancelButton(const QMessageBox& box);

private:
    static void focusCancel(QMessageBox& box);
};

}  // namespace quorlane
