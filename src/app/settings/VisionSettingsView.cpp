/*
 * Builds the settings pane for window search as a series of form sections. Each control receives a
 * binding, made from a lambda that picks one field out of the Configuration, so reads and writes
 * go through the settings model and the pane keeps no copy of a value. Along with its row, a
 * control usually registers a refresher that brings it back in line with the stored value. The two
 * auto-pick thresholds share one refresher, which also decides whether their rows are visible. The
 * constructor does all of this in display order and ends with finish and a first refresh.
 */
#include "app/settings/VisionSettingsView.hpp"

#include <QFormLayout>
#include <QLabel>
#include <QLayout>

#include <algorithm>
#include <climits>

#include "app/settings/CatalogModelPicker.hpp"
#include "app/settings/DenylistEditor.hpp"
#include "app/settings/ModalitySectionView.hpp"
#include "app/settings/ModifierEditor.hpp"
#include "app/settings/NumericSettingField.hpp"
#include "app/settings/PermissionRow.hpp"
#include "app/settings/SettingControls.hpp"
#include "app/settings/SystemPromptEditor.hpp"

namespace quorlane {

namespace {

using Search = WindowSearchConfiguration;

// A whole-number field over a 64-bit setting.
SettingBinding<int> wholeNumberOf(const SettingBinding<std::int64_t>& binding) {
    // Values outside the int range are shown at the nearest limit: a stored 5,000,000,000 reads as
    // 2,147,483,647. Reading does not alter the setting; only a call to the setter stores the int.
    // Both lambdas copy the binding, so the result may outlive the argument.
    return {[binding] { return static_cast<int>(std::clamp<std::int64_t>(binding.get(), INT_MIN, INT_MAX)); },
            [binding](int value) { binding.set(value); }};
}

// Pairs each case of an enum with its display name, in the order allCases gives, ready for
// SettingControls::picker. A case added to the enum appears in its picker without a change here.
template <class E>
std::vector<std::pair<QString, E>> namedCases() {
    std::vector<std::pair<QString, E>> out;
    for (E value : allCases<E>()) {
        const auto name = displayName(value);
        // The length is passed explicitly, so the name need not end in a null character.
        out.emplace_back(QString::fromUtf8(name.data(), static_cast<int>(name.size())), value);
    }
    return out;
}

}  // namespace

// The order of the statements below is the order on screen, and a new setting needs both a row in
// its section and a refresher. Widgets are created with this pane as parent, which is why the raw
// pointers captured by the refreshers are not deleted here.
VisionSettingsView::VisionSettingsView(SettingsModel& settings, const ModelsPaneSource& models,
                                       std::function<std::vector<RunningApplication>()> runningApplications,
                                       QWidget* parent)
    : SettingsPaneWidget(settings, parent) {
    // Ties the two steps together so that a row is not added without its refresher. An empty label
    // gives the widget the full width of the form, which suits toggles and editors that carry
    // their own title; otherwise the label goes in the left column.
    auto add = [this](QFormLayout* form, const QString& label, QWidget* widget, std::function<void()> refresher) {
        if (label.isEmpty()) form->addRow(widget);
        else form->addRow(label, widget);
        onRefresh(std::move(refresher));
    };

    auto* vision = addSection(QStringLiteral("Window vision"));
    // The helper returns the widget together with the function that reloads it, and both go
    // straight to add. The lambda returns a reference to the field, so one accessor serves for
    // reading and for writing.
    auto [enabled, refreshEnabled] = SettingControls::toggle(
        QStringLiteral("Enable window search / describe"),
        settings_.bind<bool>([](Configuration& c) -> bool& { return c.windowSearch.enabled; }), this);
    add(vision, {}, enabled, refreshEnabled);

    auto* scanning = addSection(
        QStringLiteral("Scanning"),
        QStringLiteral("EVERY window is always indexed by app + title (so minimized/background windows are findable by "
                       "name). \u201CCapture scope\u201D controls which windows are screenshotted for VUR/description: "
                       "\u201CVisible only\u201D is fastest; \u201CAll windows\u201D also grabs windows on other "
                       "workspaces (best-effort). Truly minimized windows have no pixels to capture, so they stay "
                       "title-only until reopened."));
    auto [rescan, refreshRescan] = SettingControls::toggle(
        QStringLiteral("Re-scan on each search (live results)"),
        settings_.bind<bool>([](Configuration& c) -> bool& { return c.windowSearch.captureOnSearch; }), this);
    add(scanning, {}, rescan, refreshRescan);
    // The enum type is the template argument for the choices and for the binding alike, so a
    // picker cannot offer values of a different enum than its field holds.
    auto [scope, refreshScope] = SettingControls::picker<Search::CaptureScope>(
        namedCases<Search::CaptureScope>(),
        settings_.bind<Search::CaptureScope>([](Configuration& c) -> Search::CaptureScope& { return c.windowSearch.captureScope; }),
        this);
    add(scanning, QStringLiteral("Capture scope"), scope, refreshScope);

    auto* results = addSection(
        QStringLiteral("Results"),
        QStringLiteral("\u201CJust raise the best match\u201D acts immediately. Otherwise the results panel lets you pick "
                       "(with previews). \u201CAuto-pick a confident, clear winner\u201D skips the panel only when the top "
                       "match is at least the minimum confidence AND leads the runner-up by the minimum score gap \u2014 "
                       "otherwise it still asks."));
    auto [tier, refreshTier] = SettingControls::picker<Search::ObservabilityTier>(
        namedCases<Search::ObservabilityTier>(),
        settings_.bind<Search::ObservabilityTier>(
            [](Configuration& c) -> Search::ObservabilityTier& { return c.windowSearch.observability; }),
        this);
    add(results, QStringLiteral("When you search"), tier, refreshTier);
    // pickerLimit is a 64-bit value while the field edits an int, so the binding goes through
    // wholeNumberOf.
    auto* limit = new NumericSettingField(
        QStringLiteral("Results to show"),
        wholeNumberOf(settings_.bind<std::int64_t>([](Configuration& c) -> std::int64_t& { return c.windowSearch.pickerLimit; })),
        {}, this);
    add(results, QStringLiteral("Results to show"), limit, [limit] { limit->refresh(); });
    auto [autoPick, refreshAutoPick] = SettingControls::picker<Search::AutoPickPolicy>(
        namedCases<Search::AutoPickPolicy>(),
        settings_.bind<Search::AutoPickPolicy>([](Configuration& c) -> Search::AutoPickPolicy& { return c.windowSearch.autoPick; }),
        this);
    add(results, QStringLiteral("Skip the picker"), autoPick, refreshAutoPick);
    // This field and the next are added with addRow and not through add, because their refresh is
    // combined with showing and hiding the rows further down.
    auto* confidence = new NumericSettingField(
        QStringLiteral("Minimum confidence"),
        wholeNumberOf(
            settings_.bind<std::int64_t>([](Configuration& c) -> std::int64_t& { return c.windowSearch.autoPickConfidence; })),
        QStringLiteral("%"), this);
    confidence->setObjectName(QStringLiteral("minimumConfidence"));
    results->addRow(QStringLiteral("Minimum confidence"), confidence);
    // A fractional setting, so it binds to the double directly and needs no wholeNumberOf.
    auto* margin = new NumericSettingField(
        QStringLiteral("Minimum lead over #2"),
        settings_.bind<double>([](Configuration& c) -> double& { return c.windowSearch.autoPickMargin; }), 2, 2, {}, this);
    margin->setObjectName(QStringLiteral("minimumLead"));
    results->addRow(QStringLiteral("Minimum lead over #2"), margin);
    // The two thresholds matter only under the whenConfident policy, so their rows are hidden
    // under any other. setRowVisible hides the label together with the field. The values are
    // reloaded even while hidden, so they are current when the rows appear. This has to be
    // registered after both addRow calls, since it looks the rows up by their widgets.
    onRefresh([this, results, confidence, margin] {
        const bool confident = settings_.config().windowSearch.autoPick == Search::AutoPickPolicy::whenConfident;
        results->setRowVisible(confidence, confident);
        results->setRowVisible(margin, confident);
        confidence->refresh();
        margin->refresh();
    });

    auto* hotkeys = addSection(QStringLiteral("Hotkeys"),
                               QStringLiteral("Leave all modifiers off to disable a hotkey. Voice search auto-stops on "
                                              "silence (configurable under Dictation)."));
    // The editor is given a function instead of a single binding: it asks for the binding of one
    // modifier kind at a time. The kind selects the modifier and the inner lambda selects which
    // hotkey it belongs to.
    auto* textHotkey = new ModifierEditor(
        [this](Modifier kind) {
            return settings_.hotkeyModifierSide([](Configuration& c) -> HotKey& { return c.windowSearch.textSearchHotkey; },
                                                kind);
        },
        this);
    add(hotkeys, QStringLiteral("Search by text"), textHotkey, [textHotkey] { textHotkey->refresh(); });
    // The same arrangement over voiceSearchHotkey; the two hotkeys are separate fields, so
    // changing one leaves the other alone.
    auto* voiceHotkey = new ModifierEditor(
        [this](Modifier kind) {
            return settings_.hotkeyModifierSide([](Configuration& c) -> HotKey& { return c.windowSearch.voiceSearchHotkey; },
                                                kind);
        },
        this);
    add(hotkeys, QStringLiteral("Search by voice"), voiceHotkey, [voiceHotkey] { voiceHotkey->refresh(); });

    // The empty title leaves the section with only its explanatory text above the toggle.
    auto* tabs = addSection(
        {}, QStringLiteral("Reads tab titles via Accessibility so a search can find a window by a background tab \u2014 "
                           "and a hit selects that tab. Background-tab contents can\u2019t be captured (only the "
                           "visible tab is on screen), so this matches tab titles, not their pixels. Off by default."));
    auto [indexTabs, refreshTabs] = SettingControls::toggle(
        QStringLiteral("Index app tabs (Accessibility)"),
        settings_.bind<bool>([](Configuration& c) -> bool& { return c.windowSearch.indexTabs; }), this);
    add(tabs, {}, indexTabs, refreshTabs);

    auto* privacy = addSection(QStringLiteral("Privacy \u2014 never capture these apps"),
                               QStringLiteral("Windows of these apps are never screenshotted, VUR'd, or indexed \u2014 "
                                              "for password managers, banking, and anything that shows secrets. Starts "
                                              "with a sensible default set; add or remove any app."));
    // runningApplications is moved into the editor and must not be used after this line.
    auto* denylist = new DenylistEditor(settings_, std::move(runningApplications), this);
    add(privacy, {}, denylist, [denylist] { denylist->refresh(); });

    // This section arrives as a finished widget, so it goes into the pane's own layout and not
    // into a form row. No refresher is registered for it here.
    layout()->addWidget(makeModalitySection(models, ModelModality::vision, QStringLiteral("Backend & model"), this));

    auto* onDevice = addSection(QStringLiteral("On-device model"));
    // Binds the model name as plain text, which leaves room for an id that is not in the curated
    // list.
    auto* picker = new CatalogModelPicker(
        QStringLiteral("Model"),
        settings_.bind<std::string>([](Configuration& c) -> std::string& { return c.windowSearch.vlmModel; }),
        ModelModality::vision,
        QStringLiteral("The on-device (MLX) vision model used when the on-device backend is selected. Pick a curated "
                       "model or enter any Hugging Face repo id. Download it under \u201CBackend & model\u201D."),
        this);
    add(onDevice, {}, picker, [picker] { picker->refresh(); });

    auto* describe = addSection(QStringLiteral("Describe prompt"));
    // The built-in prompt is passed next to the binding because, as the help text says, an emptied
    // prompt goes back to it.
    auto* prompt = new SystemPromptEditor(
        QStringLiteral("VLM system prompt"),
        settings_.bind<std::string>([](Configuration& c) -> std::string& { return c.windowSearch.describeSystemPrompt; }),
        Search::defaultDescribePrompt(),
        QStringLiteral("Sent to the vision model with each captured window \u2014 steer WHAT it describes so a window "
                       "is findable by your query. Used only when a VLM describe backend is selected (VUR-only ignores "
                       "it). Leave empty to reset to the default."),
        this);
    add(describe, {}, prompt, [prompt] { prompt->refresh(); });

    auto* permissions = addSection(QStringLiteral("Permissions"));
    // These rows stand for system permissions and not for fields of the Configuration, so they
    // take a Permission value where the other controls take a binding. The pointer is captured by
    // value, which gives each pass of the loop a refresher for its own row.
    for (const auto& [title, permission] :
         {std::pair{QStringLiteral("Screen Recording"), Permission::screenRecording},
          std::pair{QStringLiteral("Accessibility"), Permission::accessibility},
          std::pair{QStringLiteral("Microphone (voice search)"), Permission::microphone}}) {
        auto* row = new PermissionRow(title, permission, settings_, this);
        add(permissions, {}, row, [row] { row->refresh(); });
    }
    // Both calls belong after the last section. The first refresh has to find the refreshers
    // already registered; among other things it settles whether the two threshold rows start out
    // visible.
    finish();
    refresh();
}

}  // namespace quorlane
