#pragma once

#include <QObject>
#include <QPixmap>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/OwnedWindow.hpp"
#include "base/Clock.hpp"
#include "base/Request.hpp"
#include "geometry/Size.hpp"
#include "search/WindowPickerOutcome.hpp"
#include "search/WindowSearchInput.hpp"
#include "search/WindowSearchPickerSelection.hpp"
#include "search/WindowSearchPickerViewState.hpp"

class QListWidget;
class QPushButton;
class QSplitter;
class QWidget;

namespace quorlane {

class WindowDestructionWatching;

class WindowPickerDetailPane;

// The floating panel in which the user chooses among the ranked windows of a search: the list on
// the left, the selected window's details on the right, and Cancel / retry / "Bring to front"
// underneath. Each presentation answers exactly once; a new one answers a waiting one with
// `cancel`. One panel object lives as long as the shell. Main thread only.
class WindowPickerPanel : public QObject {
public:
    using Resolve = std::function<void(WindowPickerOutcome)>;

    // `destruction`: tells when another client destroys a shown panel's native window, which then
    // answers `cancel` (no close request reaches the toolkit); none watches nothing.
    explicit WindowPickerPanel(std::shared_ptr<WindowDestructionWatching> destruction = nullptr, QObject* parent = nullptr);
    ~WindowPickerPanel() override;

    // No rows: answers `cancel` at once and shows nothing.
    void present(const WindowSearchPickerViewState& state, const std::map<std::uint32_t, std::vector<std::uint8_t>>& thumbnails,
                 WindowSearchInput input, Resolve resolve);

    // The gestures behind the buttons and the list.
    void commit();
    void retry() { finish(WindowPickerOutcome::retry()); }
    void cancel() { finish(WindowPickerOutcome::cancel()); }
    void activateRow(int row);
    void selectRow(int row);

    bool isPresenting() const { return pending_.pending(); }
    QWidget* window() const;
    QListWidget* list() const;
    QSplitter* splitter() const;
    WindowPickerDetailPane* detailPane() const;
    const WindowSearchPickerSelection& selection() const { return selection_; }
    const std::vector<std::string>& seenTexts() const { return seenTexts_; }

    static std::string title(const std::string& query);
    static std::string retryTitle(WindowSearchInput input);
    // The content size on a screen's usable area.
    static Size panelSize(Size visible);
    // "just now", "12s ago", "5m ago", "48h ago".
    static std::string relativeSeen(WallTime seen, WallTime now);
    // The list's width in a split `width` wide with a divider `divider` wide, given the wanted width.
    static double listWidth(double width, double divider, double wanted);

private:
    void finish(WindowPickerOutcome outcome);
    void refreshDetail();
    QWidget* makeButtonBar(WindowSearchInput input, QWidget* parent);

    std::vector<WindowSearchPickerViewState::Row> rows_;
    std::map<std::uint32_t, QPixmap> images_;
    std::vector<QString> snippets_;
    std::vector<std::string> seenTexts_;
    WindowSearchPickerSelection selection_;
    OwnedWindow shell_;
    QPointer<QListWidget> list_;
    QPointer<QSplitter> split_;
    QPointer<WindowPickerDetailPane> detail_;
    Request<WindowPickerOutcome> pending_;  // a picker destroyed while it waits answers `cancel`
};

}  // namespace quorlane
