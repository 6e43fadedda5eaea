#pragma once

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Clock.hpp"

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace quorlane {

class ScreenInventoryLoadingView;
class ScreenInventoryPanelModel;
class ScreenInventoryRowView;

// The content of the Screen Inventory panel: a header with the profile and item count and a
// Refresh button, then the numbered items, the loading view or an empty state, and a status
// line. Everything it shows comes from the model, whose changes it follows; it keeps no state of
// its own and changes nothing but through the model's two actions.
class ScreenInventoryPanelView : public QWidget {
public:
    enum class Content { loading, list, empty };

    static constexpr int minimumWidth = 860;
    static constexpr int minimumHeight = 560;

    ScreenInventoryPanelView(ScreenInventoryPanelModel& model, std::shared_ptr<const Clock> clock,
                             QWidget* parent = nullptr);
    ~ScreenInventoryPanelView() override;

    // Draws the model as it is now.
    void refresh();

    // "UI Elements - 15 items" with a snapshot, the progress title without one, else none.
    static std::optional<std::string> subtitleText(const ScreenInventoryPanelModel& model);
    static Content contentFor(const ScreenInventoryPanelModel& model);

    Content content() const { return content_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QPushButton* refreshButton() const { return refresh_; }
    ScreenInventoryLoadingView* loadingView() const { return loading_; }
    const std::vector<ScreenInventoryRowView*>& rowViews() const { return rowViews_; }
    QLabel* emptyTitleLabel() const { return emptyTitle_; }
    QLabel* emptyDetailLabel() const { return emptyDetail_; }
    QWidget* statusLine() const { return statusLine_; }
    QLabel* statusLabel() const { return status_; }
    QProgressBar* statusSpinner() const { return statusSpinner_; }

private:
    void rebuildRows();

    ScreenInventoryPanelModel& model_;
    Content content_ = Content::empty;
    QLabel* title_;
    QLabel* subtitle_;
    QPushButton* refresh_;
    QStackedWidget* stack_;
    ScreenInventoryLoadingView* loading_;
    QScrollArea* listArea_;
    QWidget* listContent_;
    QLabel* unlisted_;  // how many items the list leaves out
    QVBoxLayout* listLayout_;
    std::vector<ScreenInventoryRowView*> rowViews_;
    QWidget* empty_;
    QLabel* emptyTitle_;
    QLabel* emptyDetail_;
    QWidget* statusLine_;
    QProgressBar* statusSpinner_;
    QLabel* status_;
};

}  // namespace quorlane
