/*
 * Builds the Rewrite Lab window, in which a rewrite runs on typed text and its request and reply
 * can be read. The view sends typed text and button presses to the shared model; the model's
 * notifications lead to refresh(), which redraws the result, changes, status, request and buttons
 * from it. The panel makes a new model and window at each open(). Its close() stops the model
 * before letting go of both, and a window ended from outside passes through the same close()
 * before onClose runs.
 */
#include "app/rewrite/TranscriptRewriteLabPanel.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/core/AccessibleText.hpp"
#include "app/placement/AppSurfacePlacement.hpp"
#include "app/rewrite/RewritePanelLayout.hpp"
#include "app/core/DefaultButtonKey.hpp"
#include "app/core/OwnedWindow.hpp"
#include "app/core/ScreenFit.hpp"
#include "app/rewrite/TranscriptProcessingControlsView.hpp"
#include "app/rewrite/TranscriptProcessingStatusLabel.hpp"
#include "app/rewrite/TranscriptWordDiffText.hpp"
#include "app/rewrite/TranscriptWorkbenchSection.hpp"
#include "base/Log.hpp"
#include "rewrite/TranscriptRewriteLabModel.hpp"

namespace quorlane {

namespace {

using RequestPart = TranscriptRewriteLabModel::RequestPart;

// The whole content of the window. The widgets are raw pointers owned by Qt's parent tree, while
// the shared pointer keeps the model alive for as long as the view exists, even after the panel
// has dropped its own reference.
class LabView : public QWidget {
public:
    // Builds and wires the widgets once. The observer is registered only at the end, because
    // refresh() touches nearly every widget made here and needs them all to exist.
    LabView(std::shared_ptr<TranscriptRewriteLabModel> model, std::shared_ptr<WindowDestructionWatching> destruction,
            QWidget* parent)
        : QWidget(parent), model_(std::move(model)) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(RewritePanelLayout::heading(
            "Rewrite Lab", "Run the production transcript-rewrite pipeline without recording or inserting text.", this));

        auto* workspace = new QSplitter(Qt::Horizontal, this);
        auto* inspector = new TranscriptProcessingControlsInspector(
            model_->controls(), "Prompt edits apply to this Lab window only; saving a preset retains the paired prompts.",
            std::move(destruction), workspace);
        inspector->setMinimumWidth(360);
        inspector->setMaximumWidth(560);
        workspace->addWidget(inspector);

        auto* rewrite = new QSplitter(Qt::Vertical);
        rewrite->setMinimumWidth(620);
        auto* editors = new QSplitter(Qt::Horizontal, rewrite);
        auto* sourceBox = new TranscriptWorkbenchSection("Source transcript", "doc.plaintext", editors);
        source_ = RewritePanelLayout::textEditor(sourceBox);
        source_->setObjectName("sourceEditor");
        source_->setAccessibleName("Source transcript");
        // Set before textChanged is connected, so the first text is not written back to the model.
        // refresh() does not touch this editor: the source flows only from here to the model.
        source_->setPlainText(QString::fromStdString(model_->source()));
        connect(source_, &QPlainTextEdit::textChanged, this, [this] {
            if (!applying_) model_->setSource(source_->toPlainText().toStdString());
        });
        sourceBox->setContent(source_);
        sourceBox->setMinimumSize(300, 190);
        auto* proposalBox = new TranscriptWorkbenchSection("Proposed / editable result", "square.and.pencil", editors);
        proposal_ = RewritePanelLayout::textEditor(proposalBox);
        proposal_->setObjectName("proposalEditor");
        proposal_->setAccessibleName("Proposed / editable result");
        connect(proposal_, &QPlainTextEdit::textChanged, this, [this] {
            // textChanged also fires when refresh() puts the model's text into the editor. Without
            // the check the model would receive its own value as if the user had typed it.
            if (!applying_) model_->setProposal(proposal_->toPlainText().toStdString());
        });
        proposalBox->setContent(proposal_);
        proposalBox->setMinimumSize(300, 190);
        editors->addWidget(sourceBox);
        editors->addWidget(proposalBox);
        rewrite->addWidget(editors);

        auto* lower = new QSplitter(Qt::Horizontal, rewrite);
        lower->setMinimumHeight(150);
        auto* changes = new TranscriptWorkbenchSection("Changes", "arrow.left.arrow.right", lower);
        // The order in which pages are added matters, since refresh() picks them by number: 0
        // running, 1 ready, 2 the finished status.
        status_ = new QStackedWidget(changes);
        auto* running = new QWidget(status_);
        auto* runningRow = new QHBoxLayout(running);
        runningRow->setContentsMargins(0, 0, 0, 0);
        auto* spinner = new QProgressBar(running);
        // Equal limits of 0 make Qt show a moving busy bar instead of a percentage.
        spinner->setRange(0, 0);
        spinner->setFixedSize(60, 10);
        spinner->setTextVisible(false);
        runningRow->addWidget(spinner);
        runningRow->addWidget(new QLabel("Running production request…", running));
        status_->addWidget(running);
        auto* ready = rewriteCaption("Ready", status_);
        ready->setObjectName("readyText");
        status_->addWidget(ready);
        statusLabel_ = new TranscriptProcessingStatusLabel(status_);
        status_->addWidget(statusLabel_);
        changes->setHeaderAccessory(status_);
        diff_ = TranscriptWordDiffText::makeView(changes);
        diff_->setAccessibleName("Changes");
        changes->setContent(diff_);
        lower->addWidget(changes);

        auto* request = new TranscriptWorkbenchSection("Exact model request", "doc.text.magnifyingglass", lower);
        request->setMinimumWidth(310);
        // Page 0 is the empty notice and page 1 the captured request; refresh() chooses by whether
        // the model has a trace.
        requestStack_ = new QStackedWidget(request);
        auto* empty = new QWidget(requestStack_);
        auto* emptyColumn = new QVBoxLayout(empty);
        emptyColumn->addStretch(1);
        auto* emptyIcon = new QLabel(empty);
        emptyIcon->setPixmap(rewriteSymbolIcon("doc.text.magnifyingglass").pixmap(32, 32));
        emptyIcon->setAlignment(Qt::AlignCenter);
        emptyColumn->addWidget(emptyIcon);
        auto* emptyTitle = new QLabel("No request captured", empty);
        emptyTitle->setObjectName("emptyRequestTitle");
        QFont bold = emptyTitle->font();
        bold.setBold(true);
        emptyTitle->setFont(bold);
        emptyTitle->setAlignment(Qt::AlignCenter);
        emptyColumn->addWidget(emptyTitle);
        // The cast is needed for setAlignment(), and its result is used unchecked, so
        // rewriteCaption() has to go on returning a QLabel.
        auto* emptyText = qobject_cast<QLabel*>(rewriteCaption(
            "Run a rewrite to inspect the exact system message, user message, and raw response delivered through the "
            "production transport.",
            empty));
        emptyText->setAlignment(Qt::AlignCenter);
        emptyColumn->addWidget(emptyText);
        emptyColumn->addStretch(1);
        requestStack_->addWidget(empty);

        auto* captured = new QWidget(requestStack_);
        auto* capturedColumn = new QVBoxLayout(captured);
        capturedColumn->setContentsMargins(0, 0, 0, 0);
        capturedColumn->setSpacing(10);
        traceHeader_ = qobject_cast<QLabel*>(rewriteCaption({}, captured));
        traceHeader_->setObjectName("traceHeader");
        traceHeader_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        capturedColumn->addWidget(traceHeader_);
        auto* segments = new QHBoxLayout;
        segments->setSpacing(0);
        // A button group is exclusive by default, so the checkable buttons behave as one segmented
        // choice. Each button's id is the number of its RequestPart, which lets the click handler
        // cast it straight back and refresh() find the button again.
        parts_ = new QButtonGroup(captured);
        const std::pair<RequestPart, const char*> titles[] = {
            {RequestPart::system, "System message"}, {RequestPart::user, "User message"}, {RequestPart::raw, "Raw response"}};
        for (const auto& [part, title] : titles) {
            auto* button = new QPushButton(title, captured);
            button->setCheckable(true);
            button->setObjectName(QString("part%1").arg(int(part)));
            parts_->addButton(button, int(part));
            segments->addWidget(button);
        }
        // Matches the initial value of part_. Checking a button in code does not emit idClicked,
        // so no refresh runs before the remaining widgets exist.
        parts_->button(int(RequestPart::system))->setChecked(true);
        segments->addStretch(1);
        capturedColumn->addLayout(segments);
        connect(parts_, &QButtonGroup::idClicked, this, [this](int id) {
            // The choice is kept in the view alone, so the model sends no notification for it and
            // the redraw has to be called here.
            part_ = static_cast<RequestPart>(id);
            refresh();
        });
        requestText_ = new QPlainTextEdit(captured);
        requestText_->setObjectName("requestText");
        requestText_->setAccessibleName("Exact model request");
        requestText_->setReadOnly(true);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSize(11);
        requestText_->setFont(mono);
        requestText_->document()->setDocumentMargin(12);
        requestText_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        requestText_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        applyRewriteFrame(requestText_);
        capturedColumn->addWidget(requestText_, 1);
        requestStack_->addWidget(captured);
        request->setContent(requestStack_);
        lower->addWidget(request);
        rewrite->addWidget(lower);
        workspace->addWidget(RewritePanelLayout::scrolling(rewrite, workspace));
        workspace->setStretchFactor(1, 1);
        // Qt shares the real width out in proportion to these sizes, so the inspector starts with
        // about one third. The stretch factor above gives width gained later to the rewrite side.
        workspace->setSizes({480, 960});

        auto* workspaceBox = new QWidget(this);
        auto* workspaceLayout = new QVBoxLayout(workspaceBox);
        workspaceLayout->setContentsMargins(14, 0, 14, 10);
        workspaceLayout->addWidget(workspace);
        column->addWidget(workspaceBox, 1);
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        column->addWidget(line);

        auto* actions = new QHBoxLayout;
        actions->setContentsMargins(18, 12, 18, 12);
        auto* note = qobject_cast<QLabel*>(rewriteCaption("Nothing in Rewrite Lab is inserted automatically.", this));
        note->setWordWrap(false);
        actions->addWidget(note);
        actions->addStretch(1);
        copy_ = new QPushButton("Copy result", this);
        copy_->setObjectName("copyButton");
        connect(copy_, &QPushButton::clicked, this, [this] {
            // Copies from the model and not from the editor; what the user typed gets there
            // through setProposal().
            QGuiApplication::clipboard()->setText(QString::fromStdString(model_->proposal()));
        });
        actions->addWidget(copy_);
        run_ = new QPushButton(this);
        run_->setObjectName("runButton");
        run_->setDefault(true);
        // One button both starts and cancels. The state is read at the moment of the click, so the
        // action does not hang on the title shown.
        connect(run_, &QPushButton::clicked, this, [this] {
            if (model_->state().isRunning()) {
                model_->cancelRun();
            } else {
                model_->run();
            }
        });
        actions->addWidget(run_);
        column->addLayout(actions);
        // While a run goes the button cancels it; Return must not.
        new DefaultButtonKey(this, run_, [this] { return !model_->state().isRunning(); });

        // The observer captures this view, which is why the destructor has to remove it. The first
        // refresh() is made by hand, as nothing has changed yet that would bring a notification.
        observer_ = model_->observe([this] { refresh(); });
        refresh();
    }

    // The observer goes first, so no notification reaches a view that is being taken apart. The
    // children are deleted here, while model_ and the other members still exist; left to the base
    // class they would go after those members, and a handler running during their destruction
    // would use a dead model.
    ~LabView() override {
        model_->removeObserver(observer_);
        qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    }

private:
    // Brings the view in line with the model, after each notification and after a click on a
    // request part. It may run at any time and often, so the steps that would disturb the user
    // compare before they write.
    void refresh() {
        applying_ = true;
        // setPlainText() resets the cursor and the undo history, so it runs only when the texts
        // differ. While the user types, the model already holds the same text and the editor is
        // left alone.
        if (proposal_->toPlainText().toStdString() != model_->proposal()) {
            proposal_->setPlainText(QString::fromStdString(model_->proposal()));
        }
        applying_ = false;
        TranscriptWordDiffText::show(diff_, model_->source(), model_->proposal());
        const auto& state = model_->state();
        switch (state.kind) {
            case TranscriptGenerationPhase::Kind::running: status_->setCurrentIndex(0); break;
            case TranscriptGenerationPhase::Kind::idle: status_->setCurrentIndex(1); break;
            case TranscriptGenerationPhase::Kind::result:
                statusLabel_->setStatus(state.status);
                status_->setCurrentIndex(2);
                break;
        }
        const auto& trace = model_->trace();
        requestStack_->setCurrentIndex(trace ? 1 : 0);
        // Without a trace the widgets of page 1 keep their former contents, which nobody sees as
        // page 0 is in front.
        if (trace) {
            // The model leaves number formatting to the caller. Three decimals in the default
            // locale turn 1.5 into 1.500, or 1,500 where a comma is the decimal sign.
            traceHeader_->setText(QString::fromStdString(TranscriptRewriteLabModel::traceHeader(
                *trace, [](double seconds) { return QLocale().toString(seconds, 'f', 3).toStdString(); })));
            // The raw response is optional in a trace, so its button appears only when there is
            // one.
            parts_->button(int(RequestPart::raw))->setVisible(trace->rawResponse.has_value());
            parts_->button(int(part_))->setChecked(true);
            const QString text = QString::fromStdString(TranscriptRewriteLabModel::requestText(*trace, part_));
            // Writing the same text again would lose the reader's scroll position and selection.
            if (requestText_->toPlainText() != text) requestText_->setPlainText(text);
        }
        // What may be copied or run, and what the button is called, is decided by the model, so
        // the rules are changed there and not here.
        copy_->setEnabled(model_->copyEnabled());
        run_->setText(QString::fromStdString(model_->runButtonTitle()));
        run_->setEnabled(model_->runEnabled());
    }

    std::shared_ptr<TranscriptRewriteLabModel> model_;
    // The token from observe(), which the destructor gives back to removeObserver().
    std::size_t observer_ = 0;
    // True only while refresh() writes the proposal; the textChanged handlers then ignore the
    // signal.
    bool applying_ = false;
    // The request part on display. It is not reset by refresh(), so the same part stays chosen
    // from one run to the next.
    RequestPart part_ = RequestPart::system;
    QPlainTextEdit* source_;
    QPlainTextEdit* proposal_;
    QStackedWidget* status_;
    TranscriptProcessingStatusLabel* statusLabel_;
    QTextEdit* diff_;
    QStackedWidget* requestStack_;
    QLabel* traceHeader_;
    QButtonGroup* parts_;
    QPlainTextEdit* requestText_;
    QPushButton* copy_;
    QPushButton* run_;
};

}  // namespace

// The pointer is needed twice, by shell_ for this window and by the inspector of each view.
// Members are initialised in the order the class declares them, and destruction_ stands before
// shell_ there, so the copy is made before the move empties the parameter. Swapping the two
// declarations would leave destruction_ null.
TranscriptRewriteLabPanel::TranscriptRewriteLabPanel(std::shared_ptr<MainThread> mainThread,
                                                     std::shared_ptr<WindowDestructionWatching> destruction,
                                                     QObject* parent)
    : QObject(parent), mainThread_(std::move(mainThread)), destruction_(destruction), shell_(std::move(destruction)) {}

// Deleting the window first takes the view and its observer away, so stopping the model afterwards
// has no widgets to refresh. With no window the pointer is null, which delete accepts.
TranscriptRewriteLabPanel::~TranscriptRewriteLabPanel() {
    delete shell_.window();
    if (model_) model_->stop();
}

// Starts from a clean slate: the earlier run is stopped and its window released before the new
// model is made, so no text or result is carried over. The configuration is copied before the
// rewrite is switched on, and the caller's own stays as it was.
void TranscriptRewriteLabPanel::open(const TranscriptProcessingConfiguration& configuration,
                                     std::vector<TextModelSpec> downloadedModels,
                                     std::shared_ptr<TranscriptPostProcessor> processor, PresetLibrarySaver saver) {
    close();
    // The Lab runs even when the rewrite is switched off for dictation.
    auto labConfiguration = configuration;
    labConfiguration.enabled = true;
    model_ = TranscriptRewriteLabModel::make(std::string(TranscriptRewriteLabModel::sampleSource), labConfiguration,
                                             std::move(downloadedModels), std::move(processor), mainThread_,
                                             std::move(saver));
    // Taken once and used for both the sizes and the position, so the two agree about the screen
    // area.
    const Rect area = AppSurfacePlacement::visibleFrame(AppSurfacePlacement::Intent::pointer());
    const auto sizes = RewritePanelLayout::sizes(area, {1440, 940}, {1240, 800});
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setObjectName("rewriteLabWindow");
    window->setWindowTitle("Rewrite Lab — live model");
    // Closing leaves the widget alive; its end is dealt with by the callback given to shell_
    // below.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setMinimumSize(int(sizes.minimum.width), int(sizes.minimum.height));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    {
        // Built before it shows: what its widgets are set to reaches no screen reader one by one.
        const QuietUnshownWidgets unheard;
        layout->addWidget(new LabView(model_, destruction_, window));
    }
    RewritePanelLayout::place(window, sizes.content, area);
    // Destroyed by another client: closed as the user would close it, so its run stops.
    shell_.adopt(window, [this](OwnedWindow::End end) {
        if (end == OwnedWindow::End::lost)
            Log::app().info("the Rewrite Lab window was destroyed by another program; it is closed");
        close();
        // Runs last, when model() is already null, so a listener must not expect to read results
        // from the panel.
        if (onClose) onClose();
    });
    shell_.present();
}

// Also called by open() when nothing has been shown yet, hence the null check. The model is
// stopped explicitly because the view holds a reference too: dropping this one alone would let a
// run go on.
void TranscriptRewriteLabPanel::close() {
    if (model_) model_->stop();
    model_.reset();
    shell_.release();
}

}  // namespace quorlane
