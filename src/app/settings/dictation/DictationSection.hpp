#pragma once

#include <QWidget>

#include <functional>
#include <vector>

class QFormLayout;
class QIcon;
class QLabel;

namespace quorlane {

class SettingsModel;

// The rows of one section of the Dictation pane, built as a widget of their own so that the pane
// places a whole section with one line. The rows redraw from the model on refresh().
class DictationSection : public QWidget {
public:
    DictationSection(SettingsModel& settings, QWidget* parent);

    void refresh();

protected:
    QFormLayout* rows() const { return rows_; }
    // A caption under the rows so far: small, secondary colour, wrapping.
    QLabel* addCaption(const QString& text);
    void onRefresh(std::function<void()> refresher) { refreshers_.push_back(std::move(refresher)); }

    SettingsModel& settings_;

private:
    QFormLayout* rows_;
    std::vector<std::function<void()>> refreshers_;
};

// A caption label: the caption size and the secondary text colour, wrapping.
QLabel* dictationCaptionLabel(const QString& text, QWidget* parent);
// The desktop theme's icon for a symbol name the dictation sections use ("plus.circle.fill",
// "minus.circle.fill", "lock.shield"); null when the theme has none.
QIcon dictationSymbol(const QString& name);

}  // namespace quorlane
