/*
 * Fills a drop-down from the model's entries and writes the user's choice back as the evaluator. A
 * model change rebuilds the whole list, and `applying_` makes the choice handler ignore anything
 * that happens during the rebuild.
 */
#include "app/rewrite/TranscriptProcessingEvaluatorPicker.hpp"

#include <QStandardItemModel>

#include "rewrite/TranscriptProcessingConfigurationModel.hpp"

namespace quorlane {

TranscriptProcessingEvaluatorPicker::TranscriptProcessingEvaluatorPicker(TranscriptProcessingConfigurationModel& model,
                                                                         const QString& label, QWidget* parent)
    : QComboBox(parent), model_(model) {
    setAccessibleName(label);
    setObjectName("evaluatorPicker");
    observer_ = model_.observe(whileAlive(lifetime_.owner(), [this] { refresh(); }));
    // `activated` comes from user choices, not from `setCurrentIndex`. The row number serves as an
    // index into freshly fetched entries, so out-of-range rows and dividers are rejected.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (applying_) return;
        const auto entries = model_.pickerEntries();
        if (index < 0 || static_cast<std::size_t>(index) >= entries.size() || entries[index].divider) return;
        model_.setEvaluator(entries[index].value);
    });
    refresh();
}

TranscriptProcessingEvaluatorPicker::~TranscriptProcessingEvaluatorPicker() { model_.removeObserver(observer_); }

void TranscriptProcessingEvaluatorPicker::refresh() {
    applying_ = true;
    clear();
    const auto entries = model_.pickerEntries();
    const auto current = model_.evaluator();
    int selected = -1;
    // Each entry adds exactly one row, dividers included, so row and entry numbers agree. The
    // first match wins; without one, -1 leaves nothing selected.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].divider) {
            insertSeparator(count());
            continue;
        }
        addItem(QString::fromStdString(entries[i].title));
        if (!entries[i].enabled) {
            if (auto* items = qobject_cast<QStandardItemModel*>(this->model())) {
                items->item(count() - 1)->setEnabled(false);
            }
        }
        if (selected < 0 && entries[i].value == current) selected = static_cast<int>(i);
    }
    setCurrentIndex(selected);
    applying_ = false;
}

}  // namespace quorlane
