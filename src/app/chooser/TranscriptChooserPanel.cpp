/*
 * Shows a window in which the user picks, and may edit, one of several transcripts, and answers
 * the caller through a one-shot callback. present cancels any earlier presentation, builds the
 * state, the models and the widgets, then hands the window to shell_. Rows and option boxes change
 * the shared TranscriptChooserState and redraw from it. Insert, Ctrl+Return in an editor and a
 * double click go through finishCurrentSelection, which commits an open edit first; Cancel, Escape
 * and closing go straight to finish with no result. finish clears the panel's members before it
 * answers, because the callback may present again.
 */
#include "app/chooser/TranscriptChooserPanel.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/core/AccessibleText.hpp"
#include "app/core/OwnedWindow.hpp"
#include "app/core/ScreenFit.hpp"
#include "app/placement/AppSurfacePlacement.hpp"
#include "app/rewrite/TranscriptProcessingControlsView.hpp"
#include "app/rewrite/TranscriptWordDiffText.hpp"
#include "app/core/DefaultButtonKey.hpp"
#include "appmodel/SurfaceFramePlacement.hpp"
#include "base/PreferencesStore.hpp"
#include "rewrite/TranscriptProcessingConfigurationModel.hpp"
#include "transcript/TranscriptChooserState.hpp"
#include "transcript/TranscriptComparisonPreferences.hpp"
#include "transcript/TranscriptConsensusPresentation.hpp"

namespace quorlane {

namespace {

// Shared by the rows, the wrapped texts and the rewrite controls. With the column's 20-pixel
// margins on both sides it gives the 680 used for the window's width in present.
constexpr int listWidth = 640;

// Turns diff segments into rich text with two pairs of marks, one bold green and one struck-out
// red, so the two kinds differ in shape as well as in colour.
QString diffHtml(const std::vector<WordDiff::Segment>& segments) {
    static constexpr TranscriptWordDiffText::Marks chooserMarks{
        "<b style=\"color:#16a34a; background-color:rgba(22,163,74,0.16)\">", "</b>",
        "<s style=\"color:#dc2626; background-color:rgba(220,38,38,0.12)\">", "</s>"};
    return TranscriptWordDiffText::html(segments, chooserMarks);
}

// The row editor: Ctrl+Return chooses, Escape closes the editor and keeps the text.
class RowEditor : public QPlainTextEdit {
public:
    // Both callbacks run inside this editor's keyPressEvent, so neither may delete the editor on
    // the spot.
    std::function<void()> onSubmit;
    std::function<void()> onEscape;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Covers the main Return key and the keypad's Enter. Returning without the base call keeps
        // a line break out of the text; without Ctrl the key falls through and inserts one.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            (event->modifiers() & Qt::ControlModifier)) {
            if (onSubmit) onSubmit();
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            if (onEscape) onEscape();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }
};

// The list of rows over the chooser state.
class RowsView : public QWidget {
public:
    // Makes one row per transcript and keeps a reference to the state, which must outlive this
    // view; ChooserWindow sees to that. The row index serves as radio id, as suffix of the object
    // names and as index into the state, so rows must stay in the state's order.
    RowsView(TranscriptChooserState& state, QWidget* parent) : QWidget(parent), state_(state), radios_(this) {
        // As wide as the scroll area shows (a small screen or a large scale narrows it): no
        // horizontal scrolling, the texts wrap.
        setMaximumWidth(listWidth);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        for (int i = 0; i < state_.count(); ++i) {
            Row row;
            row.frame = new QFrame(this);
            // The number makes the name unique, so the style sheet below tints this frame alone
            // and not the frames nested in it.
            row.frame->setObjectName(QString("chooserRow%1").arg(i));
            row.frame->installEventFilter(this);
            QString tint = "rgba(128,128,128,0.1)";
            if (state_.tint(i) == TranscriptChooserState::Tint::consensus) tint = "rgba(0,122,255,0.1)";
            if (state_.tint(i) == TranscriptChooserState::Tint::suspicious) tint = "rgba(255,149,0,0.1)";
            row.frame->setStyleSheet(QString("#chooserRow%1 { background: %2; border-radius: 8px; }").arg(i).arg(tint));
            auto* rowLayout = new QVBoxLayout(row.frame);
            rowLayout->setContentsMargins(12, 12, 12, 12);
            rowLayout->setSpacing(6);
            auto* header = new QHBoxLayout;
            row.radio = new QRadioButton(row.frame);
            QFont bold = row.radio->font();
            bold.setBold(true);
            row.radio->setFont(bold);
            radios_.addButton(row.radio, i);
            header->addWidget(row.radio, 1);
            row.edit = new QToolButton(row.frame);
            row.edit->setObjectName(QString("editRow%1").arg(i));
            row.edit->setFixedWidth(46);
            row.edit->setFocusPolicy(Qt::StrongFocus);
            QObject::connect(row.edit, &QToolButton::clicked, this, [this, i] { editClicked(i); });
            header->addWidget(row.edit);
            rowLayout->addLayout(header);
            row.box = new QFrame(row.frame);
            row.box->setObjectName(QString("chooserBox%1").arg(i));
            row.box->setStyleSheet(QString("#chooserBox%1 { background: palette(base); border: 1px solid palette(mid); "
                                           "border-radius: 6px; }")
                                       .arg(i));
            auto* boxLayout = new QVBoxLayout(row.box);
            boxLayout->setContentsMargins(10, 10, 10, 10);
            row.label = new QLabel(row.box);
            row.label->setObjectName(QString("rowText%1").arg(i));
            row.label->setWordWrap(true);
            row.label->setTextFormat(Qt::RichText);
            QFont text = row.label->font();
            text.setPointSizeF(text.pointSizeF() * 1.08);
            row.label->setFont(text);
            boxLayout->addWidget(row.label);
            rowLayout->addWidget(row.box);
            column->addWidget(row.frame);
            // The row has to be in rows_ before the next two calls, since both look it up by
            // index.
            rows_.push_back(row);
            refreshHeader(i);
            showLabel(i);
        }
        // Set from code, this does not emit idClicked, so the connection below reports the user's
        // clicks only and cannot loop back into the state.
        radios_.button(state_.selectedIndex())->setChecked(true);
        QObject::connect(&radios_, &QButtonGroup::idClicked, this, [this](int id) { state_.select(id); });
    }

    std::function<void()> onCommit;

    // Redraws the texts after an option changed. The row being edited is skipped, so its open
    // editor keeps what was typed; its hidden label is brought up to date by showLabel when the
    // edit is committed.
    void refreshRows() {
        const auto diffs = state_.diffs();
        for (int i = 0; i < state_.count(); ++i) {
            if (state_.editingIndex() != i) rows_[std::size_t(i)].label->setText(diffHtml(diffs[std::size_t(i)]));
            nameRow(i);
        }
    }

    // Sets the state and the radio button together. Callers that choose a row from code need both,
    // because checking the button does not reach the state by itself.
    void select(int i) {
        state_.select(i);
        radios_.button(i)->setChecked(true);
    }

    // Closes the open editor and keeps its text; with none open it does nothing, so callers need
    // not check first. The state receives the text before the label and header are redrawn, as
    // both are read back from it.
    void commitEdit() {
        const auto editing = state_.editingIndex();
        if (!editing) return;
        Row& row = rows_[std::size_t(*editing)];
        state_.commitEdit(row.editor ? row.editor->toPlainText().toStdString() : state_.edited()[std::size_t(*editing)]);
        if (row.editor) {
            // Deletion is deferred because this can run inside the editor's own key handler.
            // Clearing the pointer at once marks the row as closed even while the widget still
            // exists.
            row.editor->deleteLater();
            row.editor = nullptr;
        }
        showLabel(*editing);
        refreshHeader(*editing);
        // Takes the focus off the editor that is about to go.
        if (window()) window()->setFocus();
    }

    // Opens an editor in place of a row's label and selects that row. Only one row is edited at a
    // time: a second call for the same row returns early and keeps the typed text, and another
    // row's edit is committed before the state starts a new one.
    void beginEdit(int i) {
        if (state_.editingIndex() == i) return;
        commitEdit();
        const std::string text = state_.beginEdit(i);
        select(i);
        Row& row = rows_[std::size_t(i)];
        row.label->hide();
        auto* editor = new RowEditor;
        editor->setParent(row.box);
        editor->setObjectName(QString("rowEditor%1").arg(i));
        editor->setPlainText(QString::fromStdString(text));
        editor->setFrameShape(QFrame::NoFrame);
        editor->setMinimumHeight(40);
        // Choosing can close the whole window, so it waits until the key event has returned. With
        // this view as the context object, the queued call is dropped if the view is destroyed
        // first. The edit is committed before onCommit, so the answer holds the typed text.
        editor->onSubmit = [this] {
            QMetaObject::invokeMethod(this, [this] {
                commitEdit();
                if (onCommit) onCommit();
            }, Qt::QueuedConnection);
        };
        // This one can run directly: commitEdit only schedules the editor's deletion and leaves
        // the window open.
        editor->onEscape = [this] { commitEdit(); };
        row.box->layout()->addWidget(editor);
        row.editor = editor;
        row.edit->setIcon(QIcon::fromTheme("dialog-ok"));
        // The same button now closes the edit, because editClicked looks at the state to decide
        // between the two actions.
        row.edit->setText("Done");
        row.edit->setToolTip("Done editing");
        AccessibleText::setName(row.edit, QString::fromStdString("Done editing " + state_.headerTitle(i)));
        editor->setAccessibleName(QString::fromStdString("Transcript of " + state_.headerTitle(i)));
        editor->setFocus();
        editor->moveCursor(QTextCursor::End);
    }

    QPlainTextEdit* editor(int i) const { return rows_[std::size_t(i)].editor; }

protected:
    // Makes the whole row clickable. A press on another row commits the open edit and selects that
    // row; a double click also chooses it. Both events are consumed for a row frame, and
    // everything else goes to the base class.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Rows are still being made while their frames already see events.
        for (int i = 0; i < int(rows_.size()); ++i) {
            if (watched != rows_[std::size_t(i)].frame) continue;
            if (event->type() == QEvent::MouseButtonPress) {
                // A press beside the editor in its own row is swallowed, so a near miss does not
                // end the edit.
                if (state_.editingIndex() != i) {
                    commitEdit();
                    select(i);
                }
                return true;
            }
            if (event->type() == QEvent::MouseButtonDblClick) {
                // A double click in the row being edited must not insert a half-finished text.
                if (state_.editingIndex() == i) return true;
                commitEdit();
                select(i);
                if (onCommit) onCommit();
                return true;
            }
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    // Plain pointers, because the widgets belong to their Qt parents. editor is the one that
    // changes: it is null except while the row's editor is open.
    struct Row {
        QFrame* frame = nullptr;
        QRadioButton* radio = nullptr;
        QToolButton* edit = nullptr;
        QFrame* box = nullptr;
        QLabel* label = nullptr;
        QPlainTextEdit* editor = nullptr;
    };

    void editClicked(int i) {
        if (state_.editingIndex() == i) {
            commitEdit();
        } else {
            beginEdit(i);
        }
    }

    // Puts a row in its reading form: a fresh diff in the label and the button back to Edit. It
    // serves both for building a row and for ending an edit.
    void showLabel(int i) {
        Row& row = rows_[std::size_t(i)];
        row.label->setText(diffHtml(state_.diff(i)));
        row.label->show();
        row.edit->setIcon(QIcon::fromTheme("document-edit"));
        row.edit->setText("Edit");
        // Icon themes may lack the edit icon; the button then shows its text instead of staying
        // blank.
        row.edit->setToolButtonStyle(row.edit->icon().isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
        row.edit->setToolTip("Edit this transcript before inserting");
        nameRow(i);
    }

    // A screen reader reads a row's choice with the transcript it chooses, and tells its Edit
    // buttons apart by the row.
    void nameRow(int i) {
        Row& row = rows_[std::size_t(i)];
        const QString title = QString::fromStdString(state_.headerTitle(i));
        AccessibleText::setName(row.radio, title + ": " + QString::fromStdString(state_.effective(i)));
        // While the row is being edited the button keeps the "Done editing" name that beginEdit
        // gave it; an option change also comes through here and would otherwise overwrite it.
        if (state_.editingIndex() != i) AccessibleText::setName(row.edit, "Edit " + title);
    }

    void refreshHeader(int i) {
        Row& row = rows_[std::size_t(i)];
        row.radio->setText(QString::fromStdString(state_.headerTitle(i)));
        nameRow(i);
        const auto tooltip = state_.tooltip(i);
        // An absent tooltip sets an empty string, which removes one left from before the edit.
        row.radio->setToolTip(tooltip ? QString::fromStdString(*tooltip) : QString());
    }

    TranscriptChooserState& state_;
    QButtonGroup radios_;
    std::vector<Row> rows_;
};

// The chooser's top-level widget. Its widgets read this presentation's models, so it holds them
// and lets them go only after its widgets, however long after the panel moved on it is deleted.
class ChooserWindow final : public QWidget {
public:
    // The customised hints ask for a title bar with a close button only, and the window asks to
    // stay above others.
    ChooserWindow(std::shared_ptr<TranscriptChooserState> state,
                  std::shared_ptr<TranscriptProcessingConfigurationModel> processing)
        : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowCloseButtonHint),
          state_(std::move(state)), processing_(std::move(processing)) {}

    ~ChooserWindow() override {
        // ~QWidget would delete the children after these members are gone.
        std::vector<QPointer<QObject>> children(this->children().begin(), this->children().end());
        // The list was copied because each deletion changes the object's own child list. If
        // deleting one child takes another with it, that QPointer turns null and deleting null
        // does nothing.
        for (const auto& child : children) delete child.data();
    }

private:
    std::shared_ptr<TranscriptChooserState> state_;
    std::shared_ptr<TranscriptProcessingConfigurationModel> processing_;
};

// The rows' scroll area: as large as the rows want, down to a few lines when the screen is small.
class RowsScroll final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    // Has to be assigned before the window is laid out, since both hints below are read from it. A
    // preferred height of 400 gives a minimum of 72.
    QSize preferred;
    QSize sizeHint() const override { return preferred; }
    QSize minimumSizeHint() const override { return {120, std::min(preferred.height(), 72)}; }
};

QLabel* wrapped(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setMaximumWidth(listWidth);
    return label;
}

}  // namespace

// preferences may be null: present then starts from the default options and changes to them are
// not saved.
TranscriptChooserPanel::TranscriptChooserPanel(std::shared_ptr<PreferencesStore> preferences,
                                               std::shared_ptr<WindowDestructionWatching> destruction, QObject* parent)
    : QObject(parent), preferences_(std::move(preferences)), shell_(std::move(destruction)) {}

// Covers destruction while a chooser is still on show; with no window this deletes null, which
// does nothing.
TranscriptChooserPanel::~TranscriptChooserPanel() { delete shell_.window(); }

QWidget* TranscriptChooserPanel::window() const { return shell_.window(); }

// Counts only groups of the engine kind; others add neither engines nor transcripts. Two engine
// groups with 2 and 1 backends give "3 engines produced 2 different transcripts — pick one.", and
// each missing backend is then named in the brackets, separated by commas.
std::string TranscriptChooserPanel::headerMessage(const std::vector<TranscriptGroup>& groups,
                                                  const std::vector<SpeechToTextBackend>& missing,
                                                  const std::optional<std::string>& presentationNote) {
    std::size_t engines = 0;
    std::size_t transcripts = 0;
    for (const auto& group : groups) {
        if (group.kind != TranscriptGroup::Kind::engine) continue;
        engines += group.backends.size();
        ++transcripts;
    }
    std::string message = presentationNote ? *presentationNote + "  " : "";
    message += std::to_string(engines) + " engines produced " + std::to_string(transcripts) +
               " different transcripts — pick one.";
    if (!missing.empty()) {
        std::string names;
        for (const auto backend : missing) {
            if (!names.empty()) names += ", ";
            names += displayName(backend);
        }
        message += "  (" + names + " returned nothing.)";
    }
    message += "  Use Edit to change a transcript in place before inserting.";
    return message;
}

// Only 1 takes the singular: "up to 1 word", but "up to 3 words".
std::string TranscriptChooserPanel::phraseLengthText(int words) {
    return "up to " + std::to_string(words) + " word" + (words == 1 ? "" : "s");
}

// Builds and shows a new chooser, then returns without waiting; the choice arrives later through
// resolve. An empty optional means the user cancelled or there was nothing to choose.
void TranscriptChooserPanel::present(std::vector<TranscriptGroup> groups, std::vector<SpeechToTextBackend> missing,
                                     const TranscriptProcessingConfiguration& processingConfiguration,
                                     std::vector<TextModelSpec> downloadedModels,
                                     std::optional<int> preferredSelectionIndex,
                                     std::optional<std::vector<std::string>> initialCandidateTexts,
                                     std::set<int> editedIndices, std::optional<std::string> presentationNote,
                                     Resolve resolve) {
    // Returns before anything is touched, so a chooser already on show stays open.
    if (groups.empty()) {
        // Nothing to choose from: answer as a cancelled chooser would.
        if (resolve) resolve(std::nullopt);
        return;
    }
    // The earlier request has to be answered, and its window released, before the members below
    // are overwritten.
    if (pending_.pending() || shell_.window()) finish(std::nullopt);
    auto preferences = preferences_ ? TranscriptComparisonPreferences::load(*preferences_) : TranscriptComparisonPreferences{};
    processingModel_ =
        std::make_shared<TranscriptProcessingConfigurationModel>(processingConfiguration, std::move(downloadedModels));
    // The header and the summary read groups, so both must be made before the list is moved into
    // the chooser state.
    const std::string header = headerMessage(groups, missing, presentationNote);
    const auto summary = TranscriptConsensusPresentation::summary(groups);
    chooser_ = std::make_shared<TranscriptChooserState>(std::move(groups), preferences, preferredSelectionIndex,
                                                        initialCandidateTexts, editedIndices);
    pending_ = Request<std::optional<TranscriptChooserResult>>(std::move(resolve), std::nullopt);

    auto* window = new ChooserWindow(chooser_, processingModel_);
    TranscriptChooserState* state = chooser_.get();  // this window's, also once the panel moved on
    // Only the window on show answers: a retired one may still see a queued call or a click.
    const auto ifShown = [this, shown = QPointer<QWidget>(window)](auto action) {
        // The check is made when the action fires, not when it is wired up. The QPointer also
        // covers a window that has been deleted by then.
        return [this, shown, action] {
            if (shell_.shows(shown)) action();
        };
    };
    window->setObjectName("transcriptChooser");
    window->setWindowTitle(presentationNote ? "Choose a transcript — UI fixture" : "Choose a transcript");
    // Closing must not delete the window, because shell_ handles its end.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(20, 20, 20, 0);
    column->setSpacing(4);
    auto* title = new QLabel("Choose a transcript", window);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    title->setFont(titleFont);
    column->addWidget(title);
    auto* message = wrapped(QString::fromStdString(header), window);
    message->setObjectName("chooserHeader");
    message->setStyleSheet("color: palette(placeholder-text);");
    column->addWidget(message);
    column->addSpacing(4);
    auto* summaryLabel = wrapped(QString::fromStdString(summary.text), window);
    summaryLabel->setObjectName("consensusSummary");
    summaryLabel->setStyleSheet(summary.isAvailable ? "color: #007aff; font-weight: 600;" : "color: palette(placeholder-text);");
    if (summary.detail) summaryLabel->setToolTip(QString::fromStdString(*summary.detail));
    summaryLabel->setAccessibleName(QString::fromStdString("Consensus composer. " + summary.text));
    column->addWidget(summaryLabel);
    column->addSpacing(6);

    auto* rows = new RowsView(*state, window);
    rows->onCommit = ifShown([this] { finishCurrentSelection(); });
    // Lets finishCurrentSelection reach the open editor without knowing the rows' type, which is
    // local to this source. The QPointer makes a call after the rows are gone do nothing.
    commitOpenEdit_ = [rows = QPointer<RowsView>(rows)] {
        if (rows) rows->commitEdit();
    };

    auto* options1 = new QHBoxLayout;
    auto* collapse = new QCheckBox("Collapse accidental repeated words", window);
    collapse->setObjectName("collapseOption");
    collapse->setToolTip("Remove adjacent repeats (e.g. “you you” → “you”, “do you do you” → “do you”) from every transcript");
    collapse->setChecked(preferences.collapseRepeatedWords);
    auto* length = new QLabel(QString::fromStdString(phraseLengthText(preferences.collapseMaxPhrase)), window);
    length->setObjectName("phraseLength");
    length->setToolTip("Longest repeated phrase to collapse (in words)");
    auto* stepper = new QSpinBox(window);
    stepper->setObjectName("phraseStepper");
    // The range comes before the value, since setValue clamps to the range in force at that
    // moment.
    stepper->setRange(1, 6);
    stepper->setValue(preferences.collapseMaxPhrase);
    stepper->setAccessibleName("Longest repeated phrase to collapse, in words");
    stepper->setEnabled(preferences.collapseRepeatedWords);
    auto* fillers = new QCheckBox("Remove filler words", window);
    fillers->setObjectName("fillersOption");
    fillers->setToolTip("Remove standalone speaking fillers such as “um”, “uh”, and “er” from every transcript");
    fillers->setChecked(preferences.removeFillerWords);
    options1->addWidget(collapse);
    options1->addSpacing(18);
    options1->addWidget(length);
    options1->addWidget(stepper);
    options1->addSpacing(18);
    options1->addWidget(fillers);
    options1->addStretch(1);
    auto* options2 = new QHBoxLayout;
    auto* spacing = new QCheckBox("Treat spaces and dashes as equal", window);
    spacing->setToolTip("Do not highlight compound formatting differences such as “passthrough”, “pass-through”, and “pass through”");
    spacing->setChecked(preferences.ignoreSpacingAndDashesInDiffs);
    auto* numbers = new QCheckBox("Treat number words and digits as equal", window);
    numbers->setToolTip("Do not highlight equivalent number forms such as “one hundred”, “hundred”, and “100”");
    numbers->setChecked(preferences.ignoreNumberFormattingInDiffs);
    options2->addWidget(spacing);
    options2->addSpacing(18);
    options2->addWidget(numbers);
    options2->addStretch(1);
    column->addLayout(options1);
    column->addLayout(options2);
    column->addSpacing(8);

    const auto lengthColour = [length](bool on) {
        length->setStyleSheet(on ? "color: palette(placeholder-text);" : "color: palette(mid);");
    };
    lengthColour(preferences.collapseRepeatedWords);
    // Every option is saved at once and applies to later presentations too.
    const auto save = [this, collapse, stepper, fillers, spacing, numbers] {
        // Without a preferences store the options still act on this chooser; they just are not
        // remembered.
        if (!preferences_) return;
        TranscriptComparisonPreferences(collapse->isChecked(), stepper->value(), fillers->isChecked(),
                                        spacing->isChecked(), numbers->isChecked())
            .save(*preferences_);
    };
    // Connected only after the boxes received their initial values, so opening the chooser saves
    // nothing. Each handler saves, then redraws the rows only if the state's setter returns true.
    connect(collapse, &QCheckBox::toggled, window, [state, rows, stepper, lengthColour, save](bool on) {
        save();
        if (state->setCollapseRepeats(on)) rows->refreshRows();
        stepper->setEnabled(on);
        lengthColour(on);
    });
    connect(stepper, &QSpinBox::valueChanged, window, [state, rows, length, save](int words) {
        save();
        length->setText(QString::fromStdString(phraseLengthText(words)));
        if (state->setCollapseMaxPhrase(words)) rows->refreshRows();
    });
    connect(fillers, &QCheckBox::toggled, window, [state, rows, save](bool on) {
        save();
        if (state->setRemoveFillers(on)) rows->refreshRows();
    });
    connect(spacing, &QCheckBox::toggled, window, [state, rows, save](bool on) {
        save();
        if (state->setIgnoreSpacingAndDashes(on)) rows->refreshRows();
    });
    connect(numbers, &QCheckBox::toggled, window, [state, rows, save](bool on) {
        save();
        if (state->setIgnoreNumberFormatting(on)) rows->refreshRows();
    });

    // Works on the same model that finishCurrentSelection reads, so choices made here travel with
    // the result.
    auto* rewrite = new TranscriptProcessingChooserControlsView(*processingModel_, window);
    rewrite->setMaximumWidth(listWidth);
    rewrite->setFixedHeight(28);
    column->addWidget(rewrite);
    column->addSpacing(8);

    const Rect area = AppSurfacePlacement::visibleFrame(AppSurfacePlacement::Intent::pointer());
    // Keeps 340 back for the rest of the window and holds the rows between 120 and 600. An area
    // 1080 high gives 740, capped to 600; 700 gives 360; 400 gives 60, raised to 120.
    const int maxHeight = int(std::min(std::max(area.size.height - 340, 120.0), 600.0));
    auto* scroll = new RowsScroll(window);
    scroll->setObjectName("chooserRows");
    scroll->setAccessibleName("Transcripts");
    // The rows' own controls take the focus; the area itself is no stop of its own.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    // The scroll area takes over ownership of the rows from the window.
    scroll->setWidget(rows);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    const int scrollBar = scroll->verticalScrollBar()->sizeHint().width();
    // Wrapped text has a height only for a given width, so the rows are measured at their full
    // width. heightForWidth is not positive when the layout offers no such height, and the size
    // hint is used then.
    rows->resize(listWidth, rows->heightForWidth(listWidth) > 0 ? rows->heightForWidth(listWidth) : rows->sizeHint().height());
    // The bar's width is added so that a visible scroll bar does not narrow the rows. With a
    // maximum of 600, rows 300 high get 300, rows 900 high get 600 and rows 50 high get 120.
    scroll->preferred = QSize(listWidth + scrollBar, std::min(maxHeight, std::max(rows->height(), 120)));
    column->addWidget(scroll);
    column->addSpacing(12);

    auto* line = new QFrame(window);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 10, 0, 10);
    bar->addStretch(1);
    auto* cancel = new QPushButton("Cancel", window);
    cancel->setObjectName("chooserCancel");
    connect(cancel, &QPushButton::clicked, this, ifShown([this] { finish(std::nullopt); }));
    bar->addWidget(cancel);
    auto* insert = new QPushButton("Insert", window);
    insert->setObjectName("chooserInsert");
    insert->setDefault(true);
    connect(insert, &QPushButton::clicked, this, ifShown([this] { finishCurrentSelection(); }));
    bar->addWidget(insert);
    new DefaultButtonKey(window, insert);
    column->addLayout(bar);
    // Escape takes the same path as the Cancel button, behind the same check that this window is
    // the one on show.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    connect(escape, &QShortcut::activated, this, ifShown([this] { finish(std::nullopt); }));

    window->setMaximumWidth(680 + scrollBar);
    window->adjustSize();
    // adjustSize settles the height, and this fixes the width while keeping it. With a 14-pixel
    // scroll bar the window is 694 wide.
    window->resize(680 + scrollBar, window->height());
    const QPoint cursor = QCursor::pos();
    const Rect frame = SurfaceFramePlacement::frameInDesktopSpace(
        {double(window->width()), double(window->height())}, area, SurfaceFramePlacement::Anchor::center(),
        Point{double(cursor.x()), double(cursor.y())}, 20);
    window->move(int(frame.origin.x), int(frame.origin.y));
    ScreenFit::apply(window);
    // A close or a loss is a Cancel; its keys are the chooser's own.
    shell_.adopt(window, [this](OwnedWindow::End) { finish(std::nullopt); }, OwnedWindow::Keys::own);
    // Comes last, when the contents, position and signal connections are ready and the shell has
    // adopted the window; the ifShown actions do nothing for a window the shell does not count as
    // shown.
    shell_.present();
}

// Gathers the answer from the state and passes it to finish. With no chooser open it ends as a
// cancel.
void TranscriptChooserPanel::finishCurrentSelection() {
    if (!chooser_) {
        finish(std::nullopt);
        return;
    }
    // An editor may still hold text the state has not seen. Committing it first puts that text
    // into the values read below.
    if (commitOpenEdit_) commitOpenEdit_();
    TranscriptChooserResult result;
    result.selectedIndex = chooser_->selectedIndex();
    // The chosen text is the effective one for the selected row, while candidateTexts carries the
    // edited list for all rows.
    result.text = chooser_->effective(result.selectedIndex);
    result.candidateTexts = chooser_->edited();
    result.editedIndices = chooser_->editedIndices();
    result.processingConfiguration =
        processingModel_ ? processingModel_->configuration() : TranscriptProcessingConfiguration::defaultValue();
    // The result holds its own values by now, since finish drops the chooser and the processing
    // model.
    finish(std::move(result));
}

// Every ending comes through here; an empty result means cancelled. The request is moved to a
// local first and answered last, so a callback that calls present finds the members free.
// Answering any earlier would let the lines below wipe out the new presentation.
void TranscriptChooserPanel::finish(std::optional<TranscriptChooserResult> result) {
    auto pending = std::move(pending_);
    commitOpenEdit_ = nullptr;
    // Once released, the window no longer counts as shown, so a late click or queued call from it
    // is ignored by the ifShown check.
    shell_.release();
    // The window holds its models until it goes: a presentation made while answering keeps its own.
    chooser_.reset();
    processingModel_.reset();
    std::move(pending).answer(std::move(result));
}

}  // namespace quorlane
