/*
 * Shows a window in which a rewritten transcript is generated, compared with the original, edited
 * and then accepted or dropped. The panel creates a review model and a window for each request,
 * and the view inside the window sends user actions to the model and redraws from it when the
 * model notifies. A request ends either through the model's finish callback or through the
 * window's end, and both lead to the panel's `finish`, which answers the caller once. The model is
 * shared between panel and view, because the view may outlast the panel's own hold on it.
 */
#include "app/rewrite/TranscriptProcessingReviewPanel.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/core/AccessibleText.hpp"
#include "app/core/OwnedWindow.hpp"
#include "app/placement/AppSurfacePlacement.hpp"
#include "app/rewrite/RewritePanelLayout.hpp"
#include "app/core/DefaultButtonKey.hpp"
#include "app/rewrite/TranscriptProcessingControlsView.hpp"
#include "app/rewrite/TranscriptProcessingStatusLabel.hpp"
#include "app/rewrite/TranscriptWordDiffText.hpp"
#include "app/rewrite/TranscriptWorkbenchSection.hpp"
#include "rewrite/TranscriptProcessingReviewModel.hpp"

namespace quorlane {

namespace {

// The content of the review window; it lives as long as the window and observes the model.
class ReviewView : public QWidget {
public:
    // Builds the whole window content from top to bottom: heading, controls beside the review
    // column, and the button row. The observer is registered at the end, since `refresh` touches
    // widgets from all of these parts.
    ReviewView(std::shared_ptr<TranscriptProcessingReviewModel> model,
               std::shared_ptr<WindowDestructionWatching> destruction, QWidget* parent)
        : QWidget(parent), model_(std::move(model)) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(RewritePanelLayout::heading(
            "Review transcript rewrite",
            "Nothing is inserted until you accept the proposal, keep the original, or edit the proposed text yourself.",
            this));

        auto* workspace = new QSplitter(Qt::Horizontal, this);
        // The inspector edits the configuration model that belongs to this review model, so it
        // must be gone before the review model is; the destructor sees to that.
        auto* inspector = new TranscriptProcessingControlsInspector(
            model_->controls(), "Prompt edits become the default for later dictations.", std::move(destruction),
            workspace);
        inspector->setMinimumWidth(360);
        inspector->setMaximumWidth(560);
        workspace->addWidget(inspector);

        // Created without a parent; the scroll area it is put into further down becomes its owner.
        auto* review = new QWidget;
        review->setMinimumWidth(620);
        auto* reviewColumn = new QVBoxLayout(review);
        reviewColumn->setContentsMargins(6, 0, 0, 0);
        reviewColumn->setSpacing(10);
        auto* instructionSection = new TranscriptWorkbenchSection("Instruction for this run (optional)", "text.cursor", review);
        instruction_ = new QLineEdit(instructionSection);
        instruction_->setObjectName("instructionField");
        instruction_->setAccessibleName("Instruction for this run (optional)");
        instruction_->setPlaceholderText("For example: make this concise, preserve the list, or format as Markdown");
        // `textEdited` fires for the user's typing and not for `setText`, so this field needs no
        // guard flag.
        connect(instruction_, &QLineEdit::textEdited, this,
                [this](const QString& text) { model_->setInstruction(text.toStdString()); });
        instructionSection->setContent(instruction_);
        instructionSection->contentLayout()->addWidget(rewriteCaption(
            "Applied only to generations in this review. It overrides preset style, structure, formatting, length, "
            "and intensity—not factual fidelity or the required response format.",
            instructionSection));
        reviewColumn->addWidget(instructionSection);

        auto* texts = new QSplitter(Qt::Vertical, review);
        auto* boxes = new QSplitter(Qt::Horizontal, texts);
        auto* originalBox = new TranscriptWorkbenchSection("Original", "doc.plaintext", boxes);
        auto* original = new QTextEdit(originalBox);
        original->setAccessibleName("Original");
        original->setReadOnly(true);
        original->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        original->setObjectName("originalText");
        original->setPlainText(QString::fromStdString(model_->original()));
        original->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        original->document()->setDocumentMargin(10);
        applyRewriteFrame(original);
        originalBox->setContent(original);
        originalBox->setMinimumSize(280, 190);
        boxes->addWidget(originalBox);
        auto* proposedBox = new TranscriptWorkbenchSection("Proposed / editable result", "square.and.pencil", boxes);
        proposed_ = RewritePanelLayout::textEditor(proposedBox);
        proposed_->setAccessibleName("Proposed / editable result");
        proposed_->setObjectName("proposedText");
        // `textChanged` fires for `setPlainText` as well. `applying_` keeps the text that
        // `refresh` puts in from being sent back to the model as if the user had typed it.
        connect(proposed_, &QPlainTextEdit::textChanged, this, [this] {
            if (!applying_) model_->setProposedText(proposed_->toPlainText().toStdString());
        });
        proposedBox->setContent(proposed_);
        proposedBox->setMinimumSize(280, 190);
        boxes->addWidget(proposedBox);
        texts->addWidget(boxes);

        auto* changes = new TranscriptWorkbenchSection("Changes from original", "arrow.left.arrow.right", texts);
        changes->setMinimumHeight(150);
        status_ = new QStackedWidget(changes);
        auto* running = new QWidget(status_);
        auto* runningRow = new QHBoxLayout(running);
        runningRow->setContentsMargins(0, 0, 0, 0);
        runningRow->setSpacing(6);
        auto* spinner = new QProgressBar(running);
        // An empty range from 0 to 0 makes Qt show a busy indicator instead of a percentage.
        spinner->setRange(0, 0);
        spinner->setFixedSize(60, 10);
        spinner->setTextVisible(false);
        runningRow->addWidget(spinner);
        runningText_ = new QLabel(running);
        runningText_->setObjectName("runningText");
        runningRow->addWidget(runningText_);
        // The caption comes back as a general widget. The next line uses the cast result
        // unchecked, so `rewriteCaption` has to keep returning a `QLabel`.
        idleText_ = qobject_cast<QLabel*>(rewriteCaption("Edit prompts or generate a proposal", status_));
        idleText_->setObjectName("idleText");
        statusLabel_ = new TranscriptProcessingStatusLabel(status_);
        // The order of these three calls sets the page numbers that `refresh` selects: 0 for
        // running, 1 for idle, 2 for a result. Adding a page before one of them means changing the
        // numbers there.
        status_->addWidget(running);
        status_->addWidget(idleText_);
        status_->addWidget(statusLabel_);
        changes->setHeaderAccessory(status_);
        diff_ = TranscriptWordDiffText::makeView(changes);
        diff_->setAccessibleName("Changes from original");
        changes->setContent(diff_);
        texts->addWidget(changes);
        reviewColumn->addWidget(texts, 1);
        workspace->addWidget(RewritePanelLayout::scrolling(review, workspace));
        // Only the review side, index 1, takes up extra width when the window grows. The starting
        // sizes 480 and 880 add up to 1360, the ideal window width that `present` asks for.
        workspace->setStretchFactor(1, 1);
        workspace->setSizes({480, 880});
        auto* workspaceBox = new QWidget(this);
        auto* workspaceLayout = new QVBoxLayout(workspaceBox);
        workspaceLayout->setContentsMargins(14, 0, 14, 10);
        workspaceLayout->addWidget(workspace);
        column->addWidget(workspaceBox, 1);

        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        column->addWidget(line);

        auto* buttons = new QHBoxLayout;
        buttons->setContentsMargins(20, 14, 20, 14);
        auto* cancel = new QPushButton("Cancel review", this);
        cancel->setObjectName("cancelReviewButton");
        connect(cancel, &QPushButton::clicked, this, [this] { model_->cancelReview(); });
        buttons->addWidget(cancel);
        // The doubled ampersand shows as a single one; a lone ampersand would mark a keyboard
        // mnemonic.
        auto* disable = new QPushButton("Disable rewrite && use original", this);
        disable->setObjectName("disableRewriteButton");
        connect(disable, &QPushButton::clicked, this, [this] { model_->disableAndUseOriginal(); });
        buttons->addWidget(disable);
        buttons->addStretch(1);
        auto* useOriginal = new QPushButton("Use original", this);
        useOriginal->setObjectName("useOriginalButton");
        connect(useOriginal, &QPushButton::clicked, this, [this] { model_->useOriginal(); });
        buttons->addWidget(useOriginal);
        generate_ = new QPushButton(this);
        generate_->setObjectName("generateButton");
        // One button both starts and stops a run. The state is read at the moment of the click, so
        // the action fits the current phase even if the title was set earlier.
        connect(generate_, &QPushButton::clicked, this, [this] {
            if (model_->state().isRunning()) {
                model_->cancelGeneration();
            } else {
                model_->generate();
            }
        });
        buttons->addWidget(generate_);
        accept_ = new QPushButton("Accept && insert", this);
        accept_->setObjectName("acceptButton");
        accept_->setDefault(true);
        // The condition is tested again on the click instead of relying on the button's enabled
        // state from the last `refresh`. The text sent is the model's, which the editor has kept
        // up to date on each change.
        connect(accept_, &QPushButton::clicked, this, [this] {
            if (model_->acceptEnabled()) model_->finish(model_->proposedText());
        });
        buttons->addWidget(accept_);
        new DefaultButtonKey(this, accept_);
        column->addLayout(buttons);

        // Escape clicks the cancel button, so key and button follow the same path.
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        connect(escape, &QShortcut::activated, cancel, &QPushButton::click);

        // This callback holds a plain `this`, so the removal in the destructor is what keeps the
        // model from calling a destroyed view.
        observer_ = model_->observe([this] { refresh(); });
        refresh();
    }

    ~ReviewView() override {
        // This view may hold the last reference to the model, and `model_` is released before the
        // `QWidget` base destructor would delete the children. Deleting them by hand here lets
        // them unregister first. The observer goes before that, so that no `refresh` reaches
        // widgets already deleted.
        model_->removeObserver(observer_);
        // The child views observe the model: they go while it still lives.
        qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    }

private:
    void refresh() {
        // `setPlainText` resets the cursor and the undo history, so it runs only when the texts
        // differ. When the user types, the editor has already passed the text to the model, so a
        // refresh that follows finds them equal and leaves the cursor where it is.
        if (proposed_->toPlainText().toStdString() != model_->proposedText()) {
            applying_ = true;
            proposed_->setPlainText(QString::fromStdString(model_->proposedText()));
            applying_ = false;
        }
        TranscriptWordDiffText::show(diff_, model_->original(), model_->proposedText());
        const auto& state = model_->state();
        // The page numbers follow the order in which the constructor filled the stack. The texts
        // are set before the page is switched, so an old name or status does not appear first.
        switch (state.kind) {
            case TranscriptGenerationPhase::Kind::running:
                runningText_->setText(QString::fromStdString("Generating with " + model_->activeModelName() + "…"));
                status_->setCurrentIndex(0);
                break;
            case TranscriptGenerationPhase::Kind::idle: status_->setCurrentIndex(1); break;
            case TranscriptGenerationPhase::Kind::result:
                statusLabel_->setStatus(state.status);
                status_->setCurrentIndex(2);
                break;
        }
        generate_->setText(QString::fromStdString(model_->generateButtonTitle()));
        generate_->setEnabled(model_->generateEnabled());
        accept_->setEnabled(model_->acceptEnabled());
    }

    std::shared_ptr<TranscriptProcessingReviewModel> model_;
    std::size_t observer_ = 0;
    bool applying_ = false;
    QLineEdit* instruction_;
    QPlainTextEdit* proposed_;
    QStackedWidget* status_;
    QLabel* runningText_;
    QLabel* idleText_;
    TranscriptProcessingStatusLabel* statusLabel_;
    QTextEdit* diff_;
    QPushButton* generate_;
    QPushButton* accept_;
};

}  // namespace

// `destruction` is copied into one member and then moved into the other. Members are initialised
// in the order of their declaration, so `destruction_` has to be declared before `shell_`.
TranscriptProcessingReviewPanel::TranscriptProcessingReviewPanel(std::shared_ptr<MainThread> mainThread,
                                                                 std::shared_ptr<WindowDestructionWatching> destruction,
                                                                 QObject* parent)
    : QObject(parent), mainThread_(std::move(mainThread)), destruction_(destruction), shell_(std::move(destruction)) {}

// The window goes first, because its views unregister from the model as they are destroyed.
// Deleting a null window does nothing, and the model is null when no review is open.
TranscriptProcessingReviewPanel::~TranscriptProcessingReviewPanel() {
    delete shell_.window();
    if (model_) model_->stop();
}

// Sets up the model, its finish callback and the pending request before there is a window, so
// whichever way the review ends, `finish` finds something to answer. Generation starts last.
void TranscriptProcessingReviewPanel::present(const std::string& transcript,
                                              const TranscriptProcessingConfiguration& configuration,
                                              std::vector<TextModelSpec> downloadedModels,
                                              std::shared_ptr<TranscriptPostProcessor> processor,
                                              std::function<void(Outcome)> onResolve) {
    model_ = TranscriptProcessingReviewModel::make(transcript, configuration, std::move(downloadedModels),
                                                   std::move(processor), mainThread_);
    model_->onFinish = whileAlive(lifetime_.owner(), [this](Outcome outcome) { finish(std::move(outcome)); });
    pending_ = Request<Outcome>(std::move(onResolve), std::nullopt);

    const Rect area = AppSurfacePlacement::visibleFrame(AppSurfacePlacement::Intent::window(QApplication::activeWindow()));
    // An area of 1920 × 1080 gives the full 1360 × 900 with a minimum of 1240 × 800. An area of
    // 1280 × 720 leaves 1232 × 672, which is below both limits, so content and minimum are then
    // the same size.
    const auto sizes = RewritePanelLayout::sizes(area, {1360, 900}, {1240, 800});
    auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                                            Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                            Qt::WindowMaximizeButtonHint);
    window->setObjectName("rewriteReviewWindow");
    window->setWindowTitle("Review transcript rewrite");
    // Qt must not delete the window when it closes, because `shell_` and this panel's destructor
    // still refer to it.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setMinimumSize(int(sizes.minimum.width), int(sizes.minimum.height));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    {
        // Built before it shows: what its widgets are set to reaches no screen reader one by one.
        const QuietUnshownWidgets unheard;
        layout->addWidget(new ReviewView(model_, destruction_, window));
    }
    RewritePanelLayout::place(window, sizes.content, area);
    // The end of the window counts as an answer without text. After a regular finish this call
    // finds nothing pending and returns.
    shell_.adopt(window, [this](OwnedWindow::End) { finish(std::nullopt); });
    shell_.present();
    // The first proposal is requested without a click, once the window has been presented.
    model_->generate();
}

// Both the model and the window can call this, and the first caller wins: without a pending
// request it returns at once.
void TranscriptProcessingReviewPanel::finish(Outcome outcome) {
    if (!pending_.pending()) return;
    // The request is taken out of the member and answered at the very end, after the model is
    // stopped and the window released. The caller's callback may therefore start a new review from
    // inside `answer`, and nothing here would then clear the new model or request.
    auto pending = std::move(pending_);
    if (model_) model_->stop();
    shell_.release();
    // The window's views hold the model until they go; the panel lets it go now.
    model_.reset();
    std::move(pending).answer(std::move(outcome));
}

}  // namespace quorlane
