#pragma once

#include <QObject>
#include <QRect>

#include <cstddef>
#include <vector>

class QWidget;

namespace quorlane {

// A long-lived window worked from the keyboard alone, as a dialog is:
// - Tab and Shift+Tab leave a multi-line editor (Ctrl+Tab types a tab there instead);
// - Tab visits the controls in their order on the screen, top to bottom and left to right,
//   whatever order they were made in (the chain is laid again at each Tab, so rows built anew
//   take their place);
// - a control that takes the focus from the keyboard is scrolled into view;
// - a toolbar's buttons take the focus, and a bare scroll area is no stop of its own;
// - Escape that no control used closes the window, as Ctrl+W does; a popup's Escape (a
//   drop-down's list, a completer) stays the popup's.
// Editors of the sheets and dialogs parented under the window leave on Tab too.
class KeyboardNavigation final : public QObject {
public:
    explicit KeyboardNavigation(QWidget* window);

    // The order in which boxes on the screen are read: rows by their top, a box joining the row
    // above while its top is above the middle of that row's first box, each row left to right.
    static std::vector<std::size_t> readingOrder(const std::vector<QRect>& boxes);

    // The controls under `window` that Tab visits, in their order on the screen.
    static std::vector<QWidget*> stopsInScreenOrder(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow(QWidget* widget);
    bool guards(const QWidget* widget) const;
    void layChain() const;

    QWidget* window_;
};

}  // namespace quorlane
