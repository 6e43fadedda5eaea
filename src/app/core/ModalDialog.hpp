#pragma once

#include <functional>
#include <memory>

class QObject;
class QDialog;

namespace quorlane {

class WindowDestructionWatching;

// The one way a dialog, alert, sheet or file dialog of ours is shown. Another client may destroy
// its native window outright: no close request reaches the toolkit then, and a modal loop would
// wait for an answer nobody can give. Watched here, such a dialog ends as cancelled (rejected).
//
// The watcher is the one given, else the one that watches the window the dialog belongs to; a
// dialog neither has is shown unwatched. Main thread only.
class ModalDialog final {
public:
    // Shows `dialog` application- or window-modal as its modality says and returns its result once
    // it is answered, closed or destroyed (then QDialog::Rejected).
    static int exec(QDialog& dialog, std::shared_ptr<WindowDestructionWatching> watcher = nullptr);
    // Shows `dialog` modal to its window and returns at once; `finished` tells the answer. One whose
    // native window is destroyed finishes rejected and then goes (deleted once no loop of its own
    // runs): an owner keeps it in a QPointer and makes it anew for the next showing.
    static void open(QDialog* dialog, std::shared_ptr<WindowDestructionWatching> watcher = nullptr);

    // Watches, from now on, every dialog of this program that shows without passing exec or open
    // (one a toolkit shows itself, or a raw show()) as open would, with its window's watcher else
    // `watcher`: no dialog is left that another client could destroy unnoticed. The net goes with
    // the returned object (a child of `owner`). Only one net is needed per program.
    static QObject* watchEveryDialog(std::shared_ptr<WindowDestructionWatching> watcher, QObject* owner);

private:
    friend class ModalDialogNet;
    // Watches `dialog` from now until it finishes; one that was lost then goes (see open).
    static void watchUntilFinished(QDialog& dialog, std::shared_ptr<WindowDestructionWatching> watcher);
    // The single point every dialog passes before it shows: `lost` runs once its native window is
    // destroyed by another client (the dialog is rejected first). Ending the returned watch ends that.
    static QObject* prepare(QDialog& dialog, std::shared_ptr<WindowDestructionWatching> watcher,
                            std::function<void()> lost);
};

}  // namespace quorlane
