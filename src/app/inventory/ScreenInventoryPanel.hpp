#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>

#include "app/core/RetiredWindows.hpp"
#include "appmodel/ScreenInventoryPanelModel.hpp"
#include "base/Clock.hpp"

class QWidget;

namespace quorlane {

class WindowDestructionWatching;

class ScreenInventoryPanelView;

// The Screen Inventory panel's window and its one model. Its owner shows a loading inventory,
// its progress, a finished inventory or a status line through it, and each of these brings the
// window forward. The window is made on first use and kept; closing it only hides it and tells
// onClose. The panel never starts an inventory or runs an action itself. Main thread only.
class ScreenInventoryPanel : public QObject {
public:
    static constexpr int defaultWidth = 980;
    static constexpr int defaultHeight = 640;

    // `destruction`: tells when another client destroys the window, which then counts as closed
    // and is made anew at the next showing; none watches nothing.
    explicit ScreenInventoryPanel(std::shared_ptr<const Clock> clock = Clock::system(),
                                  std::shared_ptr<WindowDestructionWatching> destruction = nullptr);
    ~ScreenInventoryPanel() override;

    void showLoading(const std::string& status);
    void showProgress(const ScreenInventoryProgress& progress);
    // Ends loading when `loading` is false; the items on show stay.
    void setStatus(const std::string& status, bool loading);
    void show(const ScreenInventorySnapshot& snapshot);
    // Takes the window off screen without telling onClose.
    void hide();

    // The model's own callbacks.
    std::function<void()>& onRefresh() { return model_.onRefresh; }
    std::function<void(const ScreenInventoryCommand&, const ScreenInventorySnapshot&)>& onCommand() {
        return model_.onCommand;
    }
    // The user closed the window.
    std::function<void()> onClose;

    ScreenInventoryPanelModel& model() { return model_; }
    const ScreenInventoryPanelModel& model() const { return model_; }
    // Made on first use.
    QWidget* window();
    bool hasWindow() const { return window_ != nullptr; }
    ScreenInventoryPanelView* view() const { return view_; }

    // Items per source, ordered by the source's id: "layout 2 visual 12 windows 3".
    static std::string sourceSummary(const ScreenInventorySnapshot& snapshot);
    // "15 visible item(s)  visual 12 windows 3"
    static std::string resultStatus(const ScreenInventorySnapshot& snapshot);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void bringForward();
    void windowLost();

    std::shared_ptr<const Clock> clock_;
    ScreenInventoryPanelModel model_;
    std::shared_ptr<WindowDestructionWatching> destruction_;
    std::unique_ptr<QWidget> window_;
    // Windows another client destroyed, until they can go: their views read the model.
    RetiredWindows retired_;
    ScreenInventoryPanelView* view_ = nullptr;
};

}  // namespace quorlane
