#pragma once

#include <QGroupBox>

#include "app/settings/ModelsPaneSource.hpp"

class QFormLayout;

namespace quorlane {

// One modality's models as the Models pane lists them (name, status, the chosen one marked),
// used where the model manager supplies no section widget of its own.
class ModalitySectionView : public QGroupBox {
public:
    ModalitySectionView(const ModelsPaneSource& source, ModelModality modality, const QString& header,
                        QWidget* parent = nullptr);
    void refresh();

private:
    const ModelsPaneSource& source_;
    ModelModality modality_;
    QFormLayout* rows_;
};

// The section widget for a modality: the model manager's own when it supplies one.
QWidget* makeModalitySection(const ModelsPaneSource& source, ModelModality modality, const QString& header,
                             QWidget* parent);

}  // namespace quorlane
