/*
 * Builds the storage box once, then keeps it and a column of per-modality sections in step with
 * the controller's view state. Each change the model reports runs render(), which refreshes the
 * two storage lines every time but rebuilds the sections only when the list of modalities differs.
 * Showing and hiding the widget starts and stops the folder watch, whose callback goes to the
 * controller rather than to the pane.
 */
#include "app/models/ModelsPane.hpp"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/models/FocusChain.hpp"
#include "app/models/ModalitySection.hpp"
#include "app/models/ModelManagerController.hpp"
#include "app/models/ModelsFolderWatch.hpp"
#include "models/ModelStorage.hpp"

namespace quorlane {

ModelsPane::ModelsPane(std::shared_ptr<ModelManagerController> controller, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)) {
    setObjectName(QStringLiteral("ModelsPane"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    auto* storage = new QGroupBox(QStringLiteral("Storage"), this);
    storage_ = new QFormLayout(storage);
    summary_ = new QLabel(storage);
    summary_->setObjectName(QStringLiteral("modelsSummary"));
    summary_->setWordWrap(true);
    storage_->addRow(QStringLiteral("Active models"), summary_);
    cacheLine_ = new QLabel(storage);
    cacheLine_->setObjectName(QStringLiteral("modelsCacheLine"));
    storage_->addRow(QStringLiteral("On disk"), cacheLine_);
    auto* reveal = new QPushButton(QStringLiteral("Show models folder in File Manager\u2026"), storage);
    // The button and the folder watch hold the controller weakly, so neither callback prolongs its
    // life; once it is gone they do nothing.
    std::weak_ptr<ModelManagerController> weak = controller_;
    connect(reveal, &QPushButton::clicked, this, [weak] {
        if (const auto manager = weak.lock()) manager->revealModelsDirectory();
    });
    storage_->addRow(reveal);
    reveal_ = reveal;
    column->addWidget(storage);

    sectionsLayout_ = new QVBoxLayout();
    column->addLayout(sectionsLayout_);

    // The observer captures the bare pane pointer, so the destructor has to remove it by the
    // number kept here.
    observer_ = controller_->model().observe([this] { render(); });
    render();

    // Files removed or dropped in by hand show while the pane is in view.
    folderWatch_ = new ModelsFolderWatch(ModelStorage::directory(), [weak] {
        if (const auto manager = weak.lock()) manager->modelsFolderChanged();
    }, this);
}

ModelsPane::~ModelsPane() { controller_->model().removeObserver(observer_); }

bool ModelsPane::watchesModelsFolder() const { return folderWatch_->isWatching(); }

void ModelsPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    folderWatch_->start();
}

void ModelsPane::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    folderWatch_->stop();
}

void ModelsPane::render() {
    const auto& state = controller_->model().viewState();
    summary_->setText(QString::fromStdString(state.summaryLine));
    const auto cache = state.cacheLine();
    cacheLine_->setText(QString::fromStdString(cache));
    // An empty cache line hides the whole form row, its "On disk" label included, so no label
    // stands with nothing beside it.
    storage_->setRowVisible(cacheLine_, !cache.empty());

    // The sections redraw themselves; they are made again only when the list of modalities changes.
    using Shown = std::pair<ModelModality, std::string>;
    std::vector<Shown> wanted;
    for (const auto& section : state.sections) wanted.emplace_back(section.modality, section.title);
    // Order counts in both comparisons: the same modalities in another order are built anew.
    if (wanted == shownSections_) return;
    const bool sameModalities = std::ranges::equal(wanted, shownSections_, {}, &Shown::first, &Shown::first);
    shownSections_ = wanted;
    // sections_ follows the order of shownSections_, so index i names the same modality in both.
    // Qt reads a single & in a title as a shortcut marker, so "A&B" is passed on as "A&&B".
    if (sameModalities) {
        // A title that follows the configuration is set in place, keeping what is being typed.
        for (std::size_t i = 0; i < wanted.size(); ++i)
            sections_[i]->setTitle(QString::fromStdString(wanted[i].second).replace(QLatin1Char('&'), QStringLiteral("&&")));
        return;
    }
    // The sections are children of the pane, so clearing the list deletes none of them; retire()
    // has to be called while the pointers are still held.
    for (ModalitySection* section : sections_) section->retire();
    sections_.clear();
    // Sections made now would come after the window's last control: Tab follows the screen.
    QWidget* previous = reveal_;
    for (const auto& [modality, title] : wanted) {
        auto* section = new ModalitySection(controller_, modality, QString::fromStdString(title), this);
        sectionsLayout_->addWidget(section);
        sections_.push_back(section);
        previous = FocusChain::placeAfter(previous, section);
    }
}

}  // namespace quorlane
