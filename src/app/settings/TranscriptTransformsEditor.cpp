/*
 * Edits a vocabulary of transcript rules in draft_, a working copy, and shows the effect of each
 * change on a sample text. Controls write to draft_ and then call updatePreview, which runs the
 * sample through a pipeline built from draft_. Loading, importing, adding and removing go the
 * other way: they change draft_ first and then call showDraftControls, which sets the fixed
 * controls and builds the rule rows anew. Nothing reaches the bound setting until applyVocabulary
 * runs, while export writes draft_ as it stands, applied or not.
 */
#include "app/settings/TranscriptTransformsEditor.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

#include "app/core/ModalDialog.hpp"
#include "app/settings/VocabularyFile.hpp"
#include "transcript/TranscriptTransformPipeline.hpp"

namespace quorlane {

namespace {

using Config = TranscriptTransformConfiguration;

QLabel* transformsCaption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Qt's own file dialog, not the desktop's: its window is ours, so it can be watched like every other dialog.
std::optional<std::filesystem::path> chooseVocabularyFile(QWidget* parent, QFileDialog::AcceptMode mode,
                                                          const QString& title, const QString& start) {
    // The dialog lives on the stack, so it is gone on return and only the chosen path survives. A
    // dismissed dialog and an accepted one without a selection both give nullopt, which callers
    // treat as nothing to do.
    QFileDialog dialog(parent, title);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(mode);
    // Opening demands a file that exists; saving must also accept a name that does not exist yet.
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("JSON (*.json)"));
    if (mode == QFileDialog::AcceptSave) {
        // A name typed without an extension gets one, so "words" is saved as "words.json".
        dialog.setDefaultSuffix(QStringLiteral("json"));
        // For saving, start is a full path with a suggested file name; for opening it is a folder.
        // That is why the two branches hand it to different calls.
        dialog.selectFile(start);
    } else {
        dialog.setDirectory(start);
    }
    if (ModalDialog::exec(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

}  // namespace

TranscriptTransformsEditor::TranscriptTransformsEditor(SettingBinding<Config> configuration, QWidget* parent)
    : QWidget(parent), configuration_(std::move(configuration)) {
    setObjectName(QStringLiteral("transcriptTransformsEditor"));
    // Both choosers are public and can be replaced after construction, for instance to supply a
    // path without showing a dialog. An empty function counts as a dismissed dialog in
    // importVocabulary and exportVocabulary.
    chooseImportFile = [this]() -> std::optional<std::filesystem::path> {
        return chooseVocabularyFile(this, QFileDialog::AcceptOpen, QStringLiteral("Import vocabulary"), QDir::homePath());
    };
    chooseExportFile = [this]() -> std::optional<std::filesystem::path> {
        // In the home folder, not wherever the program happened to be started.
        return chooseVocabularyFile(this, QFileDialog::AcceptSave, QStringLiteral("Export vocabulary"),
                                    QDir::home().filePath(QStringLiteral("quorlane-vocabulary.json")));
    };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    punctuation_ = new QCheckBox(QStringLiteral("Interpret spoken punctuation"), this);
    column->addWidget(punctuation_);
    column->addWidget(transformsCaption(QStringLiteral("Say \u2018literal comma\u2019 to keep the word. Quoted text and "
                                                       "code stay literal. These rules never submit a form or press Return."),
                                        this));
    auto* styleRow = new QHBoxLayout;
    auto* styleLabel = new QLabel(QStringLiteral("Text style"), this);
    styleRow->addWidget(styleLabel);
    style_ = new QComboBox(this);
    styleLabel->setBuddy(style_);
    for (Config::Style style : allCases<Config::Style>()) {
        // The enumerator's own name becomes the visible entry with its first letter raised, so a
        // new Style case shows up here without further work. The enum value is stored as item
        // data, and both the handler below and showDraftControls go by that data, not by the
        // position in the list.
        QString name = QString::fromUtf8(enumName(style).data());
        name[0] = name[0].toUpper();
        style_->addItem(name, static_cast<int>(style));
    }
    styleRow->addWidget(style_, 1);
    column->addLayout(styleRow);
    // Starts empty and holds the two rule list boxes. Keeping them in a layout of their own lets
    // rebuildRules replace them without disturbing the controls above and below.
    lists_ = new QVBoxLayout;
    column->addLayout(lists_);
    column->addWidget(transformsCaption(
        QStringLiteral("Longest trigger wins. Replacements win ties. Expanded text is never expanded again."), this));
    previewInput_ = new QPlainTextEdit(QString::fromUtf8(defaultPreview), this);
    previewInput_->setPlaceholderText(QStringLiteral("Preview transcript"));
    previewInput_->setAccessibleName(QStringLiteral("Vocabulary preview input"));
    previewInput_->setMaximumHeight(60);
    column->addWidget(previewInput_);
    previewOutput_ = new QLabel(this);
    previewOutput_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Transformed text may contain angle brackets; as plain text they are shown literally and not
    // read as markup.
    previewOutput_->setTextFormat(Qt::PlainText);
    previewOutput_->setWordWrap(true);
    previewOutput_->setAccessibleName(QStringLiteral("Vocabulary preview output"));
    column->addWidget(previewOutput_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // Each pair joins a button title to the member function it runs, in left to right order. The
    // stretches before and after the loop keep the group centred.
    for (const auto& [title, action] :
         {std::pair{QStringLiteral("Apply vocabulary"), &TranscriptTransformsEditor::applyVocabulary},
          std::pair{QStringLiteral("Import vocabulary…"), &TranscriptTransformsEditor::importVocabulary},
          std::pair{QStringLiteral("Export vocabulary…"), &TranscriptTransformsEditor::exportVocabulary}}) {
        auto* button = new QPushButton(title, this);
        connect(button, &QPushButton::clicked, this, action);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    message_ = transformsCaption({}, this);
    column->addWidget(message_);

    connect(punctuation_, &QCheckBox::toggled, this, [this](bool on) {
        draft_.spokenPunctuation = on;
        updatePreview();
    });
    // activated reports only choices made by the person, so the setCurrentIndex call in
    // showDraftControls does not come back through here.
    connect(style_, &QComboBox::activated, this, [this](int index) {
        draft_.style = static_cast<Config::Style>(style_->itemData(index).toInt());
        updatePreview();
    });
    connect(previewInput_, &QPlainTextEdit::textChanged, this, [this] { updatePreview(); });
    // Must stay last: it fills the check box, combo box, rule lists and preview, so all of those
    // widgets have to exist already.
    showConfiguration();
}

QString TranscriptTransformsEditor::message() const { return message_->text(); }
QString TranscriptTransformsEditor::previewOutput() const { return previewOutput_->text(); }

// Overwrites draft_ with the bound value, so edits that were not applied are lost.
void TranscriptTransformsEditor::showConfiguration() {
    draft_ = configuration_.get();
    showDraftControls();
}

void TranscriptTransformsEditor::showDraftControls() {
    {
        // toggled also fires for changes made in code. Without the blocker, setChecked would run
        // the handler and refresh the preview while the other controls still show the old draft.
        const QSignalBlocker quietPunctuation(punctuation_);
        punctuation_->setChecked(draft_.spokenPunctuation);
        const QSignalBlocker quietStyle(style_);
        style_->setCurrentIndex(style_->findData(static_cast<int>(draft_.style)));
    }
    rebuildRules();
    updatePreview();
}

void TranscriptTransformsEditor::updatePreview() {
    // The pipeline is built anew on each call because draft_ may have changed since the last one.
    // The draft is used as typed, before validated() has been applied to it.
    previewOutput_->setText(
        QString::fromStdString(TranscriptTransformPipeline(draft_).apply(previewInput_->toPlainText().toStdString())));
}

void TranscriptTransformsEditor::rebuildRules() {
    // takeAt hands over the layout item but not the widget in it, so both are deleted here.
    // Deleting a box also deletes its child line edits, text fields and buttons, and with them
    // their connections.
    while (auto* item = lists_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    lists_->addWidget(ruleList(QStringLiteral("Replacements"), QStringLiteral("replacement"), &Config::replacements));
    lists_->addWidget(ruleList(QStringLiteral("Snippets"), QStringLiteral("snippet"), &Config::snippets));
}

// Builds one list for either rule kind. The pointer to member selects draft_.replacements or
// draft_.snippets, and the handlers capture it so that they reach the current vector whenever they
// run.
QWidget* TranscriptTransformsEditor::ruleList(const QString& title, const QString& singular,
                                              std::vector<Config::Rule> Config::*rules) {
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 6, 0, 6);
    auto* heading = new QLabel(title, box);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    column->addWidget(heading);
    for (const auto& rule : draft_.*rules) {
        // The handlers keep the id, not a reference or an index: adding a rule can reallocate the
        // vector and removing one shifts those behind it. With rules A, B and C, removing A moves
        // B from index 1 to 0, but its id still finds it.
        const UUID id = rule.id;
        auto* row = new QHBoxLayout;
        auto* trigger = new QLineEdit(QString::fromStdString(rule.trigger), box);
        trigger->setPlaceholderText(QStringLiteral("Spoken trigger"));
        trigger->setAccessibleName(title + QStringLiteral(" trigger"));
        row->addWidget(trigger, 1);
        auto* remove = new QPushButton(box);
        remove->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
        remove->setAccessibleName(QStringLiteral("Remove rule"));
        remove->setToolTip(QStringLiteral("Remove this ") + singular + QStringLiteral(" rule"));
        row->addWidget(remove);
        column->addLayout(row);
        auto* replacement = new QPlainTextEdit(QString::fromStdString(rule.replacement), box);
        replacement->setPlaceholderText(QStringLiteral("Expanded text"));
        replacement->setAccessibleName(title + QStringLiteral(" replacement"));
        replacement->setMaximumHeight(110);
        replacement->setMinimumHeight(44);
        column->addWidget(replacement);

        // The working copy follows every keystroke; the rows are not rebuilt, so typing keeps its place.
        auto find = [this, rules, id]() -> Config::Rule* {
            for (auto& r : draft_.*rules)
                if (r.id == id) return &r;
            // Happens when a row outlives its rule, between the removal and the queued rebuild;
            // the edit is then dropped.
            return nullptr;
        };
        connect(trigger, &QLineEdit::textEdited, this, [this, find](const QString& text) {
            if (auto* r = find()) r->trigger = text.toStdString();
            updatePreview();
        });
        connect(replacement, &QPlainTextEdit::textChanged, this, [this, find, replacement] {
            if (auto* r = find()) r->replacement = replacement->toPlainText().toStdString();
            updatePreview();
        });
        connect(remove, &QPushButton::clicked, this, [this, rules, id] {
            // The rule leaves the draft at once, while its row stays on screen until the queued
            // rebuild.
            std::erase_if(draft_.*rules, [&](const Config::Rule& r) { return r.id == id; });
            // Rebuilt after this click has finished: the button is one of the rows.
            QMetaObject::invokeMethod(this, [this] { showDraftControls(); }, Qt::QueuedConnection);
        });
    }
    auto* add = new QPushButton(QStringLiteral("Add ") + singular + QStringLiteral(" rule"), box);
    // Checked when the list is built; the rebuild after each addition or removal brings it up to
    // date.
    add->setEnabled((draft_.*rules).size() < Config::maximumRulesPerList);
    connect(add, &QPushButton::clicked, this, [this, rules] {
        (draft_.*rules).push_back(Config::Rule{.id = UUID::random(), .trigger = {}, .replacement = {}});
        // Queued for the same reason as removal: rebuilding deletes this button, which is still
        // delivering its click.
        QMetaObject::invokeMethod(this, [this] { showDraftControls(); }, Qt::QueuedConnection);
    });
    column->addWidget(add, 0, Qt::AlignLeft);
    return box;
}

void TranscriptTransformsEditor::applyVocabulary() {
    if (configuration_.set) configuration_.set(draft_.validated());
    // Reads the setting back, so the editor shows the validated rules and not the text as it was
    // typed.
    showConfiguration();
    message_->setText(QStringLiteral("Vocabulary applied."));
}

void TranscriptTransformsEditor::importVocabulary() {
    const auto file = chooseImportFile ? chooseImportFile() : std::nullopt;
    if (!file) return;  // the panel was dismissed
    auto imported = VocabularyFile::read(*file);
    if (!imported) {
        message_->setText(QString::fromStdString(imported.error()));
        return;
    }
    // Reached only after a successful read, so a refused file leaves the draft as it was. The rows
    // still carry the ids of the old rules, hence the full rebuild that follows.
    draft_ = std::move(*imported);
    showDraftControls();
    message_->setText(QStringLiteral("Vocabulary imported into the editor. Review the preview, then Apply vocabulary."));
}

void TranscriptTransformsEditor::exportVocabulary() {
    const auto file = chooseExportFile ? chooseExportFile() : std::nullopt;
    if (!file) return;
    if (auto written = VocabularyFile::write(*file, draft_); !written)
        message_->setText(QString::fromStdString(written.error()));
}

}  // namespace quorlane
