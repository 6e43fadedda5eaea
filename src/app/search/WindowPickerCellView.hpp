#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "app/search/ElidedTextLabel.hpp"
#include "search/WindowSearchPickerViewState.hpp"
#include "search/WindowSearchSnippet.hpp"

class QLabel;
class QPixmap;

namespace quorlane {

class ScoreBarView;

// One ranked window in the results picker: thumbnail, title, score line, score bar and the
// highlighted snippet. Only lays out what the search core prepared.
class WindowPickerCellView : public QWidget {
public:
    explicit WindowPickerCellView(QWidget* parent = nullptr);

    // A null thumbnail shows the generic window symbol.
    void configure(const WindowSearchPickerViewState::Row& row, const QPixmap& thumbnail, const QString& snippet);
    // Selected rows use the highlighted text colours.
    void setSelected(bool selected);

    // The application name, then " — " and the window title when there is one.
    static std::string titleText(const WindowSearchPickerViewState::Row& row);
    static std::string scoreLine(const WindowSearchPickerViewState::Row& row);
    // Rich text: segments joined by single spaces, matching runs bold on a yellow tint.
    static QString snippetHtml(const std::vector<WindowSearchSnippet::Segment>& segments);

    ElidedTextLabel* titleLabel() const { return title_; }
    QLabel* scoreLabel() const { return score_; }
    QLabel* snippetLabel() const { return snippet_; }
    QLabel* thumbnailLabel() const { return thumb_; }
    ScoreBarView* bar() const { return bar_; }

private:
    QLabel* thumb_;
    ElidedTextLabel* title_;
    QLabel* score_;
    ScoreBarView* bar_;
    QLabel* snippet_;
};

}  // namespace quorlane
