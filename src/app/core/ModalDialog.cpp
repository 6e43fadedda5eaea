/*
 * Shows dialogs under a watch on their native window, so that a destroyed one still ends with a
 * rejection. exec and open both pass through prepare, which fits the dialog to the screen and
 * attaches the watch as its child. exec takes the watch away when its loop returns; open leaves
 * that to the dialog's finished signal. An event filter on the application sends dialogs shown by
 * other routes through the same steps as they appear.
 */
#include "app/core/ModalDialog.hpp"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>

#include "app/core/NativeWindowLoss.hpp"
#include "app/core/ScreenFit.hpp"
#include "app/core/RetiredWindows.hpp"

namespace quorlane {

QObject* ModalDialog::prepare(QDialog& dialog, std::shared_ptr<WindowDestructionWatching> watcher,
                              std::function<void()> lost) {
    // The search starts at the parent, as this dialog's own watch is only made below. If it finds
    // none, watch() returns null, which both callers accept.
    if (!watcher) watcher = NativeWindowLoss::watcherFor(dialog.parentWidget());
    ScreenFit::apply(&dialog, dialog.parentWidget() ? ScreenFit::Placement::overParent : ScreenFit::Placement::centre);
    return NativeWindowLoss::watch(&dialog, std::move(watcher),
                                   [shown = QPointer<QDialog>(&dialog), lost = std::move(lost)] {
                                       if (lost) lost();  // known before the answer goes out
                                       if (shown && shown->isVisible()) shown->reject();
                                   });
}

int ModalDialog::exec(QDialog& dialog, std::shared_ptr<WindowDestructionWatching> watcher) {
    const QPointer<QObject> watch = prepare(dialog, std::move(watcher), nullptr);
    const int result = dialog.exec();
    delete watch.data();  // the caller may show it again: each showing is watched on its own
    return result;
}

void ModalDialog::open(QDialog* dialog, std::shared_ptr<WindowDestructionWatching> watcher) {
    if (!dialog) return;
    // The watch must exist before the Show event, or ModalDialogNet would take the dialog for an
    // unwatched one and add its own.
    watchUntilFinished(*dialog, std::move(watcher));
    dialog->open();
}

void ModalDialog::watchUntilFinished(QDialog& dialog, std::shared_ptr<WindowDestructionWatching> watcher) {
    const auto lost = std::make_shared<bool>(false);
    const QPointer<QObject> watch = prepare(dialog, std::move(watcher), [lost] { *lost = true; });
    if (watch)
        QObject::connect(
            &dialog, &QDialog::finished, watch,
            [watch, lost, shown = QPointer<QDialog>(&dialog)] {
                // For a lost dialog this runs inside the watch's own callback, through reject(),
                // so deleting the watch at once would pull it from under the running code.
                watch->deleteLater();
                // A dialog whose native window is gone is never shown again: its owner makes one anew.
                if (*lost && shown && !shown->testAttribute(Qt::WA_DeleteOnClose)) RetiredWindows::retire(shown);
            },
            Qt::SingleShotConnection);
}

// Sees every dialog shown in the program; one shown without a watch of its own gets one then.
class ModalDialogNet final : public QObject {
public:
    ModalDialogNet(std::shared_ptr<WindowDestructionWatching> watcher, QObject* owner)
        : QObject(owner), watcher_(std::move(watcher)) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
        auto* dialog = qobject_cast<QDialog*>(watched);
        // A null watcher_ turns the net off altogether, even for a dialog whose parent window is
        // watched.
        if (!dialog || !dialog->isWindow() || !watcher_ || NativeWindowLoss::watches(dialog)) return false;
        auto watcher = NativeWindowLoss::watcherFor(dialog->parentWidget());
        ModalDialog::watchUntilFinished(*dialog, watcher ? std::move(watcher) : watcher_);
        return false;
    }

private:
    std::shared_ptr<WindowDestructionWatching> watcher_;
};

QObject* ModalDialog::watchEveryDialog(std::shared_ptr<WindowDestructionWatching> watcher, QObject* owner) {
    return new ModalDialogNet(std::move(watcher), owner);
}

}  // namespace quorlane
