#pragma once

#include <QWidget>

#include <array>
#include <string>

#include "agent/ScreenInventoryActionKind.hpp"
#include "appmodel/ScreenInventoryPanelRow.hpp"

class QLabel;
class QPushButton;

namespace quorlane {

class ScreenInventoryPanelModel;
class ScreenInventoryPreviewView;

// One numbered item of the Screen Inventory panel: its number, thumbnail, label with a source
// badge, where it is, and the buttons that move the pointer to it or click it. The buttons hand
// their action to the model, which forwards it to the panel's owner.
class ScreenInventoryRowView : public QWidget {
public:
    static constexpr std::array actions{ScreenInventoryActionKind::move, ScreenInventoryActionKind::click,
                                        ScreenInventoryActionKind::doubleClick,
                                        ScreenInventoryActionKind::rightClick};

    ScreenInventoryRowView(ScreenInventoryPanelRow row, ScreenInventoryPanelModel& model, QWidget* parent = nullptr);

    void setRow(ScreenInventoryPanelRow row);
    const ScreenInventoryPanelRow& row() const { return row_; }
    void setButtonsEnabled(bool enabled);

    // "Window" for window items, "Visual" for the visual inventory, else the source itself.
    static std::string badgeText(const std::string& sourceTaskID);
    // "screen (640, 360)  x 600, y 340, w 80, h 40"
    static std::string locationText(const ScreenInventoryPanelRow& row);
    static std::string buttonTitle(ScreenInventoryActionKind action);
    // "Left-click item 3"
    static std::string buttonToolTip(ScreenInventoryActionKind action, std::int64_t number);

    QLabel* numberLabel() const { return number_; }
    ScreenInventoryPreviewView* preview() const { return preview_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* badgeLabel() const { return badge_; }
    QLabel* locationLabel() const { return location_; }
    const std::array<QPushButton*, 4>& buttons() const { return buttons_; }

private:
    ScreenInventoryPanelRow row_;
    ScreenInventoryPanelModel& model_;
    QLabel* number_;
    ScreenInventoryPreviewView* preview_;
    QLabel* title_;
    QLabel* badge_;
    QLabel* location_;
    std::array<QPushButton*, 4> buttons_{};
};

}  // namespace quorlane
