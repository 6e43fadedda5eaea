/*
 * Builds the dictation settings pane on a live settings model and checks which sections it shows,
 * in what order, and which of them are enabled. Each test changes the configuration through the
 * model, whose observer refreshes the view, and then reads the result back from the view's
 * widgets. The pane is never shown on screen, so visibility is asked relative to the view.
 * Pictures of two states are also saved as artifacts.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>

#include <filesystem>

#include "../AppTestApplication.hpp"
#include "app/settings/DictationSettingsView.hpp"
#include "app/settings/SettingsModel.hpp"

namespace quorlane {
namespace app_DictationPaneTests {

// The view is built from references to the settings and models, so it is declared last and
// destroyed first. It is held by pointer because a widget can only be made once the application
// exists, which the constructor body sees to.
struct Pane {
    SettingsModel settings{Configuration::defaultValue()};
    ModelsPaneSource models;
    std::unique_ptr<DictationSettingsView> view;

    Pane() {
        test::qtApplication();
        // Changes coming from the view are applied to a copy, validated and set back whole, so the
        // model never holds a half-made or unvalidated configuration.
        settings.onUpdate = [this](SettingsModel::Mutation mutation) {
            Configuration next = settings.config();
            mutation(next);
            settings.setConfig(next.validated());
        };
        view = std::make_unique<DictationSettingsView>(settings, models);
        settings.addObserver([this] { view->refresh(); });
    }
    // Takes the same copy, change and validate path as an update from the view, but starts from
    // the test.
    void edit(const std::function<void(Configuration&)>& change) {
        Configuration next = settings.config();
        change(next);
        settings.setConfig(next.validated());
    }
    // What the pane's column shows, top to bottom: section titles, and "note" for the Hyper Mode note.
    QStringList entries() const {
        QStringList out;
        for (int i = 0; i < view->layout()->count(); ++i) {
            // Spacers and nested layouts have no widget and give null here, so they are skipped.
            QWidget* widget = view->layout()->itemAt(i)->widget();
            // Plain visibility would be false for every child of an unshown pane; this asks
            // whether the widget would appear if the view were shown.
            if (!widget || !widget->isVisibleTo(view.get())) continue;
            // Group box titles treat a single ampersand as a shortcut mark, so a literal one is
            // doubled: "Engine && model" is compared as "Engine & model".
            if (auto* box = qobject_cast<QGroupBox*>(widget)) out << box->title().replace("&&", "&");
            else if (widget->objectName() == "hyperModeNote") out << "note";
        }
        return out;
    }
    // Searches at any depth and gives null when no title matches, so callers must check before
    // using the result.
    QGroupBox* section(const QString& title) const {
        for (auto* box : view->findChildren<QGroupBox*>())
            if (box->title().replace("&&", "&") == title) return box;
        return nullptr;
    }
    void keepPicture(const std::string& name) {
        view->resize(760, view->sizeHint().height());
        QApplication::processEvents();
        const std::filesystem::path artifacts = QUORLANE_ARTIFACT_DIR;
        std::filesystem::create_directories(artifacts);
        const auto file = artifacts / name;
        // A failed assertion leaves only this helper; the calling test carries on.
        ASSERT_TRUE(view->grab().save(QString::fromStdString(file.string())));
        EXPECT_GT(std::filesystem::file_size(file), 1000u);
    }
};

TEST(DictationPane, SectionsInOrderAndTheHyperNoteBetweenBluetoothAndCommands) {
    Pane p;
    p.edit([](Configuration& c) { c.speechToText.hyperMode = false; });
    const QStringList withoutNote{"Dictation",
                                  "Practice dictation",
                                  "Vocabulary and formatting",
                                  "App profiles",
                                  "Engine & model",
                                  "Transcript processing",
                                  "Processing backend & model",
                                  "Rewrite prompts",
                                  "Generation",
                                  "Bluetooth audio delay",
                                  "Spoken commands",
                                  "Voice activity detection",
                                  "Permissions"};
    EXPECT_EQ(p.entries(), withoutNote);
    p.keepPicture("settings-dictation-pane-defaults.png");

    p.edit([](Configuration& c) { c.speechToText.hyperMode = true; });
    QStringList withNote = withoutNote;
    // Inserting at the index of "Spoken commands", which is 10, pushes that section to 11 and puts
    // the note right after the Bluetooth section at 9.
    withNote.insert(withNote.indexOf("Spoken commands"), "note");
    EXPECT_EQ(p.entries(), withNote);
}

TEST(DictationPane, RewriteSectionsAreDisabledWhileRewritingIsOff) {
    Pane p;
    // These sections are expected to be disabled under the default configuration, and to come
    // alive only after the edit below.
    const QStringList dependent{"Processing backend & model", "Rewrite prompts", "Generation"};
    for (const auto& title : dependent) {
        ASSERT_NE(p.section(title), nullptr) << title.toStdString();
        EXPECT_FALSE(p.section(title)->isEnabled()) << title.toStdString();
    }
    EXPECT_TRUE(p.section("Transcript processing")->isEnabled());
    p.edit([](Configuration& c) {
        c.speechToText.transcriptProcessing.enabled = true;
        c.speechToText.transcriptProcessing.backend = TranscriptProcessingConfiguration::Backend::remoteAPI;
        c.speechToText.bluetoothAudioDelay.activityDetection =
            BluetoothAudioDelayConfiguration::ActivityDetection::meteredAudio;
        c.speechToText.commands.requirePrefix = false;
    });
    for (const auto& title : dependent) EXPECT_TRUE(p.section(title)->isEnabled()) << title.toStdString();
    p.keepPicture("settings-dictation-pane-rewriting.png");
}

}  // namespace app_DictationPaneTests
using namespace app_DictationPaneTests;
}  // namespace quorlane
