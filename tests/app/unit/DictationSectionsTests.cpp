/*
 * Drives the dictation settings sections through their widgets and checks both what reaches the
 * stored configuration and what the widgets show afterwards. A test builds a Validating fixture,
 * constructs sections on its model and registers them with follow where it expects them to redraw.
 * A widget edit then runs through onUpdate, which validates the whole configuration and publishes
 * it, so an out-of-range entry comes back as its corrected value. Setup changes go through edit,
 * which publishes the same way without using onUpdate. Fixture, model and sections are locals, so
 * no state passes from one test to the next.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <cmath>

#include "../AppTestApplication.hpp"
#include "app/rewrite/TranscriptRewritePresetControls.hpp"
#include "app/settings/DictationSettingsView.hpp"
#include "app/settings/NumericSettingField.hpp"
#include "app/settings/SystemPromptEditor.hpp"
#include "app/settings/dictation/BluetoothAudioDelayDiagnosticsView.hpp"
#include "app/settings/dictation/BluetoothAudioDelaySection.hpp"
#include "app/settings/dictation/BluetoothDelayOptionHelp.hpp"
#include "app/settings/dictation/RewriteGenerationSection.hpp"
#include "app/settings/dictation/RewritePromptsSection.hpp"
#include "app/settings/dictation/SpokenCommandGrammarEditor.hpp"
#include "app/settings/dictation/SpokenCommandsSection.hpp"
#include "app/settings/dictation/TranscriptProcessingSection.hpp"
#include "app/settings/dictation/VoiceActivitySection.hpp"

namespace quorlane {
namespace app_DictationSectionsTests {

using Backend = TranscriptProcessingConfiguration::Backend;
using Detection = BluetoothAudioDelayConfiguration::ActivityDetection;
using RouteMatch = BluetoothAudioDelayConfiguration::RouteMatch;

// The window controller's update path in small: apply, validate the whole configuration, publish.
struct Validating {
    SettingsModel settings{Configuration::defaultValue()};
    int updates = 0;

    // Creates the application first, because Qt needs a QApplication before any widget exists;
    // tests therefore declare the fixture ahead of their sections. The callback captures this, so
    // the fixture must stay at one address for as long as the model can call it.
    Validating() {
        test::qtApplication();
        settings.onUpdate = [this](SettingsModel::Mutation mutation) {
            // Mutates a copy, so the model never holds the unvalidated state, and a mutation that
            // touches several fields still publishes once.
            Configuration next = settings.config();
            mutation(next);
            ++updates;
            settings.setConfig(next.validated());
        };
    }
    // Publishes directly instead of through onUpdate, so setup changes do not raise the updates
    // counter that some tests compare.
    void edit(const std::function<void(Configuration&)>& change) {
        Configuration next = settings.config();
        change(next);
        settings.setConfig(next.validated());
    }
    // Redraws the section whenever the model publishes, as the pane does.
    template <class Section>
    void follow(Section& section) {
        // The observer holds a reference to the section, so nothing may publish once the section
        // is destroyed. The tests meet this by declaring sections after the fixture and making no
        // edits as the scope ends.
        settings.addObserver([&section] { section.refresh(); });
    }
    // Refers into the model's configuration rather than copying it, so a test that needs the
    // earlier values must take its own copy before editing.
    const SpeechToTextConfiguration& speech() const { return settings.config().speechToText; }
};

// Setting the text from code does not make a QLineEdit report that editing finished, which
// normally follows Return or loss of focus, so the signal is emitted by hand to make the field
// commit.
void type(NumericSettingField* field, const QString& text) {
    field->box()->setText(text);
    emit field->box()->editingFinished();
}

TEST(DictationSections, NumberBindingsConvertAndTheStoredValueComesBack) {
    Validating v;
    RewriteGenerationSection generation(v.settings);
    BluetoothAudioDelaySection bluetooth(v.settings);
    v.follow(generation);
    v.follow(bluetooth);

    // Rewrite time limit: whole seconds, halves away from zero, written as typed (no floor).
    auto timeout = RewriteGenerationSection::timeoutSeconds(v.settings);
    EXPECT_EQ(timeout.get(), 60);
    // The binding was created before this edit and still returns the new value, so it reads the
    // model on each get instead of caching: 7.5 stored reads as 8.
    v.edit([](Configuration& c) { c.speechToText.transcriptProcessing.timeout = 7.5; });
    EXPECT_EQ(timeout.get(), 8);
    timeout.set(8);
    EXPECT_EQ(v.speech().transcriptProcessing.timeout, 8.0);

    auto window = BluetoothAudioDelaySection::meteredActiveWindowMilliseconds(v.settings);
    auto floor = BluetoothAudioDelaySection::meteredRMSFloor(v.settings);
    // The field works in milliseconds while the configuration stores seconds, so 350 here
    // corresponds to 0.35 in the model.
    EXPECT_EQ(window.get(), 350);
    EXPECT_EQ(bluetooth.activeWindowField()->box()->text(), "350");
    EXPECT_EQ(bluetooth.rmsFloorField()->box()->text(), "0.000500");

    // The stored value is held as a function because it has to be read after the text is typed,
    // not when the table is built.
    struct Typed {
        NumericSettingField* field;
        const char* text;
        std::function<double()> stored;
        double expected;
        const char* shown;
    };
    // Both helpers return a copy of the current section on each call, so the checks see the latest
    // published values.
    auto tp = [&v] { return v.speech().transcriptProcessing; };
    auto bt = [&v] { return v.speech().bluetoothAudioDelay; };
    const auto& fields = generation.fields();
    // Typed values mostly fall outside the accepted range, to show the correction in both the
    // model and the field. For the window, 20 ms is 0.02 s and is raised to 0.05 s, shown as 50;
    // 5000 ms is 5 s and is lowered to 2 s, shown as 2000. The 1.25 row is in range and must pass
    // through unchanged.
    const Typed cases[] = {
        {fields[0], "20000", [&] { return double(tp().maxTokens); }, 8192, "8192"},
        {fields[1], "2.5", [&] { return tp().temperature; }, 2, "2.00"},
        {fields[2], "0.01", [&] { return tp().topP; }, 0.05, "0.05"},
        {fields[3], "1.25", [&] { return tp().repetitionPenalty; }, 1.25, "1.25"},
        {fields[4], "3", [&] { return tp().timeout; }, 5, "5"},
        {bluetooth.activeWindowField(), "20", [&] { return bt().meteredActiveWindow; }, 0.05, "50"},
        {bluetooth.activeWindowField(), "5000", [&] { return bt().meteredActiveWindow; }, 2.0, "2000"},
        {bluetooth.rmsFloorField(), "0", [&] { return bt().meteredRMSFloor; }, 0.000001, "0.000001"},
        {bluetooth.rmsFloorField(), "2", [&] { return bt().meteredRMSFloor; }, 0.5, "0.500000"},
    };
    for (const auto& c : cases) {
        type(c.field, c.text);
        EXPECT_DOUBLE_EQ(c.stored(), c.expected) << c.text;
        EXPECT_EQ(c.field->box()->text(), c.shown) << c.text;
    }
    // The meter bindings clamp before they send.
    const int before = v.updates;
    // The table left the floor at 0.5 and the window at 2.0, so reading the minimums after these
    // calls proves that the corrected values were really written.
    floor.set(-1);
    EXPECT_EQ(v.updates, before + 1);
    EXPECT_DOUBLE_EQ(bt().meteredRMSFloor, 0.000001);
    window.set(-40);
    EXPECT_DOUBLE_EQ(bt().meteredActiveWindow, 0.05);
}

// The sections are not registered with follow and nothing is published, so the old number and the
// unchecked switch must be restored by the sections themselves after the refused edit.
TEST(DictationSections, WithoutAnUpdateCallbackEveryEditIsDropped) {
    Validating v;
    v.settings.onUpdate = nullptr;
    RewriteGenerationSection generation(v.settings);
    TranscriptProcessingSection processing(v.settings);
    type(generation.fields()[0], "2048");
    processing.enableSwitch()->click();
    // Gives queued work a chance to run before the widgets are read.
    QApplication::processEvents();
    EXPECT_EQ(v.settings.config(), Configuration::defaultValue());
    EXPECT_EQ(generation.fields()[0]->box()->text(), "1024");
    EXPECT_FALSE(processing.enableSwitch()->isChecked());
}

TEST(DictationSections, PrivacyNoteFollowsTheRewriteSwitchAndBackend) {
    Validating v;
    TranscriptProcessingSection section(v.settings);
    v.follow(section);
    // A child widget reports isVisible only when its ancestors are shown too, so without this the
    // notes expected to be visible would fail.
    section.show();
    struct Case {
        bool enabled;
        Backend backend;
        bool remote;
        bool local;
        bool endpointNeeded;
    };
    // The on-device backend has no runtime in this build: it promises nothing and asks for an endpoint.
    for (const auto& c : {Case{false, Backend::remoteAPI, false, false, false},
                          Case{false, Backend::mlx, false, false, false},
                          Case{true, Backend::remoteAPI, true, false, false},
                          Case{true, Backend::mlx, false, false, true},
                          Case{true, Backend::localAPI, false, true, false}}) {
        v.edit([&](Configuration& config) {
            config.speechToText.transcriptProcessing.enabled = c.enabled;
            config.speechToText.transcriptProcessing.backend = c.backend;
        });
        EXPECT_EQ(section.remoteNote()->isVisible(), c.remote) << enumName(c.backend);
        EXPECT_EQ(section.localNote()->isVisible(), c.local) << enumName(c.backend);
        EXPECT_EQ(section.endpointNeededNote()->isVisible(), c.endpointNeeded) << enumName(c.backend);
    }
    // The last row left the rewrite enabled with the local backend, so this click turns it off and
    // must change nothing but the enabled flag.
    section.enableSwitch()->click();  // on → off
    EXPECT_FALSE(v.speech().transcriptProcessing.enabled);
    EXPECT_EQ(v.speech().transcriptProcessing.backend, Backend::localAPI);  // the rest is kept
}

TEST(DictationSections, SwitchingTheRewriteOnLeavesTheUnrunnableOnDeviceBackendForTheConfiguredEndpoint) {
    struct Case {
        const char* baseURL;
        Backend expected;
    };
    // The starting backend is mlx in each case and only the URL differs: a loopback address leads
    // to localAPI, another host to remoteAPI, and no URL leaves mlx in place.
    for (const auto& c : {Case{"http://127.0.0.1:8080/v1", Backend::localAPI},
                          Case{"https://api.example.com/v1", Backend::remoteAPI}, Case{"", Backend::mlx}}) {
        // A new fixture per case keeps the backend chosen in one case from becoming the starting
        // point of the next.
        Validating v;
        v.edit([&](Configuration& config) {
            config.speechToText.transcriptProcessing.backend = Backend::mlx;
            // Testing the first character fills the third field only when there is a URL; for an
            // empty string that character is the terminating null.
            config.speechToText.transcriptProcessing.api = {c.baseURL, "", c.baseURL[0] ? "qwen" : ""};
        });
        TranscriptProcessingSection section(v.settings);
        v.follow(section);
        section.show();
        section.enableSwitch()->setFocus();
        // Uses the space key rather than click, so the keyboard route to the switch is covered as
        // well.
        QTest::keyClick(section.enableSwitch(), Qt::Key_Space);
        QApplication::processEvents();
        EXPECT_TRUE(v.speech().transcriptProcessing.enabled) << c.baseURL;
        EXPECT_EQ(v.speech().transcriptProcessing.backend, c.expected) << c.baseURL;
        // With no endpoint the rewrite stays off-target, and the section says so instead of promising privacy.
        EXPECT_EQ(section.endpointNeededNote()->isVisible(), c.expected == Backend::mlx) << c.baseURL;
        EXPECT_EQ(section.localNote()->isVisible(), c.expected == Backend::localAPI) << c.baseURL;

        QTest::keyClick(section.enableSwitch(), Qt::Key_Space);  // off again: the chosen backend stays
        QApplication::processEvents();
        EXPECT_FALSE(v.speech().transcriptProcessing.enabled);
        EXPECT_EQ(v.speech().transcriptProcessing.backend, c.expected);
    }
}

TEST(DictationSections, APresetReplacesTheWholeRewriteSectionInOneEdit) {
    Validating v;
    // Moves the token limit away from its default of 1024, so finding 2000 after the preset is
    // applied shows that the preset left it alone.
    v.edit([](Configuration& c) { c.speechToText.transcriptProcessing.maxTokens = 2000; });
    RewritePromptsSection section(v.settings);
    v.follow(section);
    auto* picker = section.findChild<QComboBox*>("presetPicker");
    ASSERT_NE(picker, nullptr);
    // Taken as a copy, since a reference would follow the model and the later comparison of
    // prompts would lose its starting point.
    const auto before = v.speech().transcriptProcessing;
    int other = -1;
    // Stops at the first entry that has an ID and is not the selected preset. Entries with an
    // empty ID are skipped, and other stays -1 when nothing qualifies, which the assertion below
    // catches before the index is used.
    for (int i = 0; i < picker->count() && other < 0; ++i) {
        const QString id = picker->itemData(i).toString();
        if (!id.isEmpty() && id.toStdString() != before.selectedPresetID.value_or("")) other = i;
    }
    ASSERT_GE(other, 0);
    const int updates = v.updates;
    // QComboBox emits activated only for a user's choice, not when the index is set from code, so
    // the test emits it directly.
    emit picker->activated(other);
    // Exactly one update means the preset's fields arrive together; writing them one by one would
    // raise the counter further and publish half-applied states.
    EXPECT_EQ(v.updates, updates + 1);
    const auto& after = v.speech().transcriptProcessing;
    EXPECT_EQ(after.selectedPresetID, picker->itemData(other).toString().toStdString());
    EXPECT_NE(after.systemPrompt, before.systemPrompt);
    EXPECT_EQ(after.maxTokens, 2000);
    EXPECT_EQ(section.systemPrompt()->editor()->toPlainText().toStdString(), after.systemPrompt);

    // A prompt typed by hand is written alone; which preset that is, validation decides.
    section.systemPrompt()->editor()->setPlainText("Only fix punctuation.");
    // Replacing the editor's text is not yet an edit of the configuration; commit is what sends it
    // to the model.
    section.systemPrompt()->commit();
    EXPECT_EQ(v.speech().transcriptProcessing.systemPrompt, "Only fix punctuation.");
    EXPECT_EQ(v.speech().transcriptProcessing.userPromptTemplate, after.userPromptTemplate);
    EXPECT_EQ(section.presets()->configuration(), v.speech().transcriptProcessing);
}

TEST(DictationSections, BluetoothMeterRowsAndHelpFollowTheStoredOptions) {
    Validating v;
    BluetoothAudioDelaySection section(v.settings);
    v.follow(section);
    for (auto detection : allCases<Detection>()) {
        v.edit([detection](Configuration& c) { c.speechToText.bluetoothAudioDelay.activityDetection = detection; });
        // The window and floor fields apply only to the two detection modes that use the meter,
        // and must be disabled for the others.
        const bool meter = detection == Detection::meteredAudio || detection == Detection::meteredAudioWithProcessFallback;
        EXPECT_EQ(section.activeWindowField()->isEnabled(), meter) << enumName(detection);
        EXPECT_EQ(section.rmsFloorField()->isEnabled(), meter) << enumName(detection);
        EXPECT_EQ(section.activityHelp()->selectedLabel()->text().toStdString(), helpText(detection));
    }

    // Kept as a copy to show later that picking another option changes the selected label but not
    // the list of lines.
    const auto optionsBefore = section.routeMatchHelp()->optionLines();
    ASSERT_EQ(optionsBefore.size(), 3u);
    EXPECT_EQ(optionsBefore[0].toStdString(),
              std::string("Any Bluetooth pair: ") + std::string(helpText(RouteMatch::anyBluetoothInputAndOutput)));
    // Index 2 has to be sameDeviceRequired, so this also fixes the order of the picker's items.
    emit section.routeMatchPicker()->activated(2);
    EXPECT_EQ(v.speech().bluetoothAudioDelay.routeMatch, RouteMatch::sameDeviceRequired);
    EXPECT_EQ(section.routeMatchHelp()->selectedLabel()->text().toStdString(),
              helpText(RouteMatch::sameDeviceRequired));
    EXPECT_EQ(section.routeMatchHelp()->optionLines(), optionsBefore);
    EXPECT_EQ(section.activityHelp()->optionLines().size(), 4u);
}

TEST(DictationSections, DiagnosticsRowsAndTheirColours) {
    Validating v;
    BluetoothAudioDelaySection section(v.settings);
    v.follow(section);
    auto* view = section.diagnostics();
    // Collects the row values in a fixed order of titles, so the whole panel can be compared in
    // one step.
    const auto texts = [view] {
        QStringList out;
        for (const char* title : {"Decision", "Route", "Input", "Output", "Process stream", "Meter", "Last meter sample",
                                  "Last audible sample"})
            out << view->value(QString::fromUtf8(title))->text();
        return out;
    };
    EXPECT_EQ(texts(), (QStringList{"Normal delay", "Input is not Bluetooth", "Unknown (not Bluetooth)",
                                    "Unknown (not Bluetooth)", "Inactive", "Off", "Off", "Off"}));

    // A headset playing, the meter running and hearing it: everything that protects is orange.
    BluetoothAudioDelayDiagnostics playing = BluetoothAudioDelayDiagnostics::unavailable();
    playing.configuration.activityDetection = Detection::meteredAudioWithProcessFallback;
    playing.audioState.defaultInputIsBluetooth = true;
    playing.audioState.defaultOutputIsBluetooth = true;
    playing.audioState.defaultInputDeviceUID = "bluez_input.AA_BB";
    // With an empty name the Input row falls back to the device UID, as the expected text below
    // shows, while the Output device has a name of its own.
    playing.audioState.defaultInputDeviceName = "";
    playing.audioState.defaultOutputDeviceName = "Headset";
    playing.audioState.outputAudioIsActive = true;
    playing.audioState.meteredOutputAudioIsActive = true;
    playing.meter.wantsRunning = playing.meter.running = true;
    // Sample times are set relative to createdAt, not the current clock, so the displayed ages do
    // not depend on how fast the test runs. An age of 250 ms is shown in milliseconds, and 12340
    // ms as 12.3 s.
    playing.meter.lastSampleAt = playing.createdAt - std::chrono::milliseconds(250);
    playing.meter.lastAudibleAt = playing.createdAt - std::chrono::milliseconds(12340);
    playing.meter.lastRMS = 0.01234;
    v.settings.setBluetoothAudioDelayDiagnostics(playing);
    EXPECT_EQ(view->value("Decision")->text(), "Protected delay");
    EXPECT_EQ(view->value("Input")->text(), "bluez_input.AA_BB (Bluetooth)");
    EXPECT_EQ(view->value("Meter")->text(), "Audible, RMS 0.01234");
    EXPECT_EQ(view->value("Last meter sample")->text(), "250 ms ago");
    EXPECT_EQ(view->value("Last audible sample")->text(), "12.3 s ago");
    for (const char* title : {"Decision", "Process stream", "Meter"}) {
        EXPECT_TRUE(view->isHighlighted(title)) << title;
        // Checks the painted colour as well as the flag, so a row marked as highlighted but drawn
        // in the normal colour would fail.
        EXPECT_EQ(view->value(title)->palette().color(QPalette::WindowText),
                  BluetoothAudioDelayDiagnosticsView::activeColor());
    }
    EXPECT_FALSE(view->isHighlighted("Route"));

    // No meter measurement: the meter row is not orange.
    playing.audioState.meteredOutputAudioIsActive.reset();
    v.settings.setBluetoothAudioDelayDiagnostics(playing);
    EXPECT_FALSE(view->isHighlighted("Meter"));
    EXPECT_NE(view->value("Meter")->palette().color(QPalette::WindowText),
              BluetoothAudioDelayDiagnosticsView::activeColor());
}

TEST(DictationSections, SpokenCommandsSwitchesDimTheGrammarEditor) {
    Validating v;
    SpokenCommandsSection section(v.settings);
    v.follow(section);
    EXPECT_TRUE(section.requirePrefixSwitch()->isEnabled());
    EXPECT_EQ(section.grammarOpacity(), 1.0);
    // Commands start enabled, so this click switches them off; the editor is then both disabled
    // and drawn at 0.55 opacity, and the second click must undo both.
    section.enableSwitch()->click();
    EXPECT_FALSE(v.speech().commands.enabled);
    EXPECT_FALSE(section.requirePrefixSwitch()->isEnabled());
    EXPECT_FALSE(section.grammarEditor()->isEnabled());
    EXPECT_DOUBLE_EQ(section.grammarOpacity(), 0.55);
    EXPECT_EQ(v.speech().commands.prefixes, VoiceCommandConfiguration::defaultPrefixes());  // kept
    section.enableSwitch()->click();
    EXPECT_TRUE(section.grammarEditor()->isEnabled());
    EXPECT_EQ(section.grammarOpacity(), 1.0);
}

TEST(DictationSections, VoiceActivityFieldsShowOnlyWhileOnWithTheirDigits) {
    Validating v;
    // Starts with detection off so that the hidden state is checked first and the click below
    // turns it on.
    v.edit([](Configuration& c) { c.speechToText.vad.enabled = false; });
    VoiceActivitySection section(v.settings);
    v.follow(section);
    section.show();
    for (auto* field : section.fields()) EXPECT_FALSE(field->isVisible());
    section.enableSwitch()->click();
    QStringList shown;
    for (auto* field : section.fields()) {
        EXPECT_TRUE(field->isVisible());
        shown << field->box()->text();
    }
    EXPECT_EQ(shown, (QStringList{"3.0", "1.6", "0.6", "10", "300"}));
    // Speech sensitivity is 3.0 at this point, so the highest stop value is 3.0 - 0.2 = 2.8, and
    // the typed 3.5 is brought down to that.
    type(section.fields()[1], "3.5");  // stop sensitivity stays 0.2 below speech sensitivity
    EXPECT_EQ(section.fields()[1]->box()->text(), "2.8");
    // The same text gives different results in two fields: here 12.5 ends up as 30, while field 3
    // accepts it unchanged.
    type(section.fields()[4], "12.5");
    EXPECT_EQ(section.fields()[4]->box()->text(), "30");
    // This field showed 10 without decimals, yet 12.5 keeps its fraction, so the initial format
    // does not round what is typed.
    type(section.fields()[3], "12.5");
    EXPECT_EQ(section.fields()[3]->box()->text(), "12.5");
    // Likewise, a field that first showed 3.0 keeps both decimals of 1.65.
    type(section.fields()[0], "1.65");
    EXPECT_EQ(section.fields()[0]->box()->text(), "1.65");
}

}  // namespace app_DictationSectionsTests
using namespace app_DictationSectionsTests;
}  // namespace quorlane
