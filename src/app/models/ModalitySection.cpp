#include "app/models/ModalitySection.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <set>

#include "app/core/AccessibleText.hpp"
#include "app/core/DestructiveQuestion.hpp"
#include "app/core/ModalDialog.hpp"
#include "app/models/CategorySegment.hpp"
#include "app/models/EndpointFields.hpp"
#include "app/models/FocusChain.hpp"
#include "app/models/PressAwareButton.hpp"
#include "app/models/HuggingFaceTextModelBrowser.hpp"
#include "app/models/ModelManagerController.hpp"
#include "appmodel/ModelSelection.hpp"
#include "appmodel/ModelsPaneText.hpp"
#include "models/ModelCatalog.hpp"

namespace quorlane {

namespace {

QString sectionText(const std::string& text) { return QString::fromStdString(text); }

constexpr qint64 detailPaceMs = 1000;

// Drops a widget at once from lookups and layout; deleted after the event that led here (maybe a
// click on one of its own buttons) is over.
void retireSectionWidget(QWidget* widget) {
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

void clearRows(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) retireSectionWidget(widget);
        delete item;
    }
}

bool rowOffers(const ModelRow& row, ModelRowAction action) {
    return std::ranges::find(row.actions, action) != row.actions.end();
}

QLabel* secondaryLabel(const QString& text, QWidget* parent, double scale = 0.85) {
    auto* label = new QLabel(text, parent);
    QFont small = label->font();
    small.setPointSizeF(small.pointSizeF() * scale);
    label->setFont(small);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// "active · on-device (native) · ready": the selection word only on the selected row.
std::string rowDetail(const ModelRow& row) {
    std::string detail;
    if (row.isSelected) detail = row.selectionLabel() + " \u00B7 ";
    return detail + row.runsText() + " \u00B7 " + row.status.menuLabel();
}

// A confirmation sized so that the window manager shows its whole title ("Delete <model name>?"):
// a message box is only as wide as its text, and the title bar cut the name in the middle.
void widenForTitle(QMessageBox& box) {
    QFont titleFont = box.font();
    titleFont.setBold(true);
    const int controls = 160;  // the title bar's buttons and margins
    int width = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + controls;
    if (const QScreen* screen = box.screen()) width = std::min(width, screen->availableGeometry().width() * 4 / 5);
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

// A selection button whose face is a layout of wrapping labels: it asks its layout for its size.
class ModelRowSelectButton final : public QPushButton {
public:
    using QPushButton::QPushButton;
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QPushButton::minimumSizeHint(); }
    bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
    int heightForWidth(int width) const override {
        return layout() ? layout()->totalHeightForWidth(width) : QPushButton::heightForWidth(width);
    }
};

// A row whose controls go under its text when the pane is too narrow for both on one line (a small
// screen, a large scale): the pane is never wider than its viewport.
class ModelRowFrame final : public QFrame {
public:
    using QFrame::QFrame;

    void arrange(QHBoxLayout* line, QWidget* text, QWidget* actions, QHBoxLayout* below) {
        line_ = line;
        text_ = text;
        actions_ = actions;
        below_ = below;
        if (actions->layout() && actions->layout()->count() == 0) actions->hide();
        setMinimumWidth(std::max(textWidth(), actions->isHidden() ? 0 : actions->sizeHint().width()));
        place();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QFrame::resizeEvent(event);
        place();
    }

private:
    // Enough for the row's name and status to wrap in a few lines.
    int textWidth() const { return text_->fontMetrics().averageCharWidth() * 18; }

    void place() {
        if (!actions_ || actions_->isHidden()) return;
        const bool fits = width() >= textWidth() + line_->spacing() + actions_->sizeHint().width();
        if (fits == oneLine_) return;
        oneLine_ = fits;
        if (fits) {
            below_->removeWidget(actions_);
            line_->addWidget(actions_);
        } else {
            line_->removeWidget(actions_);
            below_->addWidget(actions_);
        }
    }

    QHBoxLayout* line_ = nullptr;
    QWidget* text_ = nullptr;
    QWidget* actions_ = nullptr;
    QHBoxLayout* below_ = nullptr;
    bool oneLine_ = true;
};

}  // namespace

ModalitySection::ModalitySection(std::shared_ptr<ModelManagerController> controller, ModelModality modality,
                                 const QString& header, QWidget* parent)
    : QGroupBox(QString(header).replace(QLatin1Char('&'), QStringLiteral("&&")), parent),
      controller_(std::move(controller)), modality_(modality) {
    setObjectName(sectionText("section:" + std::string(enumName(modality))));
    auto* column = new QVBoxLayout(this);

    auto* segments = new QHBoxLayout();
    segments->setSpacing(0);
    picker_ = new QButtonGroup(this);
    picker_->setExclusive(true);
    for (const auto category : ModelSelection::availableCategories(modality)) {
        auto* segment = new CategorySegment(sectionText(std::string(pickerLabel(category))), this);
        segment->setObjectName(sectionText("category:" + std::string(enumName(category))));
        segments->addWidget(segment, 1);
        picker_->addButton(segment, static_cast<int>(category));
    }
    connect(picker_, &QButtonGroup::idClicked, this,
            [this](int id) { pickCategory(static_cast<BackendCategory>(id)); });
    column->addLayout(segments);

    body_ = new QWidget(this);
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    rows_ = new QWidget(body_);
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    bodyLayout_->addWidget(rows_);
    column->addWidget(body_);

    if (modality == ModelModality::transcriptProcessing) {
        customEntry_ = new QWidget(this);
        auto* entry = new QHBoxLayout(customEntry_);
        entry->setContentsMargins(0, 0, 0, 0);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        auto* title = new QLabel(QStringLiteral("Use another compatible MLX text model"), customEntry_);
        QFont medium = title->font();
        medium.setWeight(QFont::Medium);
        title->setFont(medium);
        texts->addWidget(title);
        auto* explanation = secondaryLabel(
            QStringLiteral("Search public Hugging Face repositories; compatibility is checked before adding."), customEntry_);
        explanation->setWordWrap(true);
        title->setWordWrap(true);
        texts->addWidget(explanation);
        entry->addLayout(texts, 1);
        auto* browse = new QPushButton(QStringLiteral("Browse Hugging Face\u2026"), customEntry_);
        entry->addWidget(browse);
        connect(browse, &QPushButton::clicked, this, [this] {
            std::set<std::string> existing;
            for (const auto& spec : controller_->customTextModels()) existing.insert(spec.repoID);
            std::weak_ptr<ModelManagerController> weak = controller_;
            HuggingFaceTextModelBrowser browser(
                std::move(existing),
                [weak](const TextModelSpec& spec) {
                    if (const auto manager = weak.lock()) manager->addCustomTextModel(spec);
                },
                this);
            ModalDialog::exec(browser);
        });
        column->addWidget(customEntry_);
    }

    status_ = secondaryLabel({}, this);
    status_->setObjectName(QStringLiteral("modelsStatus"));
    status_->setWordWrap(true);
    column->addWidget(status_);

    observer_ = controller_->model().observe([this] { render(); });
    render();
}

ModalitySection::~ModalitySection() { controller_->model().removeObserver(observer_); }

void ModalitySection::retire() {
    retired_ = true;
    controller_->model().removeObserver(observer_);
    hide();
    setParent(nullptr);
    deleteLater();
}

QWidget* ModalitySection::lastSegment() const {
    const auto segments = picker_->buttons();
    return segments.isEmpty() ? nullptr : segments.last();
}

std::optional<EndpointEditorState> ModalitySection::editorState() const {
    for (const auto& state : controller_->model().viewState().endpoints)
        if (state.modality == modality_) return state;
    return std::nullopt;
}

std::optional<BackendCategory> ModalitySection::viewedCategory() const {
    if (const auto picked = controller_->model().viewedCategory(modality_)) return picked;
    if (const auto state = editorState()) return state->selectedCategory;
    return std::nullopt;
}

void ModalitySection::pickCategory(BackendCategory category) {
    controller_->model().setViewedCategory(modality_, category);
    // An endpoint takes effect at once; an on-device or built-in pick only lists other rows
    // until the user chooses one.
    if (isAPICategory(category)) controller_->setCategory(modality_, category);
}

void ModalitySection::render() {
    if (retired_) return;  // a notification already under way still reaches it
    const auto viewed = viewedCategory();
    setVisible(viewed.has_value());
    if (!viewed) return;
    if (QAbstractButton* segment = picker_->button(static_cast<int>(*viewed))) segment->setChecked(true);

    if (isAPICategory(*viewed)) {
        if (endpointCategory_ != viewed) {
            if (endpoint_) retireSectionWidget(endpoint_);
            endpoint_ = new EndpointFields(controller_, modality_, *viewed, body_);
            bodyLayout_->addWidget(endpoint_);
            FocusChain::placeAfter(lastSegment(), endpoint_);
            endpointCategory_ = viewed;
        }
        clearRows(rowsLayout_);
        shownRows_.clear();
        rows_->hide();
    } else {
        if (endpoint_) {
            retireSectionWidget(endpoint_);
            endpoint_ = nullptr;
            endpointCategory_.reset();
        }
        rows_->show();
        renderRows(*viewed);
    }
    if (customEntry_)
        customEntry_->setVisible(modality_ == ModelModality::transcriptProcessing && *viewed == BackendCategory::mlx);

    // The message shows once: under its row when this section lists the row, else at the foot of
    // the one section it belongs to.
    const auto& model = controller_->model();
    const bool here = model.statusMessageSection() == modality_ && !listedRow(model.statusMessagePlace().rowID);
    status_->setText(here ? sectionText(model.statusMessage().value_or("")) : QString());
    status_->setVisible(here);
}

bool ModalitySection::listedRow(const std::optional<std::string>& id) const {
    return id && !rows_->isHidden() &&
           std::ranges::any_of(shownRows_, [&](const ShownRow& shown) { return shown.row.id == *id; });
}

void ModalitySection::renderRows(BackendCategory viewed) {
    const auto& model = controller_->model();
    std::vector<ShownRow> wanted;
    for (const auto& section : model.viewState().sections) {
        if (section.modality != modality_) continue;
        for (const auto& row : section.rows)
            if (row.category == viewed) wanted.push_back({row, shapeOf(row), nullptr});
        break;
    }
    // A running download only moves its bar: the rows stay, so a press on Cancel is never lost to
    // a redraw and the pane does not move under the pointer.
    if (!shownRows_.empty() && std::ranges::equal(wanted, shownRows_, [](const ShownRow& a, const ShownRow& b) {
            return a.row == b.row && a.shape == b.shape;
        })) {
        // The byte counts change with every chunk: a screen reader hears each change of a label,
        // so they are told once a second; the bar and the percent move in whole percent.
        const bool withDetail = !detailPace_.isValid() || detailPace_.hasExpired(detailPaceMs);
        if (withDetail) detailPace_.start();
        for (const auto& shown : shownRows_) updateProgress(shown, withDetail);
        // What a held change said shows once the pace allows, even when no further change comes.
        if (!withDetail && !detailCatchUp_) {
            detailCatchUp_ = true;
            QTimer::singleShot(std::max<qint64>(detailPaceMs - detailPace_.elapsed(), 0), this, [this] {
                detailCatchUp_ = false;
                detailPace_.start();
                for (const auto& shown : shownRows_) updateProgress(shown, true);
            });
        }
        return;
    }
    // A download's start redraws the rows a few times within a second. A screen reader would hear
    // each new row's widgets named and shown one by one, and the old ones hidden, and look into
    // each of those events, long gone, before the person's next move: it fell seconds behind and
    // spoke a stale row. It hears the focus come back instead, and reads the rows as it meets them.
    const QuietUnshownWidgets quiet;
    const ShownAsOne rowsAsOne(rows_);
    // The focused control goes with its row; focus moved on by Qt would scroll the settings to
    // whatever comes next (the foot of the pane). It comes back on the same control of the new row.
    std::optional<std::pair<std::string, QString>> focus;
    if (QWidget* focused = QApplication::focusWidget(); focused && rows_->isAncestorOf(focused)) {
        for (QWidget* at = focused; at && at != rows_; at = at->parentWidget())
            if (at->objectName().startsWith(QStringLiteral("row:"))) {
                focus = std::pair{at->objectName().mid(4).toStdString(), focused->objectName()};
                break;
            }
        focused->clearFocus();
    }
    clearRows(rowsLayout_);
    shownRows_.clear();
    for (auto& shown : wanted) {
        shown.frame = rowWidget(shown.row);
        rowsLayout_->addWidget(shown.frame);
        shownRows_.push_back(std::move(shown));
    }
    // Shown now, inside the scope above, rather than by the layout after it.
    rowsLayout_->activate();
    for (const auto& shown : shownRows_) shown.frame->show();
    // Tab goes from the picker through the rows in their order on the screen.
    FocusChain::placeAfter(lastSegment(), rows_);
    if (shownRows_.empty()) {
        std::string label(pickerLabel(viewed));
        std::ranges::transform(label, label.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
        rowsLayout_->addWidget(secondaryLabel(sectionText("No " + label + " model available."), rows_, 1.0));
    }
    if (!focus) return;
    for (const auto& shown : shownRows_) {
        if (shown.row.id != focus->first) continue;
        // The same control, else the row's first action (Download became Cancel), else the row.
        QWidget* again = shown.frame->findChild<QWidget*>(focus->second);
        if (!again || !again->isEnabled()) {
            again = nullptr;
            for (auto* button : shown.frame->findChildren<QPushButton*>())
                if (button->isEnabled() && !button->objectName().startsWith(QStringLiteral("select:"))) {
                    again = button;
                    break;
                }
        }
        if (!again) again = shown.frame->findChild<QWidget*>(sectionText("select:" + shown.row.id));
        if (again && again->isEnabled()) again->setFocus(Qt::OtherFocusReason);
    }
}

ModalitySection::RowShape ModalitySection::shapeOf(const ModelRow& row) const {
    const auto& model = controller_->model();
    RowShape shape;
    shape.downloading = model.isDownloading(row.id);
    if (const auto progress = model.download(row.id)) shape.fractionKnown = progress->fractionCompleted.has_value();
    if (model.statusMessagePlace().rowID == row.id && model.statusMessageSection() == modality_)
        shape.message = model.statusMessage().value_or("");
    return shape;
}

void ModalitySection::updateProgress(const ShownRow& shown, bool withDetail) {
    const auto progress = controller_->model().download(shown.row.id);
    if (!shown.shape.downloading || !progress) return;
    if (auto* bar = shown.frame->findChild<QProgressBar*>(QStringLiteral("progressBar")); bar && progress->fractionCompleted)
        bar->setValue(static_cast<int>(std::lround(std::clamp(*progress->fractionCompleted, 0.0, 1.0) * 100.0)));
    if (auto* percent = shown.frame->findChild<QLabel*>(QStringLiteral("percent")))
        percent->setText(sectionText(ModelsPaneText::percentText(*progress).value_or("")));
    if (auto* detail = shown.frame->findChild<QLabel*>(QStringLiteral("progressDetail")); detail && withDetail) {
        detail->setText(sectionText(ModelsPaneText::progressDetail(*progress)));
        detail->setMinimumWidth(std::max(detail->minimumWidth(), detail->sizeHint().width()));
    }
}

QFrame* ModalitySection::rowWidget(const ModelRow& row) {
    const auto& model = controller_->model();
    auto* frame = new ModelRowFrame(rows_);
    frame->setObjectName(sectionText("row:" + row.id));
    auto* stack = new QVBoxLayout(frame);
    stack->setContentsMargins(0, 2, 0, 2);
    stack->setSpacing(2);
    auto* line = new QHBoxLayout();
    line->setSpacing(10);
    stack->addLayout(line);
    QLabel* said = nullptr;
    if (const auto message = shapeOf(row).message; !message.empty()) {
        said = secondaryLabel(sectionText(message), frame);
        said->setObjectName(QStringLiteral("rowMessage"));
        said->setWordWrap(true);
        stack->addWidget(said);
    }
    const bool downloading = model.isDownloading(row.id);

    auto* select = new ModelRowSelectButton(frame);
    select->setObjectName(sectionText("select:" + row.id));
    select->setFlat(true);
    select->setEnabled(!downloading);
    select->setStyleSheet(QStringLiteral("text-align: left;"));
    auto* face = new QHBoxLayout(select);
    face->setContentsMargins(4, 2, 4, 2);
    face->setSpacing(10);
    auto* mark = new QLabel(row.isSelected ? QStringLiteral("\u25C9") : QStringLiteral("\u25CB"), select);
    if (!row.isSelected) mark->setForegroundRole(QPalette::PlaceholderText);
    face->addWidget(mark, 0, Qt::AlignVCenter);
    // The message lines up with the row's name, beside the mark.
    if (said) said->setIndent(face->contentsMargins().left() + mark->sizeHint().width() + face->spacing());
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* name = new QLabel(sectionText(row.displayName), select);
    name->setObjectName(QStringLiteral("name"));
    QFont medium = name->font();
    medium.setWeight(QFont::Medium);
    name->setFont(medium);
    name->setWordWrap(true);
    texts->addWidget(name);
    auto* detail = secondaryLabel(sectionText(rowDetail(row)), select);
    detail->setObjectName(QStringLiteral("detail"));
    detail->setWordWrap(true);
    texts->addWidget(detail);
    if (row.unavailableReason) {
        auto* reason = secondaryLabel(sectionText(*row.unavailableReason), select);
        reason->setObjectName(QStringLiteral("unavailable"));
        reason->setWordWrap(true);
        texts->addWidget(reason);
        select->setEnabled(false);
    }
    if (row.remedy) {
        auto* remedy = secondaryLabel(sectionText(*row.remedy), select);
        remedy->setObjectName(QStringLiteral("remedy"));
        remedy->setWordWrap(true);
        texts->addWidget(remedy);
    }
    if (const auto technical = row.technicalText(); !technical.empty()) {
        auto* tech = secondaryLabel(sectionText(technical), select);
        tech->setObjectName(QStringLiteral("technical"));
        tech->setWordWrap(true);
        texts->addWidget(tech);
    }
    face->addLayout(texts, 1);
    for (auto* label : select->findChildren<QLabel*>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Read by screen readers as the row's name, then the lines under it: a name is one line.
    select->setAccessibleName(sectionText(row.displayName));
    select->setAccessibleDescription(
        sectionText(rowDetail(row) + (row.remedy ? "\n" + *row.remedy : std::string())));
    select->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    std::weak_ptr<ModelManagerController> weak = controller_;
    connect(select, &QPushButton::clicked, this, [weak, id = row.id, selected = row.isSelected] {
        if (selected) return;
        if (const auto manager = weak.lock()) manager->use(id);
    });
    line->addWidget(select, 1);
    // The controls after the row's text: beside it, or under it when the pane is narrow.
    auto* actions = new QWidget(frame);
    auto* trailing = new QHBoxLayout(actions);
    trailing->setContentsMargins(0, 0, 0, 0);
    trailing->setSpacing(line->spacing());
    auto* below = new QHBoxLayout();
    below->setContentsMargins(0, 0, 0, 0);
    below->addStretch(1);
    stack->insertLayout(1, below);
    line->addWidget(actions);

    if (downloading) {
        const auto progress = model.download(row.id);
        auto* column = new QVBoxLayout();
        column->setSpacing(2);
        auto* bar = new QProgressBar(frame);
        bar->setObjectName(QStringLiteral("progressBar"));
        bar->setTextVisible(false);
        bar->setAccessibleName(sectionText(row.displayName + " download"));
        if (progress && progress->fractionCompleted) {
            auto* progressLine = new QHBoxLayout();
            progressLine->setSpacing(5);
            bar->setRange(0, 100);
            bar->setValue(static_cast<int>(std::lround(std::clamp(*progress->fractionCompleted, 0.0, 1.0) * 100.0)));
            bar->setFixedWidth(70);
            progressLine->addWidget(bar);
            auto* percent = new QLabel(sectionText(ModelsPaneText::percentText(*progress).value_or("")), frame);
            percent->setObjectName(QStringLiteral("percent"));
            progressLine->addWidget(percent);
            column->addLayout(progressLine);
        } else {
            bar->setRange(0, 0);  // no fraction yet: busy
            bar->setFixedWidth(40);
            column->addWidget(bar, 0, Qt::AlignRight);
        }
        if (progress) {
            auto* progressText = secondaryLabel(sectionText(ModelsPaneText::progressDetail(*progress)), frame, 0.75);
            progressText->setObjectName(QStringLiteral("progressDetail"));
            progressText->setMinimumWidth(progressText->sizeHint().width());
            column->addWidget(progressText, 0, Qt::AlignRight);
        }
        trailing->addLayout(column);
        auto* cancel = new PressAwareButton(QStringLiteral("Cancel"), frame);
        cancel->setObjectName(QStringLiteral("cancel"));
        // Whose download it stops: one a take shares goes on for the take.
        const bool shared = controller_->takeAlsoDownloads(row.id);
        cancel->setToolTip(controller_->showsTakeDownload(row.id)
                               ? QStringLiteral("Stops the take that is waiting for this model, and its download")
                           : shared ? QStringLiteral("Stops waiting here; the take that needs this model goes on downloading it")
                                    : QStringLiteral("Stops the download"));
        cancel->setAccessibleDescription(cancel->toolTip());
        // The second press of a double click on Download lands here: within the system's
        // double-click interval of Download's press it is part of that click, not a cancel.
        cancel->acceptsPress = [this, id = row.id](std::uint64_t stamp) {
            const auto found = downloadPressedAt_.find(id);
            if (found == downloadPressedAt_.end() || stamp < found->second) return true;
            return stamp - found->second > static_cast<std::uint64_t>(QApplication::doubleClickInterval());
        };
        // On the press: the row is still built anew when its shape changes (a size becomes known,
        // a message comes), and a click whose release reached the new row's button was lost.
        connect(cancel, &QPushButton::pressed, this, [weak, id = row.id] {
            if (const auto manager = weak.lock()) manager->cancelDownload(id);
        });
        trailing->addWidget(cancel);
        frame->arrange(line, select, actions, below);
        return frame;
    }

    if (rowOffers(row, ModelRowAction::download)) {
        auto* download = new PressAwareButton(sectionText(ModelsPaneText::downloadButtonTitle(row)), frame);
        download->setObjectName(QStringLiteral("download"));
        download->onMousePress = [this, id = row.id](std::uint64_t stamp) { downloadPressedAt_[id] = stamp; };
        connect(download, &QPushButton::clicked, this, [weak, id = row.id] {
            if (const auto manager = weak.lock()) manager->startDownload(id);
        });
        trailing->addWidget(download);
    }
    if (rowOffers(row, ModelRowAction::reveal)) {
        auto* reveal = new QPushButton(QStringLiteral("Show in File Manager"), frame);
        reveal->setObjectName(QStringLiteral("reveal"));
        connect(reveal, &QPushButton::clicked, this, [weak, id = row.id] {
            if (const auto manager = weak.lock()) manager->revealModel(id);
        });
        trailing->addWidget(reveal);
    }
    if (rowOffers(row, ModelRowAction::remove)) {
        auto* remove = new QPushButton(QStringLiteral("Delete"), frame);
        remove->setObjectName(QStringLiteral("delete"));
        connect(remove, &QPushButton::clicked, this, [this, weak, row, remove] {
            if (!controller_) return;
            // Says what goes, and counts only that: the files our downloads wrote. Proving a
            // copied file's bytes the Hub's reads it, so the plan comes a moment later.
            remove->setEnabled(false);
            remove->setText(QStringLiteral("Checking\u2026"));
            const QPointer<ModalitySection> section(this);
            const QPointer<QPushButton> button(remove);
            controller_->deletionPlan(row.id, [section, button, weak, row](ModelDeletion::Plan plan) {
                if (button) {
                    button->setText(QStringLiteral("Delete"));
                    button->setEnabled(true);
                }
                if (!section) return;
                const std::unique_ptr<QMessageBox> box(DestructiveQuestion::make(
                    {.question = sectionText(ModelsPaneText::deleteTitle(row)),
                     .detail = sectionText(ModelsPaneText::deletePlanText(plan, row.sharesDiskKey)),
                     .destroyLabel = sectionText(ModelsPaneText::deletePlanAction(plan))},
                    section.data()));
                widenForTitle(*box);
                if (DestructiveQuestion::ask(*box))
                    if (const auto manager = weak.lock()) manager->startDelete(row.id);
            });
        });
        trailing->addWidget(remove);
    }
    if (rowOffers(row, ModelRowAction::forget))
        if (const auto repo = ModelCatalog::transcriptRepoID(row.id)) {
            auto* forget = new QPushButton(QStringLiteral("Remove\u2026"), frame);
            forget->setObjectName(QStringLiteral("forget"));
            connect(forget, &QPushButton::clicked, this, [this, weak, name = row.displayName, repo = *repo] {
                const QString title = sectionText("Remove " + name + " from the catalog?");
                const std::unique_ptr<QMessageBox> box(DestructiveQuestion::make(
                    {.question = title,
                     .detail = QStringLiteral(
                         "This entry is not selected and has no downloaded files. You can add it again later."),
                     .destroyLabel = QStringLiteral("Remove from catalog"),
                     .icon = QMessageBox::Question},
                    this));
                widenForTitle(*box);
                if (DestructiveQuestion::ask(*box))
                    if (const auto manager = weak.lock()) manager->forgetCustomTextModel(repo);
            });
            trailing->addWidget(forget);
        }
    frame->arrange(line, select, actions, below);
    return frame;
}

}  // namespace quorlane
