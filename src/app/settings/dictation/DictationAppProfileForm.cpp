/*
 * Builds the form for one application profile and turns edits into mutations of the stored
 * configuration. Controls read through bindings that look the profile up by id and fall back to
 * drawn_, the last profile handed to redraw. Each control registers a refresh function in texts_
 * or pickers_, except the vocabulary checkbox, which redraw sets itself. After a user's change a
 * control is read again, so it shows what was stored and not merely what was clicked. Signals are
 * blocked during such updates, because otherwise a refresh could count as an edit.
 */
#include "app/settings/dictation/DictationAppProfileForm.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/settings/TranscriptTransformsEditor.hpp"
#include "base/Text.hpp"
#include "models/TextModelCatalog.hpp"
#include "rewrite/TranscriptRewritePresetLibrary.hpp"

namespace quorlane {

namespace {

using ProcessingBackend = TranscriptProcessingConfiguration::Backend;

// The pause after the last keystroke before a text field commits by itself.
constexpr int profileFieldIdleMs = 600;

QString profileText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// An absent value means inherit, which keeps it distinct from a stored false: "Off" overrides the
// global setting, "Inherit global setting" does not.
std::vector<std::pair<QString, std::optional<bool>>> onOffInherit() {
    return {{QStringLiteral("Inherit global setting"), std::nullopt},
            {QStringLiteral("On"), true},
            {QStringLiteral("Off"), false}};
}

// Puts the inherit entry first, followed by the cases in the order of allCases.
template <class E>
std::vector<std::pair<QString, std::optional<E>>> inheritOrCases() {
    std::vector<std::pair<QString, std::optional<E>>> out{{QStringLiteral("Inherit global setting"), std::nullopt}};
    for (E value : allCases<E>()) out.emplace_back(profileText(displayName(value)), value);
    return out;
}

QGroupBox* profileSection(const QString& title, QWidget* parent, QVBoxLayout* column) {
    auto* box = new QGroupBox(title, parent);
    column->addWidget(box);
    return box;
}

}  // namespace

// The form keeps a reference to settings, which must therefore outlive it. The controls are built
// empty and wired first; redraw at the end gives them their values.
DictationAppProfileForm::DictationAppProfileForm(SettingsModel& settings, DictationAppProfile drawn, QWidget* parent)
    : QWidget(parent), settings_(settings), drawn_(std::move(drawn)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    // ---- Application ----
    auto* application = new QFormLayout(profileSection(QStringLiteral("Application"), this, column));
    // A blank name is held back: validation drops profiles without a name, overrides and all.
    name_ = addTextField(application, QStringLiteral("Profile name"), QStringLiteral("Profile name"), 360,
                         binding<std::string>([](DictationAppProfile& p) -> std::string& { return p.name; },
                                              [this] { return drawn_.name; }),
                         true);
    enabled_ = new QCheckBox(QStringLiteral("Profile enabled"), this);
    auto enabled = binding<bool>([](DictationAppProfile& p) -> bool& { return p.enabled; },
                                 [this] { return drawn_.enabled; });
    // Reading the value back returns the box to the stored state if the change did not take
    // effect. The blocker keeps that correction from firing toggled again and sending a second
    // change.
    connect(enabled_, &QCheckBox::toggled, this, [this, enabled](bool on) {
        enabled.set(on);
        const QSignalBlocker quiet(enabled_);
        enabled_->setChecked(enabled.get());
    });
    application->addRow(enabled_);
    // The checkbox shares the list of text fields so that redraw refreshes it too. Its field
    // pointer is null, so code that walks texts_ must not follow that pointer unchecked.
    texts_.push_back({nullptr, [this, enabled] {
                          const QSignalBlocker quiet(enabled_);
                          enabled_->setChecked(enabled.get());
                      }});
    // Blank text is not held back here: clearing the field is how the user removes this match.
    bundle_ = addTextField(
        application, QStringLiteral("Application id"), QStringLiteral("e.g. org.gnome.TextEditor"), 360,
        optionalText([](DictationAppProfile& p) -> std::optional<std::string>& { return p.match.bundleIdentifier; },
                     [this] { return drawn_.match.bundleIdentifier.value_or(""); }),
        false);
    application_ = addTextField(
        application, QStringLiteral("Application name fallback"), QStringLiteral("Optional visible app name"), 360,
        optionalText([](DictationAppProfile& p) -> std::optional<std::string>& { return p.match.applicationName; },
                     [this] { return drawn_.match.applicationName.value_or(""); }),
        false);
    warning_ = new QLabel(this);
    const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize);
    warning_->setText(QStringLiteral("<span style=\"color:#d97706\">&#9888; Add an application id or application "
                                     "name so this profile can match.</span>"));
    warning_->setTextFormat(Qt::RichText);
    warning_->setMinimumHeight(iconSize);
    warning_->setWordWrap(true);
    application->addRow(warning_);

    // ---- Dictation overrides ----
    auto* dictation = new QFormLayout(profileSection(QStringLiteral("Dictation overrides"), this, column));
    // The type argument is written out because the compiler cannot deduce it from the option
    // function or from the lambda.
    addPicker<SpeechToTextBackend>(dictation, QStringLiteral("Speech engine"), inheritOrCases<SpeechToTextBackend>,
                                   [](DictationAppProfile& p) -> std::optional<SpeechToTextBackend>& {
                                       return p.overrides.backend;
                                   });
    addPicker<bool>(dictation, QStringLiteral("Compare engines"), onOffInherit,
                    [](DictationAppProfile& p) -> std::optional<bool>& { return p.overrides.hyperMode; });
    addPicker<InjectStrategy>(dictation, QStringLiteral("Insert text"), inheritOrCases<InjectStrategy>,
                              [](DictationAppProfile& p) -> std::optional<InjectStrategy>& {
                                  return p.overrides.injectStrategy;
                              });
    language_ = addTextField(
        dictation, QStringLiteral("Language"), QStringLiteral("Inherit (for example en-US)"), 260,
        optionalText([](DictationAppProfile& p) -> std::optional<std::string>& { return p.overrides.language; },
                     [this] { return drawn_.overrides.language.value_or(""); }),
        false);
    addPicker<bool>(dictation, QStringLiteral("Live partials"), onOffInherit,
                    [](DictationAppProfile& p) -> std::optional<bool>& { return p.overrides.livePartialTranscription; });

    // ---- Rewrite overrides ----
    rewrite_ = new QFormLayout(profileSection(QStringLiteral("Rewrite overrides"), this, column));
    ownTransforms_ = new QCheckBox(QStringLiteral("Use app-specific vocabulary and formatting"), this);
    connect(ownTransforms_, &QCheckBox::toggled, this, [this](bool on) {
        // On starts from the global rules as they are now; off forgets the profile's own.
        if (settings_.onUpdate) {
            // Copied so that the mutation does not refer to the form.
            const UUID id = drawn_.id;
            settings_.send([id, on](Configuration& c) {
                for (auto& profile : c.speechToText.appProfiles)
                    if (profile.id == id) {
                        // The rules are copied from c, the configuration being changed, so they
                        // match the global ones at the moment the mutation runs.
                        profile.overrides.transforms =
                            on ? std::optional(c.speechToText.transforms) : std::nullopt;
                        return;
                    }
            });
        }
        // The box follows drawn_, not the click, so it shows the new state once redraw has brought
        // in the changed profile.
        const QSignalBlocker quiet(ownTransforms_);
        ownTransforms_->setChecked(drawn_.overrides.transforms.has_value());
    });
    rewrite_->addRow(ownTransforms_);
    addPicker<bool>(rewrite_, QStringLiteral("Rewrite"), onOffInherit,
                    [](DictationAppProfile& p) -> std::optional<bool>& { return p.overrides.rewriteEnabled; });
    // The options are a function and not a fixed list, so presets that are added or renamed show
    // up at the next refresh.
    addPicker<std::string>(
        rewrite_, QStringLiteral("Rewrite preset"),
        [this] {
            std::vector<std::pair<QString, std::optional<std::string>>> out{
                {QStringLiteral("Inherit global prompts"), std::nullopt}};
            for (const auto& preset : TranscriptRewritePresetLibrary::all(
                     settings_.config().speechToText.transcriptProcessing.userPromptPresets))
                out.emplace_back(QString::fromStdString(preset.name), preset.id);
            return out;
        },
        [](DictationAppProfile& p) -> std::optional<std::string>& { return p.overrides.rewritePresetID; });
    // These entries are listed by hand, not taken from allCases. A backend without an entry here
    // can still be stored, but the picker then shows no choice.
    addPicker<ProcessingBackend>(
        rewrite_, QStringLiteral("Rewrite backend"),
        [] {
            return std::vector<std::pair<QString, std::optional<ProcessingBackend>>>{
                {QStringLiteral("Inherit global setting"), std::nullopt},
                {QStringLiteral("On-device"), ProcessingBackend::mlx},
                {QStringLiteral("Local API"), ProcessingBackend::localAPI},
                {QStringLiteral("Remote API"), ProcessingBackend::remoteAPI}};
        },
        [](DictationAppProfile& p) -> std::optional<ProcessingBackend>& { return p.overrides.rewriteBackend; });
    // Shows the model's display name but stores its repoID. redraw finds this picker by its label,
    // so the two strings must stay equal.
    addPicker<std::string>(
        rewrite_, QStringLiteral("On-device model"),
        [this] {
            std::vector<std::pair<QString, std::optional<std::string>>> out{
                {QStringLiteral("Inherit global model"), std::nullopt}};
            for (const auto& model :
                 TextModelCatalog::all(settings_.config().speechToText.transcriptProcessing.customModels))
                out.emplace_back(QString::fromStdString(model.displayName), model.repoID);
            return out;
        },
        [](DictationAppProfile& p) -> std::optional<std::string>& { return p.overrides.rewriteModelID; });
    column->addStretch(1);
    // The pickers have no entries until this call, since addPicker only registers their refresh
    // functions.
    redraw(drawn_);
}

// Compares the exact label and returns the first match, so labels have to stay unique within the
// form.
QComboBox* DictationAppProfileForm::picker(const QString& label) const {
    for (const auto& entry : pickers_)
        if (entry.label == label) return entry.combo;
    return nullptr;
}

// The result points into the configuration's own list, so use it at once and do not keep it across
// a change. It is null when the profile has been removed.
const DictationAppProfile* DictationAppProfileForm::stored() const {
    const auto& profiles = settings_.config().speechToText.appProfiles;
    const auto found = std::ranges::find(profiles, drawn_.id, &DictationAppProfile::id);
    return found == profiles.end() ? nullptr : &*found;
}

// Wraps a change to one profile as a change to the whole configuration. If no profile has the id
// any more, the mutation does nothing.
void DictationAppProfileForm::send(std::function<void(DictationAppProfile&)> change) {
    const UUID id = drawn_.id;
    settings_.send([id, change = std::move(change)](Configuration& c) {
        // Found again by id: a profile removed meanwhile stays removed.
        for (auto& profile : c.speechToText.appProfiles)
            if (profile.id == id) {
                change(profile);
                return;
            }
    });
}

SettingBinding<std::string> DictationAppProfileForm::optionalText(ProfileField<std::optional<std::string>> field,
                                                                  std::function<std::string()> fallback) {
    // An absent field and a missing profile both come out as an empty optional here, so the
    // caller's fallback covers both cases.
    auto inner = binding<std::optional<std::string>>(field, [] { return std::optional<std::string>(); });
    return {[inner, fallback = std::move(fallback)] { return inner.get().value_or(fallback()); },
            [inner](std::string text) {
                // Only wholly blank text becomes absent; other text is stored as typed, with any
                // spaces around it. The blank test runs before the move, so it still sees the
                // text.
                inner.set(Text::isBlank(text) ? std::nullopt : std::optional(std::move(text)));
            }};
}

template <class T>
void DictationAppProfileForm::addPicker(QFormLayout* section, const QString& label,
                                        std::function<std::vector<std::pair<QString, std::optional<T>>>()> options,
                                        ProfileField<std::optional<T>> field) {
    auto* combo = new QComboBox(this);
    combo->setAccessibleName(label);
    // The field accessor needs a mutable profile, so the fallback reads from a copy of drawn_.
    auto bound = binding<std::optional<T>>(field, [this, field] {
        DictationAppProfile copy = drawn_;
        return field(copy);
    });
    // Shared by the refresh function and the selection handler, so that an index always refers to
    // the entries the combo box is showing.
    auto current = std::make_shared<std::vector<std::pair<QString, std::optional<T>>>>();
    auto refresh = [combo, options, bound, current] {
        const QSignalBlocker quiet(combo);
        auto fresh = options();
        bool same = fresh.size() == current->size();
        // A difference in size has already cleared same, so the loop never indexes past the end of
        // current.
        for (std::size_t i = 0; same && i < fresh.size(); ++i) same = fresh[i] == (*current)[i];
        // The entries are replaced only when they differ, so an ordinary refresh just moves the
        // selection.
        if (!same) {
            *current = std::move(fresh);
            combo->clear();
            for (const auto& option : *current) combo->addItem(option.first);
        }
        // Looks for the first entry with the stored value. For an on/off picker, a stored false
        // gives index 2 and an absent value gives index 0.
        const auto value = bound.get();
        int index = -1;  // a stored value no option offers shows no choice
        for (std::size_t i = 0; i < current->size() && index < 0; ++i)
            if ((*current)[i].second == value) index = static_cast<int>(i);
        combo->setCurrentIndex(index);
    };
    // activated fires for the user's choices and not for setCurrentIndex, so a refresh cannot send
    // a change. The refresh afterwards shows what was really stored.
    connect(combo, &QComboBox::activated, this, [bound, current, refresh](int index) {
        if (index >= 0 && static_cast<std::size_t>(index) < current->size())
            bound.set((*current)[static_cast<std::size_t>(index)].second);
        refresh();
    });
    section->addRow(label, combo);
    pickers_.push_back({label, combo, refresh});
}

// The line edit's modified flag marks text that is typed but not committed. Both commit and
// refresh depend on it: the first acts only while it is set, the second only while it is clear.
QLineEdit* DictationAppProfileForm::addTextField(QFormLayout* section, const QString& label, const QString& placeholder,
                                                 int width, SettingBinding<std::string> bound, bool holdBlank) {
    auto* field = new QLineEdit(this);
    field->setPlaceholderText(placeholder);
    field->setMaximumWidth(width);
    field->setAccessibleName(label);
    // The timer belongs to the field and is deleted with it, so it cannot fire for a field that is
    // gone.
    auto* idle = new QTimer(field);
    idle->setSingleShot(true);
    idle->setInterval(profileFieldIdleMs);
    auto commit = [field, bound, holdBlank] {
        // Leaving the field and the idle timer can both ask for a commit; whichever comes second
        // finds the flag cleared and sends nothing.
        if (!field->isModified()) return;
        std::string text = field->text().toStdString();
        if (holdBlank && Text::isBlank(text)) return;  // stays modified, so a redraw leaves it alone
        // Cleared before the set: if that leads to a redraw before it returns, the field must
        // already count as committed, or refresh would skip it.
        field->setModified(false);
        bound.set(std::move(text));
    };
    auto refresh = [field, bound] {
        if (field->isModified()) return;  // the user's text wins until it is committed
        const QString stored = QString::fromStdString(bound.get());
        if (field->text() == stored) return;  // keeps the cursor where the user left it
        const QSignalBlocker quiet(field);
        field->setText(stored);
    };
    // Every edit restarts the countdown: keystrokes at 0 and 400 ms lead to one commit at about
    // 1000 ms. textEdited is not emitted by setText, so a refresh does not start the timer.
    connect(field, &QLineEdit::textEdited, idle, [idle] { idle->start(); });
    connect(field, &QLineEdit::editingFinished, this, [commit, refresh] {
        commit();
        refresh();
    });
    connect(idle, &QTimer::timeout, this, [commit, refresh] {
        commit();
        refresh();
    });
    section->addRow(label, field);
    texts_.push_back({field, refresh});
    return field;
}

// Creates or removes the editor only when its presence disagrees with drawn_, so repeated redraws
// keep an open editor in place.
void DictationAppProfileForm::showTransformsEditor() {
    const bool own = drawn_.overrides.transforms.has_value();
    if (own && !transformsEditor_) {
        // Reads the profile's own rules and falls back to the global ones if the profile or its
        // override has gone in the meantime.
        SettingBinding<TranscriptTransformConfiguration> transforms{
            [this] {
                const auto* profile = stored();
                return profile && profile->overrides.transforms ? *profile->overrides.transforms
                                                                : settings_.config().speechToText.transforms;
            },
            [this](TranscriptTransformConfiguration value) {
                send([value = std::move(value)](DictationAppProfile& p) { p.overrides.transforms = value; });
            }};
        transformsEditor_ = new TranscriptTransformsEditor(std::move(transforms), this);
        // Row 0 holds the checkbox, so the editor appears directly beneath it.
        rewrite_->insertRow(1, transformsEditor_);
    } else if (!own && transformsEditor_) {
        // removeRow also deletes the widget, so the pointer has to be cleared or the next call
        // would take the editor as still present.
        rewrite_->removeRow(transformsEditor_);
        transformsEditor_ = nullptr;
    }
}

void DictationAppProfileForm::redraw(const DictationAppProfile& drawn) {
    // Must come first, because the bindings' fallbacks and showTransformsEditor read drawn_.
    drawn_ = drawn;
    for (const auto& text : texts_) text.refresh();
    for (const auto& entry : pickers_) entry.refresh();
    // Blank match fields are stored as absent, so clearing both brings the warning up.
    warning_->setVisible(!drawn_.match.bundleIdentifier && !drawn_.match.applicationName);
    {
        // Without the blocker, ticking the box here would run its handler and overwrite the
        // profile's own rules with the global ones.
        const QSignalBlocker quiet(ownTransforms_);
        ownTransforms_->setChecked(drawn_.overrides.transforms.has_value());
    }
    showTransformsEditor();
    // An inherited backend leaves the model picker enabled; only an explicit local or remote API
    // override disables it.
    const auto backend = drawn_.overrides.rewriteBackend;
    if (auto* model = picker(QStringLiteral("On-device model")))
        model->setEnabled(!(backend == ProcessingBackend::localAPI || backend == ProcessingBackend::remoteAPI));
}

}  // namespace quorlane
