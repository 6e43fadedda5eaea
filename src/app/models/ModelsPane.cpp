#include "app/models/ModelsPane.hpp"

#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/models/HuggingFaceTextModelBrowser.hpp"
#include "app/models/ModelManagerController.hpp"
#include "appmodel/ModelSelection.hpp"
#include "appmodel/ModelsPaneText.hpp"
#include "models/ModelCatalog.hpp"

namespace quorlane {

namespace {

QString qtext(const std::string& text) { return QString::fromStdString(text); }

void clearLayout(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Out of the tree at once (a lookup must not find it), deleted once the event that led
        // here (maybe a click on one of its buttons) is over.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

bool offers(const ModelRow& row, ModelRowAction action) {
    return std::ranges::find(row.actions, action) != row.actions.end();
}

QString categoryTitle(BackendCategory category) {
    switch (category) {
        case BackendCategory::system: return "Built-in";
        case BackendCategory::coreML:
        case BackendCategory::mlx:
        case BackendCategory::native: return "On-device";
        case BackendCategory::localAPI: return "Local API";
        case BackendCategory::remoteAPI: return "Remote API";
    }
    return {};
}

}  // namespace

ModelsPane::ModelsPane(std::shared_ptr<ModelManagerController> controller, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)) {
    setObjectName("ModelsPane");
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout();
    summary_ = new QLabel(this);
    summary_->setObjectName("modelsSummary");
    auto* refresh = new QPushButton("Refresh", this);
    auto* reveal = new QPushButton("Show in File Manager", this);
    top->addWidget(summary_, 1);
    top->addWidget(refresh);
    top->addWidget(reveal);
    layout->addLayout(top);
    cacheLine_ = new QLabel(this);
    layout->addWidget(cacheLine_);
    auto* browse = new QHBoxLayout();
    auto* browseText = new QLabel(
        "Use another compatible MLX text model\nSearch public Hugging Face repositories; compatibility is checked before "
        "adding.",
        this);
    auto* browseButton = new QPushButton("Browse Hugging Face\u2026", this);
    browse->addWidget(browseText, 1);
    browse->addWidget(browseButton);
    layout->addLayout(browse);
    status_ = new QLabel(this);
    status_->setObjectName("modelsStatus");
    status_->setWordWrap(true);
    layout->addWidget(status_);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    auto* contentLayout = new QVBoxLayout(content);
    rows_ = new QWidget(content);
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    endpoints_ = new QWidget(content);
    endpointsLayout_ = new QVBoxLayout(endpoints_);
    endpointsLayout_->setContentsMargins(0, 0, 0, 0);
    contentLayout->addWidget(rows_);
    contentLayout->addWidget(endpoints_);
    contentLayout->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    connect(refresh, &QPushButton::clicked, this, [this] { controller_->refresh(); });
    connect(reveal, &QPushButton::clicked, this, [this] { controller_->revealModelsDirectory(); });
    connect(browseButton, &QPushButton::clicked, this, [this] {
        std::set<std::string> existing;
        for (const auto& section : controller_->model().viewState().sections)
            for (const auto& row : section.rows)
                if (row.isUserManaged)
                    if (const auto repo = ModelCatalog::transcriptRepoID(row.id)) existing.insert(*repo);
        HuggingFaceTextModelBrowser browser(std::move(existing),
                                            [this](const TextModelSpec& spec) { controller_->addCustomTextModel(spec); }, this);
        browser.exec();
    });
    controller_->model().onChange = [this] { render(); };
    render();
}

ModelsPane::~ModelsPane() { controller_->model().onChange = nullptr; }

void ModelsPane::render() {
    const auto& model = controller_->model();
    summary_->setText(qtext(model.viewState().summaryLine));
    const auto cache = model.viewState().cacheLine();
    cacheLine_->setText(qtext(cache));
    cacheLine_->setVisible(!cache.empty());
    status_->setText(qtext(model.statusMessage().value_or("")));
    status_->setVisible(model.statusMessage().has_value());
    renderRows();
    if (model.viewState().endpoints != shownEndpoints_) renderEndpoints();
}

void ModelsPane::renderRows() {
    clearLayout(rowsLayout_);
    const auto& model = controller_->model();
    for (const auto& section : model.viewState().sections) {
        auto* title = new QLabel(qtext(section.title), rows_);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        rowsLayout_->addWidget(title);
        for (const auto& row : section.rows) {
            auto* frame = new QFrame(rows_);
            frame->setObjectName(qtext("row:" + row.id));
            frame->setFrameShape(QFrame::StyledPanel);
            auto* line = new QHBoxLayout(frame);
            const bool downloading = model.isDownloading(row.id);

            auto* select = new QPushButton(frame);
            select->setFlat(true);
            select->setEnabled(!downloading);
            std::string heading = row.displayName;
            if (const auto label = row.selectionLabel(); !label.empty()) heading += "  (" + label + ")";
            const auto technical = row.technicalText();
            select->setText(qtext(heading + "\n" + row.statusText() + (technical.empty() ? "" : " · " + technical)));
            select->setStyleSheet("text-align: left;");
            connect(select, &QPushButton::clicked, this, [this, id = row.id, selected = row.isSelected] {
                if (!selected) controller_->use(id);
            });
            line->addWidget(select, 1);

            if (downloading) {
                const auto progress = model.download(row.id);
                auto* column = new QVBoxLayout();
                auto* bar = new QProgressBar(frame);
                bar->setFixedWidth(120);
                if (progress && progress->fractionCompleted) {
                    bar->setRange(0, 1000);
                    bar->setValue(static_cast<int>(*progress->fractionCompleted * 1000.0));
                    bar->setFormat(qtext(ModelsPaneText::percentText(*progress).value_or("")));
                } else {
                    bar->setRange(0, 0);  // no fraction yet: busy
                }
                column->addWidget(bar);
                if (progress) column->addWidget(new QLabel(qtext(ModelsPaneText::progressDetail(*progress)), frame));
                line->addLayout(column);
                auto* cancel = new QPushButton("Cancel", frame);
                connect(cancel, &QPushButton::clicked, this, [this, id = row.id] { controller_->cancelDownload(id); });
                line->addWidget(cancel);
            } else {
                if (offers(row, ModelRowAction::download)) {
                    auto* download = new QPushButton(qtext(ModelsPaneText::downloadButtonTitle(row)), frame);
                    connect(download, &QPushButton::clicked, this, [this, id = row.id] { controller_->startDownload(id); });
                    line->addWidget(download);
                }
                if (offers(row, ModelRowAction::remove)) {
                    auto* remove = new QPushButton("Delete", frame);
                    connect(remove, &QPushButton::clicked, this, [this, row] {
                        const QString body = row.sharesDiskKey
                                                 ? "Removes the downloaded files. NOTE: another model shares these files, so "
                                                   "deleting removes it from disk too. You can re-download any time."
                                                 : "Removes the downloaded files. You can re-download it any time.";
                        QMessageBox box(QMessageBox::Warning, qtext(ModelsPaneText::deleteTitle(row)), body,
                                        QMessageBox::Cancel, this);
                        auto* confirm = box.addButton(qtext(ModelsPaneText::deleteAction(row)), QMessageBox::DestructiveRole);
                        box.exec();
                        if (box.clickedButton() == confirm) controller_->startDelete(row.id);
                    });
                    line->addWidget(remove);
                }
                if (offers(row, ModelRowAction::forget) && ModelCatalog::transcriptRepoID(row.id)) {
                    auto* forget = new QPushButton("Remove\u2026", frame);
                    connect(forget, &QPushButton::clicked, this, [this, row] {
                        QMessageBox box(QMessageBox::Question, qtext("Remove " + row.displayName + " from the catalog?"),
                                        "This entry is not selected and has no downloaded files. You can add it again later.",
                                        QMessageBox::Cancel, this);
                        auto* confirm = box.addButton("Remove from catalog", QMessageBox::DestructiveRole);
                        box.exec();
                        if (box.clickedButton() == confirm)
                            controller_->forgetCustomTextModel(ModelCatalog::transcriptRepoID(row.id).value_or(""));
                    });
                    line->addWidget(forget);
                }
            }
            rowsLayout_->addWidget(frame);
        }
    }
}

void ModelsPane::renderEndpoints() {
    clearLayout(endpointsLayout_);
    shownEndpoints_ = controller_->model().viewState().endpoints;
    for (const auto& state : shownEndpoints_) {
        auto* box = new QFrame(endpoints_);
        box->setObjectName(qtext("endpoint:" + std::string(enumName(state.modality))));
        box->setFrameShape(QFrame::StyledPanel);
        auto* form = new QFormLayout(box);
        auto* category = new QComboBox(box);
        for (const auto available : ModelSelection::availableCategories(state.modality)) {
            category->addItem(categoryTitle(available), static_cast<int>(available));
            if (available == state.selectedCategory) category->setCurrentIndex(category->count() - 1);
        }
        form->addRow(qtext(state.title), category);
        connect(category, &QComboBox::activated, this, [this, category, modality = state.modality](int) {
            controller_->setCategory(modality, static_cast<BackendCategory>(category->currentData().toInt()));
        });
        if (state.usesAPI()) {
            const bool local = state.selectedCategory == BackendCategory::localAPI;
            auto* url = new QLineEdit(qtext(state.api.baseURL), box);
            url->setPlaceholderText(local ? "http://localhost:1234/v1" : "https://api.example.com/v1");
            url->setToolTip(local ? "Local server on this machine \u2014 the host is always localhost."
                                  : "Remote OpenAI-compatible provider, over the network.");
            auto* key = new QLineEdit(qtext(state.api.apiKey), box);
            key->setEchoMode(QLineEdit::Password);  // a key is never shown in the clear
            auto* modelName = new QLineEdit(qtext(state.api.model), box);
            modelName->setPlaceholderText(local ? "e.g. qwen2-vl-7b" : "e.g. gpt-4o-mini");
            auto* save = new QPushButton("Save Endpoint", box);
            form->addRow("Base URL", url);
            form->addRow("API key (if needed)", key);
            form->addRow("Model id", modelName);
            form->addRow("", save);
            connect(save, &QPushButton::clicked, this, [this, url, key, modelName, modality = state.modality] {
                controller_->saveEndpoint(modality, APIEndpointConfig{url->text().trimmed().toStdString(),
                                                                      key->text().toStdString(),
                                                                      modelName->text().trimmed().toStdString()});
            });
        }
        endpointsLayout_->addWidget(box);
    }
}

}  // namespace quorlane
