/*
 * Shows a search dialog over a browser model: the widgets write the query and sort order into
 * model_, start or stop its search, and show what it reports. State comes back one way, through
 * model_->onChange into render(), which rebuilds the status line and the result rows from the
 * model each time. Adding a row passes its spec to onAdd_, remembers the repository in
 * addedRepoIDs_ and renders again, so the button changes while the dialog stays open. The search
 * work runs in searches_, which the destructor stops after it has cut the callback and stopped the
 * model.
 */
#include "app/models/HuggingFaceTextModelBrowser.hpp"

#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <array>
#include <cmath>
#include <fmt/format.h>

#include "app/core/QtMainThread.hpp"
#include "app/core/ScreenFit.hpp"
#include "app/core/WheelFocusGuard.hpp"
#include "appmodel/HuggingFaceTextModelBrowserModel.hpp"
#include "models/HuggingFaceTextModelDiscovery.hpp"
#include "models/ModelStorage.hpp"
#include "net/CurlHTTPTransport.hpp"

namespace quorlane {

namespace {

QString browserText(const std::string& text) { return QString::fromStdString(text); }

// The separator is put in once there is text before it, so the line never starts with a dot. No
// parts give an empty string, which render() takes as a sign to leave the line out.
std::string joinedWithDots(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : " \u00B7 ") + part;
    return out;
}

// 950, 1.2K, 3.4M, 1.1B: the short count English uses.
std::string compactCount(std::int64_t count) {
    // Largest first, because the loop returns at the first step the count reaches.
    static constexpr std::array<std::pair<double, const char*>, 3> steps{{{1e9, "B"}, {1e6, "M"}, {1e3, "K"}}};
    for (const auto& [size, suffix] : steps)
        if (std::abs(static_cast<double>(count)) >= size) {
            // Rounded to one decimal, and a trailing ".0" is then dropped: 1,234 becomes 1.2 and
            // reads "1.2K", while 3,000,000 becomes "3.0" and reads "3M". Counts under 1,000 skip
            // the loop's body and are written in full.
            const double value = std::round(static_cast<double>(count) / size * 10.0) / 10.0;
            std::string text = fmt::format("{:.1f}", value);
            if (text.ends_with(".0")) text.resize(text.size() - 2);
            return text + suffix;
        }
    return std::to_string(count);
}

std::string shortDate(WallTime when) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    // Qt gives this time in the local zone, so the date is the user's day rather than the UTC one,
    // written in the short form of the default locale.
    const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds);
    return QLocale().toString(local.date(), QLocale::ShortFormat).toStdString();
}

}  // namespace

// The model comes first because the search field starts with its query. onChange is connected
// after the widgets are built, since render() uses the status line, placeholder, button and result
// layout without checking them.
HuggingFaceTextModelBrowser::HuggingFaceTextModelBrowser(std::set<std::string> existingRepoIDs,
                                                         std::function<void(const TextModelSpec&)> onAdd, QWidget* parent)
    : QDialog(parent), existingRepoIDs_(std::move(existingRepoIDs)), onAdd_(std::move(onAdd)) {
    setWindowTitle("Add a Hugging Face text model");
    setMinimumSize(720, 500);
    resize(820, 600);
    // The sort drop-down sits in a scrolling sheet: a wheel over it unfocused must not search again.
    new WheelFocusGuard(this);
    model_ = std::make_shared<HuggingFaceTextModelBrowserModel>(
        std::make_shared<HuggingFaceTextModelDiscovery>(std::make_shared<CurlHTTPTransport>()), QtMainThread::shared(),
        [searches = searches_](std::function<void()> work) { searches->postBlocking(std::move(work), "q.hubsearch"); });

    auto* layout = new QVBoxLayout(this);
    auto* header = new QHBoxLayout();
    auto* titles = new QVBoxLayout();
    auto* title = new QLabel("Add a Hugging Face text model", this);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    title->setFont(bold);
    auto* explanation = new QLabel(
        "Quorlane checks the repository task, MLX weights, tokenizer files, and model_type supported by this build before "
        "it can enter your catalog.",
        this);
    explanation->setWordWrap(true);
    titles->addWidget(title);
    titles->addWidget(explanation);
    header->addLayout(titles, 1);
    auto* done = new QPushButton("Done", this);
    // Return in the search field searches: no button of the sheet may take it as its default.
    done->setAutoDefault(false);
    header->addWidget(done, 0, Qt::AlignTop);
    layout->addLayout(header);

    auto* searchRow = new QHBoxLayout();
    query_ = new QLineEdit(browserText(model_->query), this);
    query_->setPlaceholderText("Repository id or search term");
    query_->setAccessibleName("Repository id or search term");
    sort_ = new QComboBox(this);
    // Items are added in allCases order, and the handler below turns the chosen index back into a
    // sort through the same list. Sorting or filtering the items here would break that match.
    for (const auto sort : allCases<HuggingFaceTextModelSort>()) sort_->addItem(browserText(std::string(quorlane::title(sort))));
    sort_->setFixedWidth(180);
    searchOrStop_ = new QPushButton("Search", this);
    searchOrStop_->setAutoDefault(false);
    searchRow->addWidget(query_, 1);
    auto* sortLabel = new QLabel("Sort", this);
    sortLabel->setBuddy(sort_);
    searchRow->addWidget(sortLabel);
    searchRow->addWidget(sort_);
    searchRow->addWidget(searchOrStop_);
    layout->addLayout(searchRow);

    status_ = new QLabel(this);
    status_->setWordWrap(true);
    layout->addWidget(status_);

    placeholder_ = new QWidget(this);
    placeholder_->setObjectName("placeholder");
    auto* empty = new QVBoxLayout(placeholder_);
    // The desktop's icon rather than an emoji: without an emoji font it would draw as a box.
    auto* glass = new QLabel(placeholder_);
    glass->setPixmap(QIcon::fromTheme("edit-find", style()->standardIcon(QStyle::SP_FileDialogContentsView))
                         .pixmap(32, 32));
    auto* emptyTitle = new QLabel("Search Hugging Face", placeholder_);
    QFont emptyFont = emptyTitle->font();
    emptyFont.setBold(true);
    emptyFont.setPointSizeF(emptyFont.pointSizeF() * 1.2);
    emptyTitle->setFont(emptyFont);
    auto* emptyText = new QLabel(
        "Enter a repository id such as mlx-community/Qwen3-4B-4bit, or a broader search term.", placeholder_);
    emptyText->setForegroundRole(QPalette::PlaceholderText);
    for (auto* label : {glass, emptyTitle, emptyText}) empty->addWidget(label, 0, Qt::AlignHCenter);
    layout->addWidget(placeholder_);

    auto* scroll = new QScrollArea(this);
    // Lets the list take the viewport's width, so wrapped text in a row follows the dialog's size.
    scroll->setWidgetResizable(true);
    auto* list = new QWidget(scroll);
    results_ = new QVBoxLayout(list);
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);

    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    // Typing only stores the query. A search starts on Return, on the button or on a choice of
    // sort order.
    connect(query_, &QLineEdit::textEdited, this, [this](const QString& text) { model_->query = text.toStdString(); });
    connect(query_, &QLineEdit::returnPressed, this, [this] { model_->search(); });
    // activated reports a choice by the user, even of the entry already selected, so picking the
    // same sort again repeats the search. A selection set from code would not search.
    connect(sort_, &QComboBox::activated, this, [this](int index) {
        model_->sort = allCases<HuggingFaceTextModelSort>()[static_cast<std::size_t>(index)];
        model_->search();
    });
    // The same button starts and stops. It asks the model at the moment of the click instead of
    // going by its own label.
    connect(searchOrStop_, &QPushButton::clicked, this, [this] {
        if (model_->isSearching()) model_->stop();
        else model_->search();
    });
    // finished comes for Done as well as for Escape, so a search does not run on behind a closed
    // dialog that has not been destroyed yet.
    connect(this, &QDialog::finished, this, [this](int) { model_->stop(); });
    model_->onChange = [this] { render(); };
    render();
    ScreenFit::apply(this, ScreenFit::Placement::overParent);
}

// The callback is cleared first, so that nothing the two stops below report can call render() on a
// dialog that is being taken apart.
HuggingFaceTextModelBrowser::~HuggingFaceTextModelBrowser() {
    model_->onChange = nullptr;
    // A search under way is cancelled and waited for before the sheet's widgets go.
    model_->stop();
    searches_->stop();
}

std::string HuggingFaceTextModelBrowser::technicalSummary(const HuggingFaceTextModelCandidate& candidate) {
    std::vector<std::string> parts;
    if (candidate.parameters) parts.push_back(*candidate.parameters + " model");
    if (candidate.quantization) parts.push_back(*candidate.quantization);
    if (candidate.architecture) parts.push_back(*candidate.architecture);
    return joinedWithDots(parts);
}

// A size below 1 counts as unknown. With 1,200,000,000 bytes in total and 1,000,000,000 of
// weights, the difference of 200,000,000 is over the limit and both sizes are shown; with a total
// of 1,005,000,000 the weights are left out.
std::string HuggingFaceTextModelBrowser::sizeLine(const HuggingFaceTextModelCandidate& candidate) {
    std::string line = candidate.approxBytes < 1
                           ? "Download size unavailable"
                           : std::string(candidate.sizeIsRepositoryStorage ? "Repository storage" : "Download") + ": " +
                                 ModelStorage::humanSize(candidate.approxBytes);
    if (candidate.weightBytes &&
        (candidate.approxBytes == 0 || std::abs(candidate.approxBytes - *candidate.weightBytes) > 10'000'000))
        line += " \u00B7 Weights: " + ModelStorage::humanSize(*candidate.weightBytes);
    return line;
}

// Each fact is tested for being present, not for being above zero, so a known count of 0 still
// reads "0 likes".
std::string HuggingFaceTextModelBrowser::activitySummary(const HuggingFaceTextModelCandidate& candidate) {
    std::vector<std::string> parts;
    if (candidate.lastModified) parts.push_back("Updated " + shortDate(*candidate.lastModified));
    if (candidate.createdAt) parts.push_back("Released " + shortDate(*candidate.createdAt));
    if (candidate.downloads) parts.push_back(compactCount(*candidate.downloads) + " downloads");
    if (candidate.likes) parts.push_back(compactCount(*candidate.likes) + " likes");
    return joinedWithDots(parts);
}

// Draws the whole state anew and keeps nothing from the last call, so it can run after any change.
// It runs at the end of construction, on the model's onChange and after an Add.
void HuggingFaceTextModelBrowser::render() {
    searchOrStop_->setText(model_->isSearching() ? "Stop" : "Search");
    // A running search goes before an error, so the message of an earlier failure is not shown
    // while a new search is under way. The colour below repeats that condition to keep the
    // progress text from turning orange.
    if (model_->isSearching()) status_->setText("Reading public repository metadata\u2026");
    else if (model_->errorMessage()) status_->setText(browserText("\u26A0 " + *model_->errorMessage()));
    else status_->clear();
    status_->setStyleSheet(model_->errorMessage() && !model_->isSearching() ? "color: orange;" : "");
    status_->setVisible(!status_->text().isEmpty());
    placeholder_->setVisible(!model_->isSearching() && model_->results().empty() && !model_->errorMessage());

    // takeAt() hands the layout item to the caller, which has to delete it; the item does not own
    // the row widget, so that is released separately. The stretch at the end has no widget and
    // goes with its item.
    while (QLayoutItem* item = results_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            // Deletion waits for the event loop because render() may have been called from an Add
            // button inside this very row; deleting it here would destroy the button during its
            // own click. Hiding and detaching take the row out of the dialog at once.
            widget->deleteLater();
        }
        delete item;
    }
    for (const auto& candidate : model_->results()) {
        // Made without a parent; adding it to results_ at the end of the loop gives it to the list
        // widget.
        auto* row = new QFrame();
        row->setObjectName(browserText("result:" + candidate.repoID));
        auto* line = new QHBoxLayout(row);
        line->setSpacing(12);
        auto* mark = new QLabel(candidate.isCompatible() ? "\u2713" : "\u2717", row);
        mark->setFixedWidth(18);
        if (candidate.isCompatible()) mark->setStyleSheet("color: green;");
        else mark->setForegroundRole(QPalette::PlaceholderText);
        line->addWidget(mark, 0, Qt::AlignTop);
        auto* facts = new QVBoxLayout();
        facts->setSpacing(3);
        auto* id = new QLabel(browserText(candidate.repoID), row);
        QFont medium = id->font();
        medium.setWeight(QFont::Medium);
        id->setFont(medium);
        id->setTextInteractionFlags(Qt::TextSelectableByMouse);
        facts->addWidget(id);
        // Labels made here are children of this row and are deleted along with it.
        const auto secondary = [row](const std::string& text) {
            auto* label = new QLabel(browserText(text), row);
            QFont small = label->font();
            small.setPointSizeF(small.pointSizeF() * 0.85);
            label->setFont(small);
            label->setForegroundRole(QPalette::PlaceholderText);
            return label;
        };
        if (const auto technical = technicalSummary(candidate); !technical.empty())
            facts->addWidget(new QLabel(browserText(technical), row));
        facts->addWidget(secondary(sizeLine(candidate)));
        if (const auto activity = activitySummary(candidate); !activity.empty()) facts->addWidget(secondary(activity));
        if (candidate.incompatibilityReason) {
            auto* reason = secondary(*candidate.incompatibilityReason);
            reason->setWordWrap(true);
            facts->addWidget(reason);
        }
        line->addLayout(facts, 1);
        // Only a compatible candidate can be added; an incompatible one has no button at all.
        if (const auto spec = candidate.catalogSpec()) {
            // existingRepoIDs_ is what the caller knew when the dialog opened and is not updated,
            // so what was added since is looked up separately. A repository in either set gets a
            // disabled "Added" button, also when a later search finds it again.
            const bool added = existingRepoIDs_.contains(spec->repoID) || addedRepoIDs_.contains(spec->repoID);
            auto* add = new QPushButton(added ? "Added" : "Add", row);
            add->setAutoDefault(false);
            add->setEnabled(!added);
            // The handler keeps its own copy of the spec, because the one in this loop ends with
            // the iteration and the click comes later.
            connect(add, &QPushButton::clicked, this, [this, spec = *spec] {
                if (onAdd_) onAdd_(spec);
                // Must come before render(), which reads this set to decide the new button's
                // label. render() also retires the clicked button, but its delayed deletion keeps
                // this handler and its spec alive until it returns.
                addedRepoIDs_.insert(spec.repoID);
                render();
            });
            line->addWidget(add, 0, Qt::AlignTop);
        }
        results_->addWidget(row);
    }
    // Takes up the spare height so that a few rows stay together at the top. The next render()
    // removes it with the rows, so stretches do not pile up.
    results_->addStretch(1);
}

}  // namespace quorlane
