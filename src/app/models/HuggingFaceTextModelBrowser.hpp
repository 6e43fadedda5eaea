#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "base/TaskGroup.hpp"
#include "models/HuggingFaceTextModelCandidate.hpp"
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

    // The lines of a result row: "1.7B model · 4-bit · qwen3"; "Download: 1.2 GB" with
    // " · Weights: 1.0 GB" when the two differ by more than 10 MB; "Updated <date> · 1.2K downloads".
    // Empty when the candidate has no such facts.
    static std::string technicalSummary(const HuggingFaceTextModelCandidate& candidate);
    static std::string sizeLine(const HuggingFaceTextModelCandidate& candidate);
    static std::string activitySummary(const HuggingFaceTextModelCandidate& candidate);

private:
    void render();

    std::set<std::string> existingRepoIDs_;
    std::set<std::string> addedRepoIDs_;
    std::function<void(const TextModelSpec&)> onAdd_;
    // Shared with the model's runner, which may outlive the sheet; posting to it after the sheet
    // stopped it runs nothing.
    std::shared_ptr<TaskGroup> searches_ = std::make_shared<TaskGroup>("hub search");
    std::shared_ptr<HuggingFaceTextModelBrowserModel> model_;
    QLineEdit* query_ = nullptr;
    QComboBox* sort_ = nullptr;
    QPushButton* searchOrStop_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* placeholder_ = nullptr;
    QVBoxLayout* results_ = nullptr;
};

}  // namespace quorlane
