#pragma once

#include <QElapsedTimer>
#include <QGroupBox>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appmodel/EndpointEditorState.hpp"
#include "appmodel/ModelRow.hpp"

class QButtonGroup;
class QFrame;
class QLabel;
class QVBoxLayout;

namespace quorlane {

class EndpointFields;
class ModelManagerController;

// The model manager's section of one modality: a picker of backend categories, then the
// endpoint editor for an API category or the models of the chosen category with their download,
// delete and remove controls, and the pane's status message at its foot. Hidden while the view
// state has no such modality. The Models pane shows one per modality; other panes embed their own.
class ModalitySection final : public QGroupBox {
public:
    ModalitySection(std::shared_ptr<ModelManagerController> controller, ModelModality modality, const QString& header,
                    QWidget* parent = nullptr);
    ~ModalitySection() override;

    ModelModality modality() const { return modality_; }
    // The category whose models are listed: the user's pick, else the configured one.
    std::optional<BackendCategory> viewedCategory() const;
    // Picks a category as the segmented picker does.
    void pickCategory(BackendCategory category);
    // Stops watching the model and goes once the current event is over.
    void retire();

private:
    // What decides a row's widgets besides its values; progress alone is updated in place.
    struct RowShape {
        bool downloading = false;
        bool fractionKnown = false;
        std::string message;  // the status message shown under the row
        bool operator==(const RowShape&) const = default;
    };
    struct ShownRow {
        ModelRow row;
        RowShape shape;
        QFrame* frame = nullptr;
    };

    void render();
    void renderRows(BackendCategory viewed);
    RowShape shapeOf(const ModelRow& row) const;
    void updateProgress(const ShownRow& shown, bool withDetail);
    bool listedRow(const std::optional<std::string>& id) const;
    QFrame* rowWidget(const ModelRow& row);
    std::optional<EndpointEditorState> editorState() const;
    // The picker's last segment, after which Tab reaches the section's body.
    QWidget* lastSegment() const;

    std::shared_ptr<ModelManagerController> controller_;
    ModelModality modality_;
    std::size_t observer_ = 0;
    bool retired_ = false;
    QButtonGroup* picker_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
    EndpointFields* endpoint_ = nullptr;
    std::optional<BackendCategory> endpointCategory_;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QWidget* customEntry_ = nullptr;
    QLabel* status_ = nullptr;
    std::vector<ShownRow> shownRows_;
    QElapsedTimer detailPace_;  // since the download rows' byte counts were last told
    bool detailCatchUp_ = false;
    // The stamp of the last mouse press on each row's Download: its Cancel ignores the second
    // press of that double click.
    std::map<std::string, std::uint64_t> downloadPressedAt_;
};

}  // namespace quorlane
