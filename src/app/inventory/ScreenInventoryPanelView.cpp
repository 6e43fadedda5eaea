/*
 * Lays the panel out once and then redraws it from the model on each change. The constructor
 * builds a header, a stack of three pages and a status line, and hooks refresh() to the model's
 * onChange. refresh() asks contentFor() which page to show and, for the list, has rebuildRows()
 * match the row views to the model's rows. Clicks on a row's buttons go from the row straight to
 * the model. The view holds the model by reference, so the model must outlive it.
 */
#include "app/inventory/ScreenInventoryPanelView.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <map>

#include "app/inventory/ScreenInventoryLoadingView.hpp"
#include "app/inventory/ScreenInventoryPanelStyle.hpp"
#include "app/inventory/ScreenInventoryRowView.hpp"
#include "appmodel/ScreenInventoryPanelModel.hpp"

namespace quorlane {

ScreenInventoryPanelView::ScreenInventoryPanelView(ScreenInventoryPanelModel& model,
                                                   std::shared_ptr<const Clock> clock, QWidget* parent)
    : QWidget(parent), model_(model) {
    using ScreenInventoryPanelStyle::TextStyle;
    setMinimumSize(minimumWidth, minimumHeight);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 16, 16, 16);
    root->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    title_ = ScreenInventoryPanelStyle::label(this, TextStyle::title);
    title_->setText(QStringLiteral("Screen Inventory"));
    subtitle_ = ScreenInventoryPanelStyle::label(this, TextStyle::caption, true);
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    header->addLayout(titles);
    header->addStretch(1);
    refresh_ = new QPushButton(QStringLiteral("Refresh"), this);
    QObject::connect(refresh_, &QPushButton::clicked, this, [this] {
        // The callback is looked up at each click, so one set after the view was built still
        // works, and with none set the click does nothing.
        if (model_.onRefresh) model_.onRefresh();
    });
    header->addWidget(refresh_, 0, Qt::AlignVCenter);
    root->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    root->addWidget(divider);

    stack_ = new QStackedWidget(this);
    loading_ = new ScreenInventoryLoadingView(std::move(clock), stack_);
    listArea_ = new QScrollArea(stack_);
    listArea_->setWidgetResizable(true);
    listArea_->setFrameShape(QFrame::StyledPanel);
    listContent_ = new QWidget;
    listLayout_ = new QVBoxLayout(listContent_);
    listLayout_->setContentsMargins(6, 6, 6, 6);
    listLayout_->setSpacing(0);
    unlisted_ = new QLabel(listContent_);
    unlisted_->setContentsMargins(8, 6, 8, 6);
    unlisted_->hide();
    // The note and the stretch stay behind the rows, because rebuildRows() inserts rows from index
    // 0 up: with three rows the note is at index 3 and the stretch at 4. The stretch takes the
    // spare height and so keeps a short list at the top.
    listLayout_->addWidget(unlisted_);
    listLayout_->addStretch(1);
    // listContent_ was made without a parent and belongs to the scroll area from here on. Qt wants
    // its layout in place before this call.
    listArea_->setWidget(listContent_);
    empty_ = new QWidget(stack_);
    auto* emptyOuter = new QVBoxLayout(empty_);
    auto* emptyColumn = new QVBoxLayout;
    emptyColumn->setSpacing(8);
    emptyTitle_ = ScreenInventoryPanelStyle::label(empty_, TextStyle::headline);
    emptyTitle_->setText(QStringLiteral("No numbered items"));
    emptyDetail_ = ScreenInventoryPanelStyle::label(empty_, TextStyle::body, true);
    emptyDetail_->setText(QStringLiteral("Refresh after visible controls are on screen."));
    emptyColumn->addWidget(emptyTitle_);
    emptyColumn->addWidget(emptyDetail_);
    // The stretches above, below, left and right keep the two lines in the middle of the page at
    // any size.
    emptyOuter->addStretch(1);
    auto* emptyRow = new QHBoxLayout;
    emptyRow->addStretch(1);
    emptyRow->addLayout(emptyColumn);
    emptyRow->addStretch(1);
    emptyOuter->addLayout(emptyRow);
    emptyOuter->addStretch(1);
    stack_->addWidget(loading_);
    stack_->addWidget(listArea_);
    stack_->addWidget(empty_);
    root->addWidget(stack_, 1);

    statusLine_ = new QWidget(this);
    auto* statusRow = new QHBoxLayout(statusLine_);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(8);
    statusSpinner_ = ScreenInventoryPanelStyle::spinner(statusLine_, true);
    status_ = ScreenInventoryPanelStyle::label(statusLine_, TextStyle::caption, true);
    ScreenInventoryPanelStyle::limitLines(status_, 2);
    statusRow->addWidget(statusSpinner_, 0, Qt::AlignVCenter);
    statusRow->addWidget(status_, 1);
    root->addWidget(statusLine_);

    // These two lines come last because refresh() touches the widgets made above. The direct call
    // is needed as well as the hook: the model may be filled before the view exists, as when
    // showLoading() is the panel's first use.
    model_.onChange = [this] { refresh(); };
    refresh();
}

ScreenInventoryPanelView::~ScreenInventoryPanelView() { model_.onChange = nullptr; }

std::optional<std::string> ScreenInventoryPanelView::subtitleText(const ScreenInventoryPanelModel& model) {
    // The snapshot wins over progress. Both can be present, since showProgress() leaves an earlier
    // snapshot in place, and the header then keeps describing the items on show.
    if (const auto& snapshot = model.snapshot())
        return snapshot->profileName + " - " + std::to_string(snapshot->items.size()) + " items";
    if (const auto& progress = model.progress()) return progress->title;
    return std::nullopt;
}

ScreenInventoryPanelView::Content ScreenInventoryPanelView::contentFor(const ScreenInventoryPanelModel& model) {
    // Loading over an earlier snapshot does not switch to the loading page: with 15 items the list
    // stays, and with an empty snapshot the empty page stays. With neither loading nor a snapshot
    // the result is also the empty page.
    if (model.isLoading() && !model.snapshot()) return Content::loading;
    if (model.snapshot() && !model.snapshot()->items.empty()) return Content::list;
    return Content::empty;
}

void ScreenInventoryPanelView::refresh() {
    const bool loading = model_.isLoading();
    const auto subtitle = subtitleText(model_);
    subtitle_->setVisible(subtitle.has_value());
    subtitle_->setText(subtitle ? QString::fromStdString(*subtitle) : QString());
    // While a run is loading, no other can be asked for from this button.
    refresh_->setEnabled(!loading);

    content_ = contentFor(model_);
    switch (content_) {
        case Content::loading:
            loading_->setState(model_.progress(), model_.startedAt());
            stack_->setCurrentWidget(loading_);
            break;
        case Content::list:
            rebuildRows();
            stack_->setCurrentWidget(listArea_);
            break;
        case Content::empty: stack_->setCurrentWidget(empty_); break;
    }
    // Comes after rebuildRows(), because a newly made row starts with its buttons enabled. It runs
    // for the other pages too, as the row views are kept while the list is hidden.
    for (auto* row : rowViews_) row->setButtonsEnabled(!loading);

    const auto& status = model_.status();
    statusLine_->setVisible(status.has_value());
    // The spinner is a child of the status line, so it is seen only when there is a status as
    // well.
    statusSpinner_->setVisible(loading);
    status_->setText(status ? QString::fromStdString(*status) : QString());
}

void ScreenInventoryPanelView::rebuildRows() {
    // The note is updated before the early return below, since the count of unlisted items can
    // change while the listed rows stay equal.
    const auto unlisted = model_.unlistedCount();
    unlisted_->setVisible(unlisted > 0);
    unlisted_->setText(QString::number(unlisted) + (unlisted == 1 ? QStringLiteral(" more item not listed")
                                                                   : QStringLiteral(" more items not listed")));
    const auto rows = model_.rows();
    // Sizes are compared first, which keeps the index valid for both vectors, and the loop stops
    // at the first difference. Equal rows leave the widgets and the layout untouched.
    bool same = rows.size() == rowViews_.size();
    for (std::size_t i = 0; same && i < rows.size(); ++i) same = rowViews_[i]->row() == rows[i];
    if (same) return;

    // A row whose item stays keeps its view.
    std::multimap<std::string, ScreenInventoryRowView*> spare;
    // removeWidget() only takes a view out of the layout; it stays a child of listContent_. The
    // multimap holds an entry for each view even when ids repeat, and erasing an entry once it is
    // used keeps a view from being placed twice.
    for (auto* view : rowViews_) {
        listLayout_->removeWidget(view);
        spare.emplace(view->row().id(), view);
    }
    rowViews_.clear();
    // With views for A, B and C and new rows B, D and A, the views of B and A are reused in the
    // new order, D gets a new one, and C is left in spare to be deleted.
    for (const auto& row : rows) {
        ScreenInventoryRowView* view = nullptr;
        if (const auto found = spare.find(row.id()); found != spare.end()) {
            view = found->second;
            spare.erase(found);
            view->setRow(row);
        } else {
            view = new ScreenInventoryRowView(row, model_, listContent_);
        }
        listLayout_->insertWidget(int(rowViews_.size()), view);
        rowViews_.push_back(view);
    }
    for (auto& [id, view] : spare) delete view;
    // Shading goes by position, so it is set again for reused views too: one that moves from index
    // 2 to index 1 changes from Base to AlternateBase.
    for (std::size_t i = 0; i < rowViews_.size(); ++i) {
        auto* view = rowViews_[i];
        view->setAutoFillBackground(true);
        view->setBackgroundRole(i % 2 == 0 ? QPalette::Base : QPalette::AlternateBase);
    }
}

}  // namespace quorlane
