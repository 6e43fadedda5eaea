#include "app/models/HuggingFaceTextModelBrowser.hpp"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/shell/QtMainThread.hpp"
#include "appmodel/HuggingFaceTextModelBrowserModel.hpp"
#include "base/ThreadPool.hpp"
#include "models/HuggingFaceTextModelDiscovery.hpp"
#include "models/ModelStorage.hpp"
#include "net/CurlHTTPTransport.hpp"

namespace quorlane {

namespace {

QString browserText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

HuggingFaceTextModelBrowser::HuggingFaceTextModelBrowser(std::set<std::string> existingRepoIDs,
                                                         std::function<void(const TextModelSpec&)> onAdd, QWidget* parent)
    : QDialog(parent), existingRepoIDs_(std::move(existingRepoIDs)), onAdd_(std::move(onAdd)) {
    setWindowTitle("Add a Hugging Face text model");
    setMinimumSize(720, 500);
    resize(820, 600);
    model_ = std::make_shared<HuggingFaceTextModelBrowserModel>(
        std::make_shared<HuggingFaceTextModelDiscovery>(std::make_shared<CurlHTTPTransport>()), QtMainThread::shared(),
        [](std::function<void()> work) { ThreadPool::shared().postBlocking(std::move(work), "q.hubsearch"); });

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
    header->addWidget(done, 0, Qt::AlignTop);
    layout->addLayout(header);

    auto* searchRow = new QHBoxLayout();
    query_ = new QLineEdit(browserText(model_->query), this);
    query_->setPlaceholderText("Repository id or search term");
    sort_ = new QComboBox(this);
    for (const auto sort : allCases<HuggingFaceTextModelSort>()) sort_->addItem(browserText(std::string(quorlane::title(sort))));
    sort_->setFixedWidth(180);
    searchOrStop_ = new QPushButton("Search", this);
    searchRow->addWidget(query_, 1);
    searchRow->addWidget(new QLabel("Sort", this));
    searchRow->addWidget(sort_);
    searchRow->addWidget(searchOrStop_);
    layout->addLayout(searchRow);

    status_ = new QLabel(this);
    status_->setWordWrap(true);
    layout->addWidget(status_);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* list = new QWidget(scroll);
    results_ = new QVBoxLayout(list);
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);

    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    connect(query_, &QLineEdit::textEdited, this, [this](const QString& text) { model_->query = text.toStdString(); });
    connect(query_, &QLineEdit::returnPressed, this, [this] { model_->search(); });
    connect(sort_, &QComboBox::activated, this, [this](int index) {
        model_->sort = allCases<HuggingFaceTextModelSort>()[static_cast<std::size_t>(index)];
        model_->search();
    });
    connect(searchOrStop_, &QPushButton::clicked, this, [this] {
        if (model_->isSearching()) model_->stop();
        else model_->search();
    });
    connect(this, &QDialog::finished, this, [this](int) { model_->stop(); });
    model_->onChange = [this] { render(); };
    render();
}

HuggingFaceTextModelBrowser::~HuggingFaceTextModelBrowser() { model_->onChange = nullptr; }

void HuggingFaceTextModelBrowser::render() {
    searchOrStop_->setText(model_->isSearching() ? "Stop" : "Search");
    if (model_->isSearching()) status_->setText("Reading public repository metadata\u2026");
    else if (model_->errorMessage()) status_->setText(browserText("\u26A0 " + *model_->errorMessage()));
    else status_->clear();
    status_->setVisible(!status_->text().isEmpty());

    while (QLayoutItem* item = results_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    for (const auto& candidate : model_->results()) {
        auto* row = new QFrame();
        row->setObjectName(browserText("result:" + candidate.repoID));
        auto* line = new QHBoxLayout(row);
        line->addWidget(new QLabel(candidate.isCompatible() ? "\u2713" : "\u2717", row), 0, Qt::AlignTop);
        auto* facts = new QVBoxLayout();
        auto* id = new QLabel(browserText(candidate.repoID), row);
        id->setTextInteractionFlags(Qt::TextSelectableByMouse);
        facts->addWidget(id);
        std::string details;
        for (const auto& part : {candidate.parameters, candidate.quantization, candidate.modelType})
            if (part && !part->empty()) details += (details.empty() ? "" : " \u00B7 ") + *part;
        if (candidate.approxBytes > 0)
            details += (details.empty() ? "" : " \u00B7 ") + ModelStorage::humanSize(candidate.approxBytes);
        if (!details.empty()) facts->addWidget(new QLabel(browserText(details), row));
        if (candidate.incompatibilityReason) {
            auto* reason = new QLabel(browserText(*candidate.incompatibilityReason), row);
            reason->setWordWrap(true);
            facts->addWidget(reason);
        }
        line->addLayout(facts, 1);
        const bool added = existingRepoIDs_.contains(candidate.repoID) || addedRepoIDs_.contains(candidate.repoID);
        auto* add = new QPushButton(added ? "Added" : "Add", row);
        const auto spec = candidate.catalogSpec();
        add->setEnabled(!added && candidate.isCompatible() && spec.has_value());
        connect(add, &QPushButton::clicked, this, [this, spec, repoID = candidate.repoID] {
            if (!spec) return;
            addedRepoIDs_.insert(repoID);
            if (onAdd_) onAdd_(*spec);
            render();
        });
        line->addWidget(add, 0, Qt::AlignTop);
        results_->addWidget(row);
    }
    results_->addStretch(1);
}

}  // namespace quorlane
