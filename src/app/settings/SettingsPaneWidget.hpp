#pragma once

#include <QWidget>

#include <functional>
#include <vector>

class QFormLayout;
class QLabel;
class QVBoxLayout;

namespace quorlane {

class SettingsModel;

// The base of every pane: a column of titled sections (a grouped form) and the list of things
// that redraw from the model. Controls write only through the model's bindings and callbacks.
class SettingsPaneWidget : public QWidget {
public:
    SettingsPaneWidget(SettingsModel& settings, QWidget* parent);

    // Reads every control's value from the model again.
    void refresh();

protected:
    // A titled section; its rows go into the returned form.
    QFormLayout* addSection(const QString& title, const QString& footer = {});
    // A caption line under the rows of a section.
    QLabel* addCaption(QFormLayout* section, const QString& text);
    void onRefresh(std::function<void()> refresher) { refreshers_.push_back(std::move(refresher)); }
    // Ends the column; call after the last section.
    void finish();

    SettingsModel& settings_;

private:
    QVBoxLayout* column_;
    std::vector<std::function<void()>> refreshers_;
};

}  // namespace quorlane
