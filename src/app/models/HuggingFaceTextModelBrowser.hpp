#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "models/TextModelSpec.hpp"

class QLabel;
class QLineEdit;
class QComboBox;
class QPushButton;
class QVBoxLayout;

namespace quorlane {

class HuggingFaceTextModelBrowserModel;

// The sheet in which the user finds a public Hub repository for the on-device transcript runtime
// and adds it to the custom text models. It never closes itself on "Add".
class HuggingFaceTextModelBrowser final : public QDialog {
public:
    HuggingFaceTextModelBrowser(std::set<std::string> existingRepoIDs, std::function<void(const TextModelSpec&)> onAdd,
                                QWidget* parent = nullptr);
    ~HuggingFaceTextModelBrowser() override;

    HuggingFaceTextModelBrowserModel& model() { return *model_; }

private:
    void render();

    std::set<std::string> existingRepoIDs_;
    std::set<std::string> addedRepoIDs_;
    std::function<void(const TextModelSpec&)> onAdd_;
    std::shared_ptr<HuggingFaceTextModelBrowserModel> model_;
    QLineEdit* query_ = nullptr;
    QComboBox* sort_ = nullptr;
    QPushButton* searchOrStop_ = nullptr;
    QLabel* status_ = nullptr;
    QVBoxLayout* results_ = nullptr;
};

}  // namespace quorlane
