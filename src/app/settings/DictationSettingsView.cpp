/*
 * Builds the dictation settings pane, section by section, in one constructor. Simple controls are
 * bound directly to a field of the speech configuration, while larger groups are widgets of their
 * own that this pane only places. Whatever has to follow the configuration registers a refresher,
 * and the refreshers also handle dependencies between settings, such as rows that matter only in
 * Hyper Mode. The helpers at the top turn enum values into menu entries and durations kept in
 * seconds into whole numbers for display.
 */
#include "app/settings/DictationSettingsView.hpp"

#include <QFormLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>

#include <algorithm>
#include <climits>
#include <cmath>

#include "app/settings/ModalitySectionView.hpp"
#include "app/settings/ModifierEditor.hpp"
#include "app/settings/NumericSettingField.hpp"
#include "app/settings/PermissionRow.hpp"
#include "app/settings/SettingControls.hpp"
#include "app/settings/StoredFieldText.hpp"
#include "app/settings/TranscriptTransformsEditor.hpp"
#include "app/settings/dictation/BluetoothAudioDelaySection.hpp"
#include "app/settings/dictation/DictationSettingsSections.hpp"
#include "app/settings/dictation/RewriteGenerationSection.hpp"
#include "app/settings/dictation/RewritePromptsSection.hpp"
#include "app/settings/dictation/SpokenCommandsSection.hpp"
#include "app/settings/dictation/TranscriptProcessingSection.hpp"
#include "app/settings/dictation/VoiceActivitySection.hpp"
#include "dictation/SpeechEngineCapabilities.hpp"

namespace quorlane {

namespace {

using Speech = SpeechToTextConfiguration;

// Pairs each value of the enum with its display name, in the order allCases gives, ready for a
// picker.
template <class E>
std::vector<std::pair<QString, E>> dictationCases() {
    std::vector<std::pair<QString, E>> out;
    for (E value : allCases<E>()) {
        const auto name = displayName(value);
        // The length is passed along, so the name does not have to end in a null character.
        out.emplace_back(QString::fromUtf8(name.data(), static_cast<int>(name.size())), value);
    }
    return out;
}

// Whole seconds (or milliseconds, with `scale` 1000) over a setting kept in seconds.
SettingBinding<int> scaledSeconds(SettingsModel& settings, SettingsModel::Field<double> field, double scale) {
    // With scale 1000, a stored 0.35 shows as 350, and an entered 1500 is stored as 1.5. With
    // scale 1, a stored 2.5 shows as 3. Negative entries are stored as 0. The scale is a double,
    // so the division keeps its fraction.
    auto binding = settings.bind<double>(field);
    return {[binding, scale] { return DictationSettingsView::wholeAtLeastZero(binding.get() * scale); },
            [binding, scale](int value) { binding.set(std::max(0, value) / scale); }};
}

QLabel* dictationCaption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Uses a palette role instead of a fixed colour, so captions follow the light or dark theme.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

}  // namespace

// Adds the widget without a label, across the full width of the form, and registers its refresher
// with those of the other controls.
void DictationSettingsView::embedRow(QFormLayout* section, QWidget* widget, std::function<void()> refresher) {
    section->addRow(widget);
    onRefresh(std::move(refresher));
}

// Turns a duration into a number an integer field can show: 349.6 gives 350, 2.5 gives 3 and -4
// gives 0.
int DictationSettingsView::wholeAtLeastZero(double value) {
    // Infinity becomes the largest int. Negative infinity and NaN both become 0, NaN because its
    // comparison with 0 is false.
    if (!std::isfinite(value)) return value > 0 ? INT_MAX : 0;
    const double rounded = std::round(value);  // halves away from zero
    // The clamp has to come before the cast, since converting a double outside the range of int is
    // undefined behaviour.
    return static_cast<int>(std::clamp(rounded, 0.0, static_cast<double>(INT_MAX)));
}

DictationSettingsView::DictationSettingsView(SettingsModel& settings, const ModelsPaneSource& models, QWidget* parent)
    : SettingsPaneWidget(settings, parent) {
    // Adds one form row and its refresher together. An empty label lets the widget span both
    // columns, and an empty refresher marks fixed content, such as a caption, that has nothing to
    // update.
    auto row = [this](QFormLayout* form, const QString& label, QWidget* widget, std::function<void()> refresher) {
        if (label.isEmpty()) form->addRow(widget);
        else form->addRow(label, widget);
        if (refresher) onRefresh(std::move(refresher));
    };
    // Binds a checkbox to one boolean field and returns it with its refresher, which the caller
    // must still pass to row().
    auto toggle = [this](const QString& text, SettingsModel::Field<bool> field) {
        return SettingControls::toggle(text, settings_.bind<bool>(field), this);
    };

    auto* dictation = addSection(QStringLiteral("Dictation"));
    auto [enable, refreshEnable] =
        toggle(QStringLiteral("Enable dictation"), [](Configuration& c) -> bool& { return c.speechToText.enabled; });
    row(dictation, {}, enable, refreshEnable);
    auto [prewarm, refreshPrewarm] = toggle(QStringLiteral("Prepare installed models when dictation is enabled"),
                                            [](Configuration& c) -> bool& { return c.speechToText.prewarmInstalledModels; });
    row(dictation, {}, prewarm, refreshPrewarm);
    row(dictation, {},
        dictationCaption(QStringLiteral("Prepares the selected installed engine or Hyper roster without opening the "
                                        "microphone or installing missing models. Idle models still unload."),
                         this),
        {});
    auto [hyper, refreshHyper] = toggle(QStringLiteral("Compare speech engines (Hyper Mode)"),
                                        [](Configuration& c) -> bool& { return c.speechToText.hyperMode; });
    row(dictation, {}, hyper, refreshHyper);
    // Plain text with no setting behind it. Only its visibility changes, in the refresher further
    // down.
    auto* composer = new QLabel(QStringLiteral("Automatic with 3+ credible results"), this);
    composer->setForegroundRole(QPalette::PlaceholderText);
    dictation->addRow(QStringLiteral("Consensus composer"), composer);
    auto* composerNote = dictationCaption(
        QStringLiteral("When at least three credible engines disagree, Quorlane can offer a clearly labeled consensus "
                       "transcript built only from majority-supported words. Every engine result remains available."),
        this);
    dictation->addRow(composerNote);
    auto [live, refreshLive] = toggle(QStringLiteral("Show live partial transcript"),
                                      [](Configuration& c) -> bool& { return c.speechToText.livePartialTranscription; });
    row(dictation, {}, live, refreshLive);
    auto* liveNote = dictationCaption(QStringLiteral("Live preview requires a compatible streaming engine in the "
                                                     "selected or Hyper roster. Final transcription always uses the "
                                                     "complete recording."),
                                      this);
    dictation->addRow(liveNote);
    // The choices come from the enum itself, so a value added to allCases shows up here without a
    // change to this pane.
    auto [inject, refreshInject] = SettingControls::picker<InjectStrategy>(
        dictationCases<InjectStrategy>(),
        settings_.bind<InjectStrategy>([](Configuration& c) -> InjectStrategy& { return c.speechToText.injectStrategy; }),
        this);
    row(dictation, QStringLiteral("Insert text via"), inject, refreshInject);
    // Scale 1 keeps the unit in seconds, so the field only rounds to whole ones.
    auto* recover = new NumericSettingField(
        QStringLiteral("Recover transcript"),
        scaledSeconds(settings_, [](Configuration& c) -> double& { return c.speechToText.transcriptRecoveryWindow; }, 1),
        QStringLiteral("seconds"), this);
    row(dictation, QStringLiteral("Recover transcript"), recover, [recover] { recover->refresh(); });
    auto* reprocess = new NumericSettingField(
        QStringLiteral("Reprocess audio"),
        scaledSeconds(settings_, [](Configuration& c) -> double& { return c.speechToText.audioRecoveryWindow; }, 1),
        QStringLiteral("seconds"), this);
    row(dictation, QStringLiteral("Reprocess audio"), reprocess, [reprocess] { reprocess->refresh(); });
    // The editor asks for one binding per modifier kind, and each of them edits the same dictation
    // hotkey.
    auto* hotkey = new ModifierEditor(
        [this](Modifier kind) {
            return settings_.hotkeyModifierSide([](Configuration& c) -> HotKey& { return c.speechToText.hotkey; }, kind);
        },
        this);
    row(dictation, QStringLiteral("Hotkey modifiers"), hotkey, [hotkey] { hotkey->refresh(); });
    auto [activation, refreshActivation] = SettingControls::picker<ActivationMode>(
        dictationCases<ActivationMode>(),
        settings_.bind<ActivationMode>([](Configuration& c) -> ActivationMode& { return c.speechToText.activationMode; }),
        this);
    row(dictation, QStringLiteral("Activation"), activation, refreshActivation);
    // Kept in seconds but edited in milliseconds, hence the scale of 1000: a stored 0.2 reads as
    // 200.
    auto* delay = new NumericSettingField(
        QStringLiteral("Hotkey start delay"),
        scaledSeconds(settings_, [](Configuration& c) -> double& { return c.speechToText.hotkeyStartDelay; }, 1000),
        QStringLiteral("ms"), this);
    delay->setObjectName(QStringLiteral("hotkeyStartDelay"));
    row(dictation, QStringLiteral("Hotkey start delay"), delay, [delay] { delay->refresh(); });
    auto* language = new QLineEdit(this);
    language->setObjectName(QStringLiteral("language"));
    language->setPlaceholderText(QStringLiteral("auto"));
    language->setFixedWidth(120);
    language->setAccessibleName(QStringLiteral("Language"));
    // Committed on Return or focus-out; empty stores no language, anything else as typed.
    connect(language, &QLineEdit::editingFinished, this, [this, language] {
        const std::string typed = language->text().toStdString();
        // An unset language and an empty field count as equal, so leaving an untouched field sends
        // no change.
        if (typed == settings_.config().speechToText.language.value_or("")) return;
        settings_.send([typed](Configuration& c) {
            // Typing "de" stores "de", while clearing the field stores no value at all instead of
            // an empty string.
            c.speechToText.language = typed.empty() ? std::nullopt : std::optional(typed);
        });
    });
    dictation->addRow(QStringLiteral("Language"), language);
    // Starts empty, because its text depends on the selected engine and is set by the refresher
    // below.
    auto* languageNote = dictationCaption({}, this);
    dictation->addRow(languageNote);

    // Gathers the rows that depend on the engine or on Hyper Mode, so that they are all judged
    // from the same configuration. It must come after the widgets it captures have been created.
    onRefresh([this, dictation, composer, composerNote, live, liveNote, language, languageNote] {
        const auto& speech = settings_.config().speechToText;
        const auto capabilities = SpeechEngineCapabilities::forBackend(speech.backend);
        // Hides the whole row; hiding only the widget would not take care of the label beside it.
        dictation->setRowVisible(composer, speech.hyperMode);
        dictation->setRowVisible(composerNote, speech.hyperMode);
        // In Hyper Mode the toggle stays usable even if the selected engine has no live preview,
        // since another engine in the roster may have one. The note looks at the selected engine
        // alone, so in that case toggle and note are both available.
        live->setEnabled(speech.hyperMode || capabilities.livePreview);
        dictation->setRowVisible(liveNote, !capabilities.livePreview);
        // Disabled but not cleared, so a stored language survives a switch to an engine that
        // cannot use it.
        language->setEnabled(capabilities.canSelectLanguage());
        StoredFieldText::show(language, QString::fromStdString(speech.language.value_or("")));
        languageNote->setText(QString::fromStdString(capabilities.languageDescription));
    });

    auto* vocabulary = addSection(QStringLiteral("Vocabulary and formatting"));
    vocabulary->addRow(new TranscriptTransformsEditor(
        settings_.bind<TranscriptTransformConfiguration>(
            [](Configuration& c) -> TranscriptTransformConfiguration& { return c.speechToText.transforms; }),
        this));

    layout()->addWidget(makeModalitySection(models, ModelModality::speechToText, QStringLiteral("Engine & model"), this));

    // From here on, most sections are widgets that bring their own controls and work on the same
    // settings model.
    embed(addSection(QStringLiteral("Transcript processing"),
                     QStringLiteral("Runs once on the final chosen transcript, after spoken-command detection and "
                                    "before insertion. It can fix punctuation, coherence, formatting, and accidental "
                                    "semantic repetition. Any error, timeout, unavailable model, or empty response "
                                    "preserves the original transcript. Off by default.")),
          new TranscriptProcessingSection(settings_, this));
    // Kept in a variable because the refresher below enables and disables it along with the
    // prompts and generation sections.
    auto* processingModels = makeModalitySection(models, ModelModality::transcriptProcessing,
                                                 QStringLiteral("Processing backend & model"), this);
    layout()->addWidget(processingModels);
    auto* prompts = addSection(QStringLiteral("Rewrite prompts"));
    embed(prompts, new RewritePromptsSection(settings_, this));
    auto* generation = addSection(QStringLiteral("Generation"),
                                  QStringLiteral("Deterministic defaults minimize creative changes. Repetition penalty "
                                                 "is used by embedded MLX models; OpenAI-compatible endpoints receive "
                                                 "temperature and Top P."));
    embed(generation, new RewriteGenerationSection(settings_, this));
    // Switching the rewrite off keeps its settings visible but out of reach.
    onRefresh([this, processingModels, prompts, generation] {
        const bool rewriting = settings_.config().speechToText.transcriptProcessing.enabled;
        // addSection returns a form layout, which cannot be disabled as a widget, so the widget
        // that holds it is used instead. Disabling that reaches everything inside it. The
        // transcript processing section is not in this list and stays usable.
        for (QWidget* part : {processingModels, prompts->parentWidget(), generation->parentWidget()})
            part->setEnabled(rewriting);
    });

    embed(addSection(QStringLiteral("Bluetooth audio delay"),
                     QStringLiteral("The extra delay protects Bluetooth playback only when opening the selected "
                                    "Bluetooth mic would interrupt active Bluetooth output. Process stream is the "
                                    "legacy low-latency signal; metered audio is stricter but depends on the optional "
                                    "live meter.")),
          new BluetoothAudioDelaySection(settings_, this));

    // Sits directly in the pane's layout and not in a form, so plain setVisible is enough to hide
    // it.
    auto* hyperNote = new QLabel(QStringLiteral("Hyper Mode compares ALL downloaded engines. Download more above to add "
                                                "them to the race; the selected engine is only the fallback when Hyper "
                                                "Mode is off."),
                                 this);
    hyperNote->setObjectName(QStringLiteral("hyperModeNote"));
    hyperNote->setWordWrap(true);
    hyperNote->setForegroundRole(QPalette::PlaceholderText);
    layout()->addWidget(hyperNote);
    onRefresh([this, hyperNote] { hyperNote->setVisible(settings_.config().speechToText.hyperMode); });

    embed(addSection(QStringLiteral("Spoken commands"),
                     QStringLiteral("Spoken commands are caught before dictation text is inserted. Keep activation "
                                    "phrases on for the safest setup: say a command word first, then the action words "
                                    "and the target.")),
          new SpokenCommandsSection(settings_, this));
    embed(addSection(QStringLiteral("Voice activity detection"),
                     QStringLiteral("Used by spoken window search AND by \u201CTap to start\u201D dictation: recording "
                                    "auto-stops once you finish speaking. Queries and dictation have separate safety "
                                    "maximums so a normal dictation is never cut at the short query limit. The "
                                    "detector measures your room\u2019s background noise and triggers relative to it, "
                                    "so it adapts to quiet rooms and noisy ones alike. Lower \u201CSpeech "
                                    "sensitivity\u201D if quiet speech isn\u2019t detected; raise it if background "
                                    "noise keeps it recording. Hold-to-talk ignores this.")),
          new VoiceActivitySection(settings_, this));

    auto* permissions = addSection(QStringLiteral("Permissions"));
    // One row per permission. The refresher captures just the row pointer, which stays valid
    // because the pane is the row's parent.
    for (const auto& [title, permission] : {std::pair{QStringLiteral("Microphone"), Permission::microphone},
                                            std::pair{QStringLiteral("Accessibility (hotkey)"), Permission::accessibility}}) {
        auto* permissionRow = new PermissionRow(title, permission, settings_, this);
        row(permissions, {}, permissionRow, [permissionRow] { permissionRow->refresh(); });
    }
    // Receives the form of the first section as well as the settings, and has to run before the
    // pane is finished.
    addDictationSettingsSections(settings_, dictation);
    finish();
    // Runs last, when the refreshers above are registered, so that dependent rows start out
    // matching the stored configuration.
    refresh();
}

}  // namespace quorlane
