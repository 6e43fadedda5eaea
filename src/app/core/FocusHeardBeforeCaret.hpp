#pragma once

#include <QObject>

namespace quorlane {

// A line edit taking the focus sets its caret and selection while Qt delivers the focus, so a
// screen reader hears those before the focus itself, takes the caret for the move and, on an
// empty field, says nothing at all. Those few are dropped: the reader reads caret and selection
// when it hears of the focus. Caret moves once the focus has been told (typing) go out as always.
// One for the application, made on the GUI thread once the QApplication exists.
class FocusHeardBeforeCaret : public QObject {
public:
    FocusHeardBeforeCaret();
    ~FocusHeardBeforeCaret() override;
    FocusHeardBeforeCaret(const FocusHeardBeforeCaret&) = delete;
    FocusHeardBeforeCaret& operator=(const FocusHeardBeforeCaret&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace quorlane
