#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "appmodel/EndpointEditorState.hpp"

class QLabel;
class QVBoxLayout;

namespace quorlane {

class ModelManagerController;

// The Models pane: every model the features can use with its state and size, downloads with a
// progress bar and Cancel, deletion with a confirmation, and each modality's backend and
// endpoint. A widget of its own, so that the settings window can host it.
class ModelsPane final : public QWidget {
public:
    explicit ModelsPane(std::shared_ptr<ModelManagerController> controller, QWidget* parent = nullptr);
    ~ModelsPane() override;

    ModelManagerController& controller() { return *controller_; }

private:
    void render();
    void renderRows();
    void renderEndpoints();

    std::shared_ptr<ModelManagerController> controller_;
    QLabel* summary_ = nullptr;
    QLabel* cacheLine_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QWidget* endpoints_ = nullptr;
    QVBoxLayout* endpointsLayout_ = nullptr;
    std::vector<EndpointEditorState> shownEndpoints_;
};

}  // namespace quorlane
