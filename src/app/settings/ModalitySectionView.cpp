/*
 * Rebuilds its rows from a new view state at each refresh instead of updating them in place. The
 * view keeps a reference to its source, not a copy, so the source must outlive it.
 */
#include "app/settings/ModalitySectionView.hpp"

#include <QFormLayout>
#include <QLabel>

namespace quorlane {

// A single & in a group box title marks a shortcut key, so "A & B" is passed on as "A && B" to
// show as written.
ModalitySectionView::ModalitySectionView(const ModelsPaneSource& source, ModelModality modality,
                                         const QString& header, QWidget* parent)
    : QGroupBox(QString(header).replace(QLatin1Char('&'), QStringLiteral("&&")), parent), source_(source),
      modality_(modality), rows_(new QFormLayout(this)) {
    refresh();
}

void ModalitySectionView::refresh() {
    while (rows_->rowCount() > 0) rows_->removeRow(0);
    const ModelManagerViewState state = source_.viewState ? source_.viewState() : ModelManagerViewState{};
    for (const auto& section : state.sections) {
        if (section.modality != modality_) continue;
        for (const auto& row : section.rows) {
            auto* status = new QLabel(QString::fromStdString(row.statusText()), this);
            status->setForegroundRole(QPalette::PlaceholderText);
            rows_->addRow(QString::fromStdString((row.isSelected ? "\u2713 " : "") + row.displayName), status);
        }
        // Only the first section of this modality is listed. One without rows leaves the box
        // empty, since the notice below is for a modality with no section at all.
        return;
    }
    auto* none = new QLabel(QStringLiteral("No models listed."), this);
    none->setForegroundRole(QPalette::PlaceholderText);
    rows_->addRow(none);
}

QWidget* makeModalitySection(const ModelsPaneSource& source, ModelModality modality, const QString& header,
                             QWidget* parent) {
    if (source.modalitySection)
        if (QWidget* own = source.modalitySection(modality, header, parent)) return own;
    return new ModalitySectionView(source, modality, header, parent);
}

}  // namespace quorlane
