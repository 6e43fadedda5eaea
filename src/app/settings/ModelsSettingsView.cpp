#include "app/settings/ModelsSettingsView.hpp"

#include <QFormLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/settings/ModalitySectionView.hpp"

namespace quorlane {

ModelsSettingsView::ModelsSettingsView(SettingsModel& settings, const ModelsPaneSource& models, QWidget* parent)
    : SettingsPaneWidget(settings, parent), models_(models) {
    auto* storage = addSection(QStringLiteral("Storage"));
    summary_ = new QLabel(this);
    storage->addRow(QStringLiteral("Active models"), summary_);
    onDisk_ = new QLabel(this);
    storage->addRow(QStringLiteral("On disk"), onDisk_);
    auto* reveal = new QPushButton(QStringLiteral("Show models folder in File Manager…"), this);
    connect(reveal, &QPushButton::clicked, this, [this] {
        if (models_.onReveal) models_.onReveal();
    });
    storage->addRow(reveal);
    sections_ = new QWidget(this);
    sectionColumn_ = new QVBoxLayout(sections_);
    sectionColumn_->setContentsMargins(0, 0, 0, 0);
    layout()->addWidget(sections_);
    finish();
    onRefresh([this] { reload(); });
    reload();
}

void ModelsSettingsView::reload() {
    const ModelManagerViewState state = models_.viewState ? models_.viewState() : ModelManagerViewState{};
    if (shownState_ && *shownState_ == state) return;
    shownState_ = state;
    summary_->setText(QString::fromStdString(state.summaryLine));
    const QString cache = QString::fromStdString(state.cacheLine());
    onDisk_->setText(cache);
    if (auto* form = qobject_cast<QFormLayout*>(onDisk_->parentWidget()->layout())) form->setRowVisible(onDisk_, !cache.isEmpty());
    while (auto* item = sectionColumn_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& section : state.sections)
        sectionColumn_->addWidget(
            makeModalitySection(models_, section.modality, QString::fromStdString(section.title), sections_));
}

}  // namespace quorlane
