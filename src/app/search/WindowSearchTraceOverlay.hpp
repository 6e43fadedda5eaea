#pragma once

#include <QColor>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/RetiredWindows.hpp"
#include "base/Lifetime.hpp"
#include "search/WindowSearchTraceViewState.hpp"

class QLabel;
class QPushButton;
class QWidget;

namespace quorlane {

class MainThread;
class Scheduler;
class TransientPresentationLease;
class WindowDestructionWatching;

// The dark heads-up panel at the top of the screen that shows the stages of the search in
// progress, with a Cancel button while it runs. Draws a trace view state and knows nothing else of
// the search. A finished state lets clicks pass through and hides itself 0.8 s later unless a newer
// state arrives. It keeps clear of the windows it is told about (TraceOverlayPlacement): placed
// again whenever one of them is shown, hidden, moved or resized, narrower where the room beside
// them is, and off screen while they leave no room. A window another client destroys counts as
// hidden and is made anew for the next state. Main thread only.
class WindowSearchTraceOverlay {
public:
    explicit WindowSearchTraceOverlay(std::shared_ptr<WindowDestructionWatching> destruction = nullptr);
    WindowSearchTraceOverlay(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<MainThread> mainThread,
                             std::shared_ptr<WindowDestructionWatching> destruction = nullptr);
    ~WindowSearchTraceOverlay();
    WindowSearchTraceOverlay(const WindowSearchTraceOverlay&) = delete;
    WindowSearchTraceOverlay& operator=(const WindowSearchTraceOverlay&) = delete;

    void update(const WindowSearchTraceViewState& state);
    void hide();
    // Keeps the overlay off `window` while it is visible, for as long as it exists.
    void keepClear(QWidget* window);

    std::function<void()> onCancel;

    QWidget* window() const { return window_; }
    QLabel* titleLabel() const { return title_; }
    QPushButton* cancelButton() const { return cancel_; }
    const std::vector<QLabel*>& rowLabels() const { return rows_; }
    bool isHidePending() const;
    bool passesClicksThrough() const;

    static std::string titleText(const std::string& query);
    static std::string rowText(const WindowSearchTraceViewState::Row& row);
    static QColor rowColour(const std::string& status);
    static int contentHeight(std::size_t rows) { return 58 + 20 * int(rows); }

private:
    void build();
    void windowLost();
    void setPassesClicksThrough(bool through);
    void place();
    void layOut(int width);

    std::shared_ptr<WindowDestructionWatching> destruction_;
    QWidget* window_ = nullptr;
    RetiredWindows retired_;  // destroyed windows' widgets, until they can go
    QLabel* title_;
    QPushButton* cancel_;
    std::vector<QLabel*> rows_;
    std::unique_ptr<TransientPresentationLease> hideLease_;
    double lastHeight_ = -1;
    std::string query_;
    std::vector<QPointer<QWidget>> keptClear_;
    bool shown_ = false;       // on screen unless crowded out: running, or finished and not yet hidden
    bool crowdedOut_ = false;  // the kept-clear windows leave it no room
    Lifetime lifetime_;
};

}  // namespace quorlane
