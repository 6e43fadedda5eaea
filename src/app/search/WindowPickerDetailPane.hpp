#pragma once

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "app/search/ElidedTextLabel.hpp"
#include "search/WindowSearchPickerViewState.hpp"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quorlane {

// The right-hand pane of the results picker: the selected window's title, facts, recognised text,
// description and tabs, top-aligned in a vertical scroll area.
class WindowPickerDetailPane : public QWidget {
public:
    explicit WindowPickerDetailPane(QWidget* parent = nullptr);

    // No detail: only the hint to select a result.
    void configure(const std::optional<WindowSearchPickerViewState::Detail>& detail, const std::string& title,
                   const std::string& seenText);

    // What the pane shows, for tests and the accessibility tree: the section headers as shown
    // (upper-cased) and the fact rows in order (label, value).
    std::vector<std::string> sectionHeaders() const;
    std::vector<std::pair<std::string, std::string>> factRows() const;
    std::string titleText() const;
    std::string placeholderText() const;

    // Rich text of segments joined with no separator, matching runs bold on a yellow tint.
    static QString highlightedHtml(const std::vector<WindowSearchSnippet::Segment>& segments);

private:
    void appendSection(const std::string& header, const QString& bodyHtml, const std::string& bodyText);
    void clear();

    QScrollArea* scroll_;
    QWidget* doc_;
    QVBoxLayout* stack_;
    std::vector<QLabel*> headerLabels_;
    std::vector<std::pair<QLabel*, QLabel*>> factLabels_;
    ElidedTextLabel* title_ = nullptr;
    QLabel* placeholder_ = nullptr;
};

}  // namespace quorlane
