/*
 * Lets the user edit the user prompt template of a configuration model in a floating tool window,
 * with changes flowing both ways while it is shown. present() builds the window, ties the editor
 * to the model and hands the window to shell_. The Done button, the window's end as told by
 * shell_, and the destructor all lead to close(), which stops observing, commits the remaining
 * text, releases the window and then runs onClose. The model is held by reference and must outlive
 * the shown panel.
 */
#include "app/rewrite/TranscriptPromptTemplateEditorPanel.hpp"

#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <utility>

#include "app/core/OwnedWindow.hpp"
#include "app/core/ScreenFit.hpp"
#include "app/placement/AppSurfacePlacement.hpp"
#include "app/rewrite/PromptTextEditor.hpp"
#include "app/rewrite/TranscriptWorkbenchSection.hpp"
#include "appmodel/SurfaceFramePlacement.hpp"
#include "base/Log.hpp"
#include "rewrite/TranscriptProcessingConfigurationModel.hpp"

namespace quorlane {

TranscriptPromptTemplateEditorPanel::TranscriptPromptTemplateEditorPanel(
    std::shared_ptr<WindowDestructionWatching> destruction, QObject* parent)
    : QObject(parent), shell_(std::move(destruction)) {}

// A panel destroyed while shown still commits its text and runs onClose, so the model and whatever
// the callback uses must be alive at that moment.
TranscriptPromptTemplateEditorPanel::~TranscriptPromptTemplateEditorPanel() { close(); }

void TranscriptPromptTemplateEditorPanel::present(TranscriptProcessingConfigurationModel& model,
                                                  const std::string& promptPersistenceMessage,
                                                  std::function<void()> onClose) {
    // While a window is up the new arguments are ignored: the model, message and onClose of the
    // first call stay in force.
    if (QWidget* shown = shell_.window()) {
        shown->raise();
        shown->activateWindow();
        return;
    }
    QWidget* parent = QApplication::activeWindow();
    const Rect area = AppSurfacePlacement::visibleFrame(parent ? AppSurfacePlacement::Intent::window(parent)
                                                               : AppSurfacePlacement::Intent::pointer());
    // Leaves 80 free in each direction, but stays within 600 to 760 by 440 to 560. An area of 1366
    // by 768 gives 760 by 560; one of 640 by 480 gives 600 by 440.
    const double width = std::min(std::max(area.size.width - 80, 600.0), 760.0);
    const double height = std::min(std::max(area.size.height - 80, 440.0), 560.0);

    // A tool window of the parent stays above it; without a parent it floats on its own.
    auto* panel = new QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint);
    panel->setObjectName("promptTemplatePanel");
    // Closing must not delete the widget, as close() still looks for the editor inside it to
    // commit its text.
    panel->setAttribute(Qt::WA_DeleteOnClose, false);
    panel->setWindowTitle("Transcript prompt template");
    panel->setMinimumSize(600, 440);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto* title = new QLabel("Transcript prompt template", panel);
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    title->setFont(font);
    column->addWidget(title);
    column->addWidget(rewriteCaption("Advanced user message paired with the current system prompt. Use {{transcript}} "
                                     "where the raw transcript should be inserted.",
                                     panel));
    auto* editor = new PromptTextEditor(panel);
    editor->setObjectName("templateEditor");
    editor->setAccessibleName("Transcript prompt template");
    editor->setMinimumHeight(200);
    editor->showValue(model.configuration().userPromptTemplate);
    editor->onCommit = [&model](std::string text) {
        model.set(&TranscriptProcessingConfiguration::userPromptTemplate, std::move(text));
    };
    // The window can vanish while the observer is still registered, so the editor is held weakly
    // and checked before use.
    observer_ = model.observe([editor = QPointer<PromptTextEditor>(editor), &model] {
        if (editor) editor->showValue(model.configuration().userPromptTemplate);
    });
    observedModel_ = &model;
    column->addWidget(editor, 1);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(rewriteCaption(QString::fromStdString(promptPersistenceMessage), panel), 1);
    auto* done = new QPushButton("Done", panel);
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, [this, editor] {
        editor->commitNow();
        close();
    });
    row->addWidget(done);
    column->addLayout(row);

    const Rect frame = SurfaceFramePlacement::frameInDesktopSpace({width, height}, area, SurfaceFramePlacement::Anchor::center(),
                                                    Point{QCursor::pos().x() * 1.0, QCursor::pos().y() * 1.0}, 20);
    panel->setGeometry(static_cast<int>(frame.origin.x), static_cast<int>(frame.origin.y),
                       static_cast<int>(frame.size.width), static_cast<int>(frame.size.height));
    ScreenFit::apply(panel);
    // Raising a window another client destroyed would show nothing: it is closed instead.
    shell_.adopt(panel, [this](OwnedWindow::End end) {
        if (end == OwnedWindow::End::lost)
            Log::app().info("the prompt template panel was destroyed by another program; it is made anew when next shown");
        close();
    });
    parentWindow_ = parent;
    onClose_ = std::move(onClose);
    shell_.present();
}

void TranscriptPromptTemplateEditorPanel::close() {
    // The exchange empties the pointer first, so a repeated or nested call cannot remove the
    // observer twice. It comes before the window check so that the observer goes even when no
    // window is left, and the commit below no longer echoes back into the editor.
    if (auto* model = std::exchange(observedModel_, nullptr)) model->removeObserver(observer_);
    QWidget* panel = shell_.window();
    if (!panel) return;
    // Taken out of the member before anything else can call back in, so one stored callback runs
    // once.
    auto onClose = std::move(onClose_);
    onClose_ = nullptr;
    parentWindow_ = nullptr;
    // Uncommitted text goes to the model before the editor disappears.
    if (auto* editor = panel->findChild<PromptTextEditor*>()) editor->commitNow();
    shell_.release();
    if (onClose) onClose();
}

}  // namespace quorlane
