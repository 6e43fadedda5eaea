#include "app/core/ModalDialog.hpp"

#include <QDialog>
#include <QPointer>

#include "app/core/NativeWindowLoss.hpp"
#include "app/core/ScreenFit.hpp"
#include "app/core/RetiredWindows.hpp"

namespace quorlane {

QObject* ModalDialog::prepare(QDialog& dialog, std::shared_ptr<WindowDestructionWatching> watcher,
                              std::function<void()> lost) {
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
    const auto lost = std::make_shared<bool>(false);
    const QPointer<QObject> watch = prepare(*dialog, std::move(watcher), [lost] { *lost = true; });
    if (watch)
        QObject::connect(
            dialog, &QDialog::finished, watch,
            [watch, lost, shown = QPointer<QDialog>(dialog)] {
                watch->deleteLater();
                // A dialog whose native window is gone is never shown again: its owner makes one anew.
                if (*lost && shown && !shown->testAttribute(Qt::WA_DeleteOnClose)) RetiredWindows::retire(shown);
            },
            Qt::SingleShotConnection);
    dialog->open();
}

}  // namespace quorlane
