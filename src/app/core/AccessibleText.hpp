#pragma once

#include <QAccessible>
#include <QString>

class QWidget;

// A widget's accessible name and description, set only when they differ from what it has: Qt
// tells every screen reader of each set, changed or not, and a refresh that repeats the names
// floods the reader's queue until the person's focus moves are heard seconds late.
namespace quorlane::AccessibleText {

void setName(QWidget* widget, const QString& name);
void setDescription(QWidget* widget, const QString& description);

}  // namespace quorlane::AccessibleText

namespace quorlane {

// While one lives, what changes on widgets that are not shown (a pane being built) reaches no
// screen reader: each name, check or selection set on a new widget would be an event the reader
// queues and looks into, hundreds for one pane, before the person's next move is heard. Only the
// widgets' creation is told, once each; the reader reads their state when they show. Widgets on
// the screen are told as always. Lives on the GUI thread, around synchronous work only.
class QuietUnshownWidgets {
public:
    QuietUnshownWidgets();
    ~QuietUnshownWidgets();
    QuietUnshownWidgets(const QuietUnshownWidgets&) = delete;
    QuietUnshownWidgets& operator=(const QuietUnshownWidgets&) = delete;
};

// Hands `event` to the screen readers past every update handler, as the last handler of a chain
// does, and puts back whichever handler was current: one installed above the caller stays.
void tellScreenReaders(QAccessibleEvent* event);

// While one lives, a screen reader hears `root` show or hide but none of the widgets inside it,
// which Qt tells one by one: hundreds for a pane, each an event the reader looks into (its state,
// its role) before it follows the person's next move. The reader reads what it meets afresh. For
// widgets made in the same call, that no reader can know yet, or for a root that only ever shows
// and hides inside one (a page of a stack): a reader that heard the widgets hide one by one would
// otherwise keep them as unshown. Nested ones add their roots. Lives on the GUI thread, around
// synchronous work only.
class ShownAsOne {
public:
    explicit ShownAsOne(const QWidget* root);
    ~ShownAsOne();
    ShownAsOne(const ShownAsOne&) = delete;
    ShownAsOne& operator=(const ShownAsOne&) = delete;
};

}  // namespace quorlane
