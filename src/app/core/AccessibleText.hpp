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

// While one lives, a screen reader hears `root` show but none of the widgets inside it, which Qt
// tells one by one: hundreds for a pane, each an event the reader looks into (its state, its role)
// before it follows the person's next move. Only for widgets made in the same call, that no reader
// can have read yet: it reads them afresh, showing, when it meets them. A reader that knew them
// would keep them as unshown. Lives on the GUI thread, around synchronous work only.
class NewWidgetsShowAsOne {
public:
    explicit NewWidgetsShowAsOne(const QWidget* root);
    ~NewWidgetsShowAsOne();
    NewWidgetsShowAsOne(const NewWidgetsShowAsOne&) = delete;
    NewWidgetsShowAsOne& operator=(const NewWidgetsShowAsOne&) = delete;

private:
    const QWidget* outerRoot_;
};

}  // namespace quorlane
