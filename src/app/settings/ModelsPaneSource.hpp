#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "appmodel/ModelManagerViewState.hpp"
#include "models/ModelModality.hpp"

class QWidget;

namespace quorlane {

class ModelManagerController;

// What the model-bearing panes need of the model manager: its view state, a refresh, the
// models folder, the section widget of one modality, and the manager itself for the Models pane.
// The settings window controller fills it from its model manager.
struct ModelsPaneSource {
    std::function<ModelManagerViewState()> viewState;
    std::function<void()> onRefresh;
    std::function<void()> onReveal;
    std::function<QWidget*(ModelModality modality, const QString& header, QWidget* parent)> modalitySection;
    std::shared_ptr<ModelManagerController> manager;
};

}  // namespace quorlane
