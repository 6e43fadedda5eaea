#pragma once

#include <QComboBox>

#include <cstddef>
#include <memory>

#include "base/Lifetime.hpp"

namespace quorlane {

class TranscriptProcessingConfigurationModel;

// The pop-up list of rewrite models: the downloaded on-device models, then the configured
// endpoint as a local or a remote service. Follows and edits the model.
class TranscriptProcessingEvaluatorPicker : public QComboBox {
    Q_OBJECT
public:
    TranscriptProcessingEvaluatorPicker(TranscriptProcessingConfigurationModel& model, const QString& label,
                                        QWidget* parent = nullptr);
    ~TranscriptProcessingEvaluatorPicker() override;

    void refresh();

private:
    TranscriptProcessingConfigurationModel& model_;
    std::size_t observer_;
    bool applying_ = false;
    Lifetime lifetime_;
};

}  // namespace quorlane
