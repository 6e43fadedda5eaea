// The dictation settings views on the private desktop: the microphone test records from the real
// sound server (speech played into its null sink) and ends when its time is up, and every view is kept as a
// picture of the screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "AppTestApplication.hpp"
#include "app/settings/SettingsModel.hpp"
#include "app/settings/dictation/DictationAppProfilesEditor.hpp"
#include "app/settings/dictation/DictationAppProfilesManager.hpp"
#include "app/settings/dictation/DictationPracticeView.hpp"
#include "app/settings/dictation/MicrophoneSettingsView.hpp"
#include "app/settings/dictation/SpeechReadinessView.hpp"
#include "dictation/ExclusiveAudioCaptureCoordinator.hpp"
#include "e2e/Desktop.hpp"
#include "e2e/Subprocess.hpp"
#include "platform/pulse/PulseAudioCapture.hpp"
#include "support/ManualClock.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace app_DictationSettingsDesktopTests {

using namespace std::chrono_literals;

// Shows the dictation settings views in a real window and checks them through their own widgets,
// with screenshots kept as files. Nothing here runs Qt's event loop by itself, so each wait goes
// through this helper, which processes events until a condition holds or the limit passes. The
// microphone test combines real sound, played by another process, with a manual clock that decides
// when the recording ends. The dictation capture and the diagnostic capture come from one
// coordinator, and that is how the test shows which of them holds the microphone. The second test
// fills the settings with sample profiles and pictures the views, the practice and the profiles
// sheet.
template <class Predicate>
bool pumpUntil(Predicate done, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The condition never holds, so events are processed for the whole time and the false result is
// ignored.
void pump(std::chrono::milliseconds time) {
    pumpUntil([] { return false; }, time);
}

// The whole screen as the X server shows it.
void keepScreen(const std::string& name) {
    // Gives the window time to be laid out and painted before the screen is grabbed.
    pump(400ms);
    const std::filesystem::path artifacts = QUORLANE_ARTIFACT_DIR;
    std::filesystem::create_directories(artifacts);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    const auto file = artifacts / name;
    // A failed ASSERT here returns from this function only; the calling test is marked failed but
    // runs on.
    ASSERT_TRUE(shot.save(QString::fromStdString(file.string())));
    EXPECT_GT(std::filesystem::file_size(file), 1000u);
}

// The widget is a direct member and owns the layouts, the box and the rows added later, so they
// all go with it. Both tests declare the settings before the Window, so the views are destroyed
// while the settings still exist.
struct Window {
    QWidget widget;
    QFormLayout* form = new QFormLayout;
    explicit Window(const QString& title) {
        auto* column = new QVBoxLayout(&widget);
        auto* box = new QGroupBox(title, &widget);
        box->setLayout(form);
        column->addWidget(box);
        column->addStretch(1);
        widget.setWindowTitle(title);
        widget.resize(640, 360);
        widget.move(40, 40);
    }
};

TEST(DictationSettingsDesktop, MicrophoneTestHearsSpeechThroughTheSoundServerAndEndsWhenItsTimeIsUp) {
    QUORLANE_REQUIRE_DESKTOP();
    test::qtApplication();
    test::TempDir dir;
    const auto wav = dir / "speech.wav";
    const auto spoken = e2e::run({"espeak-ng", "-w", wav.string(),
                                  "Testing the microphone of the dictation settings. One two three four five six "
                                  "seven eight nine ten. The quick brown fox jumps over the lazy dog."},
                                 20s);
    ASSERT_EQ(spoken.exitCode, 0) << spoken.error;

    const auto coordinator = ExclusiveAudioCaptureCoordinator::make(PulseAudioCapture::makeEngine());
    const auto dictation = coordinator->capture(AudioCaptureOwner::dictation);
    SettingsModel settings(Configuration::defaultValue());
    // A change arrives as a mutation. It is applied to a copy, and only the validated copy becomes
    // the current configuration, which later checks read back.
    settings.onUpdate = [&](SettingsModel::Mutation mutation) {
        Configuration next = settings.config();
        mutation(next);
        settings.setConfig(next.validated());
    };
    settings.microphoneTestCapture = coordinator->capture(AudioCaptureOwner::diagnostic);
    settings.setGranted({{Permission::microphone, true}});

    Window window("Dictation");
    // The test's five seconds pass on a clock of the test's own: a loaded machine neither cuts
    // them short nor stretches them.
    const auto clock = std::make_shared<ManualClock>();
    auto* view = new MicrophoneSettingsView(settings, &window.widget, {.scheduler = clock});
    window.form->addRow(view);
    window.widget.show();
    // The harness's microphone (it records what the null sink plays) is listed; record from it.
    ASSERT_TRUE(pumpUntil([&] { return view->picker()->findData(QStringLiteral("vmic")) >= 0; }, 10s))
        << view->picker()->count();
    const int vmic = view->picker()->findData(QStringLiteral("vmic"));
    view->picker()->setCurrentIndex(vmic);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user, so
    // the test emits it to act as that user.
    emit view->picker()->activated(vmic);
    ASSERT_EQ(settings.config().speechToText.inputDeviceUID, std::optional<std::string>("vmic"));

    // While dictation holds the microphone, a test ends at once and dictation keeps it.
    ASSERT_TRUE(dictation->start(std::optional<std::string>("vmic")));
    view->testButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return !view->test().testing(); }, 10s));
    EXPECT_EQ(view->statusLine()->text(), MicrophoneTestModel::noInputStatus);
    EXPECT_TRUE(dictation->isCapturing());
    dictation->cancel();

    auto player = e2e::Subprocess::start({"paplay", "-d", "vsink", wav.string()});
    ASSERT_TRUE(player) << player.error();
    view->testButton()->click();
    EXPECT_EQ(view->testButton()->text(), "Stop input test");
    ASSERT_TRUE(pumpUntil([&] { return clock->pendingCount() == 1; }, 10s));  // started, its end armed
    int loudest = 0;
    bool pictured = false;
    // The whole speech is heard while the test's clock stands still: it is not cut short.
    ASSERT_TRUE(pumpUntil(
        [&] {
            // The highest reading is kept because the meter may have dropped again by the time the
            // player exits.
            loudest = std::max(loudest, view->meter()->value());
            // The picture is taken once, at the first reading above 1. keepScreen processes events
            // for 400 ms inside this condition, so the recording goes on meanwhile.
            if (!pictured && loudest > 1) {
                pictured = true;
                keepScreen("dictation-microphone-test-desktop.png");
            }
            // A zero wait only polls: the loop ends once the player has exited, which means the
            // speech was played to its end.
            return player->waitFor(0ms).has_value();
        },
        30s));
    EXPECT_GT(loudest, 1);
    EXPECT_TRUE(view->test().testing());
    // With a duration of five seconds this stops at 4999 ms, where the test must still be running;
    // the next 1 ms reaches 5000 and ends it. Events are processed in between so that an end
    // queued too early would show.
    clock->advance(MicrophoneTestModel::testDuration - 1ms);
    QApplication::processEvents();
    EXPECT_TRUE(view->test().testing());
    // Its five seconds up, it ends.
    clock->advance(1ms);
    ASSERT_TRUE(pumpUntil([&] { return !view->test().testing(); }, 10s));
    EXPECT_EQ(view->statusLine()->text(), MicrophoneTestModel::heardStatus);
    EXPECT_EQ(view->meter()->value(), 0);
    // The microphone is free again.
    ASSERT_TRUE(dictation->start(std::optional<std::string>("vmic")));
    dictation->cancel();
}

TEST(DictationSettingsDesktop, EveryViewIsKeptAsAPictureOfTheScreen) {
    QUORLANE_REQUIRE_DESKTOP();
    test::qtApplication();
    SettingsModel settings(Configuration::defaultValue());
    settings.onUpdate = [&](SettingsModel::Mutation mutation) {
        Configuration next = settings.config();
        mutation(next);
        settings.setConfig(next.validated());
    };
    Configuration config = settings.config();
    config.speechToText.enabled = true;
    DictationAppProfile mail;
    mail.id = UUID::random();
    mail.name = "Mail";
    mail.match.bundleIdentifier = "org.gnome.Evolution";
    DictationAppProfile terminal;
    terminal.id = UUID::random();
    terminal.name = "Terminal";
    // The two profiles differ in how they match: one by bundle identifier, this disabled one by
    // application name.
    terminal.enabled = false;
    terminal.match.applicationName = "Terminal";
    config.speechToText.appProfiles = {mail, terminal};
    // Set directly rather than through onUpdate, so the sample profiles do not pass through
    // validated().
    settings.setConfig(config);
    settings.setGranted({{Permission::microphone, true}, {Permission::accessibility, true}});
    // The factory hands back an empty pointer, so no real transcriber is created for the pictures.
    settings.transcriberFactory = [](SpeechToTextBackend, const APIEndpointConfig&, const std::optional<std::string>&) {
        return std::shared_ptr<Transcribing>();
    };

    Window window("Dictation");
    auto* practice = new DictationPracticeView(settings, &window.widget);
    window.form->addRow(practice);
    auto* readiness = new SpeechReadinessView(settings, &window.widget);
    window.form->addRow(readiness);
    auto* profiles = new DictationAppProfilesEditor(settings, &window.widget);
    window.form->addRow(profiles);
    window.widget.show();
    keepScreen("dictation-settings-views-desktop.png");
    practice->startButton()->click();
    keepScreen("dictation-practice-desktop.png");
    // Practice is ended before the profiles sheet opens, so the two are pictured separately.
    practice->finishPractice();

    profiles->button()->click();
    ASSERT_TRUE(profiles->sheet());
    keepScreen("dictation-app-profiles-desktop.png");
    profiles->manager()->doneButton()->click();
    // The sheet is waited for rather than checked right after the click, since its closing may
    // need the event loop to run.
    ASSERT_TRUE(pumpUntil([&] { return profiles->sheet() == nullptr; }, 5s));
}

}  // namespace app_DictationSettingsDesktopTests
using namespace app_DictationSettingsDesktopTests;
}  // namespace quorlane
