/*
 * Shows ranked search results in a window of its own and answers the caller with the outcome.
 * present() builds a fresh window each time, with the list on the left, the details on the right
 * and the buttons below, and hands it to shell_. Selection changes run through selectRow(), which
 * recolours the cells and refreshes the details. Picks end in finish(), which lets the window go,
 * clears the widget pointers and only then answers. rows_, snippets_ and seenTexts_ share one
 * index, the list row, and must be filled together.
 */
#include "app/search/WindowPickerPanel.hpp"

#include <QAccessible>
#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/placement/AppSurfacePlacement.hpp"
#include "app/search/WindowPickerCellView.hpp"
#include "app/core/OwnedWindow.hpp"
#include "app/core/ScreenFit.hpp"
#include "app/search/WindowPickerDetailPane.hpp"
#include "appmodel/SurfaceFramePlacement.hpp"

namespace quorlane {

namespace {

// The two minimum widths limit both the widgets and the first split computed by listWidth(), so
// they have to agree.
constexpr int pickerMinListWidth = 320;
constexpr int pickerMinDetailWidth = 300;

// Return and Escape reach the list first, which would otherwise take Return for itself.
class PickerKeyWatcher : public QObject {
public:
    PickerKeyWatcher(QObject* parent, std::function<void()> onReturn, std::function<void()> onEscape)
        : QObject(parent), onReturn_(std::move(onReturn)), onEscape_(std::move(onEscape)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // FocusIn is only noted here and still goes on to the list, unlike the keys below, which
        // are consumed by returning true.
        if (event->type() == QEvent::FocusIn) tellCurrentRow(qobject_cast<QListWidget*>(watched));
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Key_Return is the main key and Key_Enter the one on the keypad; Qt reports them
            // apart, so both are checked.
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                onReturn_();
                return true;
            }
            if (key == Qt::Key_Escape) {
                onEscape_();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Qt tells a screen reader the list took the focus, not which row it stands on: the reader
    // said the list and its count and never the window a Return brings up. Told once Qt's own
    // word on the focus has gone.
    static void tellCurrentRow(QListWidget* list) {
        if (list == nullptr) return;
        // The list is the context object, so Qt drops the queued call if the list is destroyed
        // first. Focus and row are checked again inside, because either may have changed by the
        // time it runs.
        QMetaObject::invokeMethod(list, [list] {
            if (!list->hasFocus() || list->currentRow() < 0) return;
            QAccessibleEvent focus(list, QAccessible::Focus);
            focus.setChild(list->currentRow());
            QAccessible::updateAccessibility(&focus);
        }, Qt::QueuedConnection);
    }

    std::function<void()> onReturn_;
    std::function<void()> onEscape_;
};

}  // namespace

WindowPickerPanel::WindowPickerPanel(std::shared_ptr<WindowDestructionWatching> destruction, QObject* parent)
    : QObject(parent), shell_(std::move(destruction)) {}

// The window is created without a Qt parent, so nothing else deletes it with the panel; its child
// widgets go with it. Deleting a null pointer does nothing.
WindowPickerPanel::~WindowPickerPanel() { delete shell_.window(); }

QWidget* WindowPickerPanel::window() const { return shell_.window(); }
QListWidget* WindowPickerPanel::list() const { return list_; }
QSplitter* WindowPickerPanel::splitter() const { return split_; }
WindowPickerDetailPane* WindowPickerPanel::detailPane() const { return detail_; }

std::string WindowPickerPanel::title(const std::string& query) {
    return "Results for “" + (query.empty() ? std::string("(empty query)") : query) + "”";
}

std::string WindowPickerPanel::retryTitle(WindowSearchInput input) {
    return input == WindowSearchInput::voice ? "Speak again" : "Search again";
}

// On 1280 x 720 the width is 845, raised to 1100, and the height is 533, raised to 680, then cut
// to 640. The cap of 80 below the visible height comes last, so on a low screen it wins over the
// 680 minimum. The width has no such cap here.
Size WindowPickerPanel::panelSize(Size visible) {
    double width = std::round(visible.width * 0.66);
    width = std::min(std::max(width, 1100.0), 1700.0);
    double height = std::round(visible.height * 0.74);
    height = std::max(height, 680.0);
    height = std::min(height, visible.height - 80);
    return {width, height};
}

// Units are cut, not rounded: 59.9 seconds is "59s ago" and 3599 seconds "59m ago". Hours are the
// largest unit, so 90000 seconds reads "25h ago". A time later than now gives a negative age and
// reads "just now".
std::string WindowPickerPanel::relativeSeen(WallTime seen, WallTime now) {
    const double s = std::chrono::duration<double>(now - seen).count();
    if (s < 1) return "just now";
    if (s < 60) return std::to_string(static_cast<long long>(s)) + "s ago";
    if (s < 3600) return std::to_string(static_cast<long long>(s / 60)) + "m ago";
    return std::to_string(static_cast<long long>(s / 3600)) + "h ago";
}

// With a width of 1267, a divider of 5 and 760 wanted, the limit is 962 and the list gets 760. At
// 632 with 379 wanted the limit is 327, so it gets 327. Where both minimums cannot fit, the list
// keeps its 320 and the details lose out.
double WindowPickerPanel::listWidth(double width, double divider, double wanted) {
    const double upper = std::max(width - divider - pickerMinDetailWidth, double(pickerMinListWidth));
    return std::max(std::min(wanted, upper), double(pickerMinListWidth));
}

void WindowPickerPanel::present(const WindowSearchPickerViewState& state,
                                const std::map<std::uint32_t, std::vector<std::uint8_t>>& thumbnails,
                                WindowSearchInput input, Resolve resolve) {
    // No rows means an immediate cancel with no window. This returns before finish() below, so a
    // picker that is already open stays as it is.
    if (state.rows.empty()) {
        if (resolve) resolve(WindowPickerOutcome::cancel());
        return;
    }
    // A picker still open is answered with cancel first, so its caller hears back before the
    // shared state is overwritten.
    finish(WindowPickerOutcome::cancel());
    pending_ = Request<WindowPickerOutcome>(std::move(resolve), WindowPickerOutcome::cancel());
    rows_ = state.rows;
    images_.clear();
    for (const auto& [windowID, png] : thumbnails) {
        QPixmap pixmap;
        // An image that cannot be decoded is left out of the map; its row then gets a null pixmap
        // and shows the window outline.
        if (pixmap.loadFromData(png.data(), static_cast<uint>(png.size()), "PNG")) images_[windowID] = pixmap;
    }
    snippets_.clear();
    seenTexts_.clear();
    // One time for all rows, taken once: the "Seen" texts agree with each other and do not advance
    // while the picker is open.
    const WallTime now = std::chrono::system_clock::now();
    for (const auto& row : rows_) {
        snippets_.push_back(WindowPickerCellView::snippetHtml(row.snippetSegments));
        seenTexts_.push_back(relativeSeen(row.detail.lastSeen, now));
    }
    selection_ = WindowSearchPickerSelection(int(rows_.size()), 0);

    auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    window->setObjectName("windowPicker");
    window->setWindowTitle(QString::fromStdString(title(state.query)));
    // Closing must not delete the window by itself, since its lifetime is handled through shell_
    // and the destructor.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    // 632 covers the two pane minimums, 320 + 300, and leaves 12 for the divider.
    window->setMinimumSize(632, 260);

    auto* list = new QListWidget(window);
    list->setObjectName("pickerList");
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setFrameShape(QFrame::NoFrame);
    list->setSpacing(4);
    list->setMinimumWidth(pickerMinListWidth);
    list->setAccessibleName(QStringLiteral("Matching windows"));
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        auto* item = new QListWidgetItem(list);
        auto* cell = new WindowPickerCellView(list);
        const auto image = images_.find(rows_[i].windowID);
        cell->configure(rows_[i], image == images_.end() ? QPixmap() : image->second, snippets_[i]);
        // The list sizes a row from its item, not from the widget placed on it, so the height is
        // passed on here. It is asked for after configure(), when the cell has its text.
        item->setSizeHint(QSize(0, std::max(cell->sizeHint().height(), 116)));
        // The row draws through its cell widget; a screen reader reads the window it brings up.
        item->setData(Qt::AccessibleTextRole, QString::fromStdString(WindowPickerCellView::titleText(rows_[i])));
        list->setItemWidget(item, cell);
    }
    list_ = list;

    auto* detail = new WindowPickerDetailPane(window);
    detail->setMinimumWidth(pickerMinDetailWidth);
    detail_ = detail;
    auto* split = new QSplitter(Qt::Horizontal, window);
    split->setObjectName("pickerSplit");
    split->setChildrenCollapsible(false);
    split->addWidget(list);
    split->addWidget(detail);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split_ = split;

    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(split, 1);
    column->addWidget(makeButtonBar(input, window));

    const Rect area = AppSurfacePlacement::visibleFrame(AppSurfacePlacement::Intent::pointer());
    const Size size = panelSize(area.size);
    window->resize(int(size.width), int(size.height));
    const QPoint cursor = QCursor::pos();
    const Rect frame = SurfaceFramePlacement::frameInDesktopSpace(
        size, area, SurfaceFramePlacement::Anchor::center(), Point{double(cursor.x()), double(cursor.y())}, 24);
    window->setGeometry(int(frame.origin.x), int(frame.origin.y), int(frame.size.width), int(frame.size.height));
    ScreenFit::apply(window);
    // Read after the fit, which may have changed the window, so that the split is worked out from
    // the real width.
    const int splitWidth = window->width();
    const int first = int(listWidth(splitWidth, split->handleWidth(), splitWidth * 0.6));
    split->setSizes({first, std::max(splitWidth - split->handleWidth() - first, 0)});

    // Connected once list_, detail_ and the rows are in place, because selectRow() uses all of
    // them.
    connect(list, &QListWidget::currentRowChanged, this, [this](int row) { selectRow(row); });
    connect(list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        if (list_) activateRow(list_->row(item));
    });
    // The shortcuts work wherever the focus is in the window, including on a button; the event
    // filter below covers key presses delivered to the list itself.
    auto* returnKey = new QShortcut(QKeySequence(Qt::Key_Return), window);
    connect(returnKey, &QShortcut::activated, this, [this] { commit(); });
    auto* enterKey = new QShortcut(QKeySequence(Qt::Key_Enter), window);
    connect(enterKey, &QShortcut::activated, this, [this] { commit(); });
    auto* escapeKey = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    connect(escapeKey, &QShortcut::activated, this, [this] { cancel(); });
    // A close or a loss is a Cancel; its keys are the picker's own.
    shell_.adopt(window, [this](OwnedWindow::End) { cancel(); }, OwnedWindow::Keys::own);
    // The watcher is a child of the list, so it lives exactly as long as the widget it filters.
    list->installEventFilter(new PickerKeyWatcher(list, [this] { commit(); }, [this] { cancel(); }));

    list->setCurrentRow(0);
    // Called directly as well as through the signal, so the first cell is coloured and the details
    // are filled even if the current row did not change.
    selectRow(0);
    shell_.present();
    list->setFocus();
}

QWidget* WindowPickerPanel::makeButtonBar(WindowSearchInput input, QWidget* parent) {
    auto* bar = new QWidget(parent);
    bar->setObjectName("pickerButtonBar");
    bar->setFixedHeight(56);
    auto* column = new QVBoxLayout(bar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* separator = new QFrame(bar);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    column->addWidget(separator);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(8);
    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"), bar);
    cancelButton->setObjectName("pickerCancel");
    auto* retryButton = new QPushButton(QString::fromStdString(retryTitle(input)), bar);
    retryButton->setObjectName("pickerRetry");
    auto* commitButton = new QPushButton(QStringLiteral("Bring to front"), bar);
    commitButton->setObjectName("pickerCommit");
    commitButton->setDefault(true);
    for (QPushButton* button : {cancelButton, retryButton, commitButton}) button->setAutoDefault(false);
    row->addWidget(cancelButton);
    row->addStretch(1);
    row->addWidget(retryButton);
    row->addWidget(commitButton);
    column->addLayout(row, 1);
    // Cancel and Bring to front use the same handlers as Escape and Return, so a click and a key
    // give the same outcome.
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    connect(retryButton, &QPushButton::clicked, this, [this] { retry(); });
    connect(commitButton, &QPushButton::clicked, this, [this] { commit(); });
    return bar;
}

void WindowPickerPanel::commit() {
    // Without a list or a valid current row there is nothing to pick, and the request is answered
    // with cancel instead of being left open.
    if (!list_ || list_->currentRow() < 0 || list_->currentRow() >= int(rows_.size())) {
        finish(WindowPickerOutcome::cancel());
        return;
    }
    // The window ID is read before finish() runs, which matters because finish() clears list_.
    finish(WindowPickerOutcome::pick(rows_[std::size_t(list_->currentRow())].windowID));
}

// Picks the row it is given, whichever row is current. A call after the picker has ended, or with
// a row out of range, does nothing and leaves the request open.
void WindowPickerPanel::activateRow(int row) {
    if (!isPresenting() || row < 0 || row >= int(rows_.size())) return;
    finish(WindowPickerOutcome::pick(rows_[std::size_t(row)].windowID));
}

void WindowPickerPanel::selectRow(int row) {
    // Qt reports -1 when no row is current; that is treated as the first row.
    selection_ = selection_.select(std::max(row, 0));
    if (list_) {
        for (int i = 0; i < list_->count(); ++i)
            if (auto* cell = dynamic_cast<WindowPickerCellView*>(list_->itemWidget(list_->item(i))))
                cell->setSelected(selection_.selectedIndex == i);
        // Moves the list only when it disagrees with the selection. The move signals
        // currentRowChanged and comes back into this method, where the two now match, so it ends
        // after one more pass.
        if (list_->currentRow() != selection_.selectedIndex.value_or(-1) && selection_.selectedIndex)
            list_->setCurrentRow(*selection_.selectedIndex);
    }
    refreshDetail();
}

void WindowPickerPanel::refreshDetail() {
    if (!detail_) return;
    const auto row = selection_.row(rows_);
    if (!row) {
        detail_->configure(std::nullopt, "", "");
        return;
    }
    // selectedIndex has a value here, because a row was found for it; it also picks the matching
    // entry of seenTexts_.
    detail_->configure(row->detail, WindowPickerCellView::titleText(*row),
                       seenTexts_[std::size_t(*selection_.selectedIndex)]);
}

// The request is moved out first and answered last. The callback may open the picker again, and by
// then the old pointers are cleared, so nothing here wipes the new window's state.
void WindowPickerPanel::finish(WindowPickerOutcome outcome) {
    auto pending = std::move(pending_);
    shell_.release();
    list_ = nullptr;
    split_ = nullptr;
    detail_ = nullptr;
    std::move(pending).answer(outcome);
}

}  // namespace quorlane
