#pragma once

#include <QString>

#include <functional>

#include "appmodel/ModelManagerViewState.hpp"
#include "models/ModelModality.hpp"

class QWidget;

namespace quorlane {

// What the model-bearing panes need of the model manager: its view state, a refresh, the
// models folder, and, when the model manager supplies one, the section widget of one modality.
struct ModelsPaneSource {
    std::function<ModelManagerViewState()> viewState;
    std::function<void()> onRefresh;
    std::function<void()> onReveal;
    std::function<QWidget*(ModelModality modality, const QString& header, QWidget* parent)> modalitySection;
};

}  // namespace quorlane
