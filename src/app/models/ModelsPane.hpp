#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "models/ModelModality.hpp"

class QFormLayout;
class QLabel;
class QVBoxLayout;

namespace quorlane {

class ModelManagerController;
class ModalitySection;
class ModelsFolderWatch;

// The Models pane: the storage summary with the way to the models folder, then one section per
// modality of the model manager's view state (its rows, downloads, deletions, backend and
// endpoint). The settings window hosts it.
class ModelsPane final : public QWidget {
public:
    explicit ModelsPane(std::shared_ptr<ModelManagerController> controller, QWidget* parent = nullptr);
    ~ModelsPane() override;

    ModelManagerController& controller() { return *controller_; }
    const std::vector<ModalitySection*>& sections() const { return sections_; }

    // Whether the models folder is watched now (while the pane is shown).
    bool watchesModelsFolder() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void render();

    std::shared_ptr<ModelManagerController> controller_;
    std::size_t observer_ = 0;
    QFormLayout* storage_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* cacheLine_ = nullptr;
    QWidget* reveal_ = nullptr;
    QVBoxLayout* sectionsLayout_ = nullptr;
    std::vector<std::pair<ModelModality, std::string>> shownSections_;
    std::vector<ModalitySection*> sections_;
    ModelsFolderWatch* folderWatch_ = nullptr;
};

}  // namespace quorlane
