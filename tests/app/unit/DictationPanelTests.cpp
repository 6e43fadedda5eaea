/*
 * Drives the dictation indicator, the microphone level meter and the transcript chooser as real
 * widgets and reads their state back. A hand-moved clock makes the elapsed times exact, and
 * chooser answers are collected in a list so that a missing or repeated answer shows. The later
 * tests pretend that a native window was destroyed from outside by calling the callback registered
 * with a fake watch. The chooser must then answer none, while the indicator must replace its
 * window and keep its state.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWidget>

#include <filesystem>

#include "../AppTestApplication.hpp"
#include "app/chooser/TranscriptChooserPanel.hpp"
#include "windows/WindowDestructionWatching.hpp"
#include "app/indicator/MicrophoneLevelView.hpp"
#include "app/indicator/SttIndicator.hpp"
#include "dictation/SttFailure.hpp"
#include "support/InMemoryPreferencesStore.hpp"
#include "support/ManualClock.hpp"
#include "transcript/TranscriptChooserState.hpp"

namespace quorlane {
namespace app_unit_DictationPanelTests {

using namespace std::chrono_literals;
using Backend = SpeechToTextBackend;

// Saving is best effort: the result is not checked, so an unwritten picture does not fail the
// test.
void keepScreenshot(QWidget* window, const std::string& name) {
    const std::filesystem::path artifacts = QUORLANE_ARTIFACT_DIR;
    std::filesystem::create_directories(artifacts);
    window->grab().save(QString::fromStdString((artifacts / name).string()));
}

TEST(MicrophoneLevelViewTests, SegmentsAndPeak) {
    using Color = MicrophoneLevelView::SegmentColor;
    // The meter has 30 segments, so half level lights 0.5 × 30 = 15.
    EXPECT_EQ(MicrophoneLevelView::litSegments(0.5F), 15);
    EXPECT_EQ(MicrophoneLevelView::litSegments(1.0F), 30);
    // Indices start at zero and the second argument is the number of lit segments. Of 30, index 20
    // is the last green, orange starts at 21 and index 27 is red. With 15 lit, the last lit index
    // is 14, so 15 is unlit.
    EXPECT_EQ(MicrophoneLevelView::segmentColor(20, 30), Color::green);
    EXPECT_EQ(MicrophoneLevelView::segmentColor(21, 30), Color::orange);
    EXPECT_EQ(MicrophoneLevelView::segmentColor(27, 30), Color::red);
    EXPECT_EQ(MicrophoneLevelView::segmentColor(15, 15), Color::unlit);
    // A very low peak gets no marker at all, while a full one lands on 355, the last pixel of a
    // 356 pixel width, rather than one past it.
    EXPECT_FALSE(MicrophoneLevelView::peakX(356, 0.01F));
    EXPECT_EQ(MicrophoneLevelView::peakX(356, 1.0F), 355);
    // Ten pixels shared by 30 segments would be less than one each; the width is held at one so
    // that segments do not vanish.
    EXPECT_EQ(MicrophoneLevelView::segmentWidth(10), 1);
}

class DictationPanelTest : public ::testing::Test {
protected:
    // Widgets cannot be constructed before the application object, so it is made sure of ahead of
    // each test body.
    void SetUp() override { test::qtApplication(); }
};

TEST_F(DictationPanelTest, IndicatorShowsATakeWithoutTakingFocusAndHidesOnIdle) {
    auto clock = std::make_shared<ManualClock>();
    SttIndicator indicator(clock);
    // Another window is activated first, so that an indicator taking the activation would be
    // noticed.
    QWidget focused;
    focused.show();
    focused.activateWindow();

    SttLiveInfo info;
    info.activity = SttActivity::recording;
    info.startedAt = clock->now();
    info.micLive = true;
    info.seq = 1;
    info.captureHealth = CaptureHealth::listening;
    info.partialPresentation = PartialTranscriptPresentation{"hello there ", "general", "hello there general"};
    indicator.update(info);
    clock->advance(1500ms);
    // The level carries the take's own start time along with the current time. The clock stands
    // 1500 ms after that start, hence "0:01.5" below.
    indicator.updateMicrophoneLevel({0.3F, clock->now(), *info.startedAt});
    QWidget* window = indicator.window();
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(window->width(), 420);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    // Refusing focus is not enough: mouse input must also pass through to whatever lies beneath
    // the indicator.
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_NE(QApplication::activeWindow(), window);
    const auto texts = indicator.visibleTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "Listening  ·  0:01.5");
    keepScreenshot(window, "dictation-indicator.png");

    // A default state with a higher sequence number stands for the end of the take.
    SttLiveInfo idle;
    idle.seq = 2;
    indicator.update(idle);
    EXPECT_FALSE(window->isVisible());
    // A notice can bring the window back with no take running. This short one fits the height of
    // 56, which the next test uses as its mark for a single line.
    indicator.flashNotice("No recoverable dictation", 2.4);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->height(), 56);
}

// Long lines wrap and their rows grow with them: nothing is cut off.
TEST_F(DictationPanelTest, IndicatorRowsGrowToTheirWrappedText) {
    auto clock = std::make_shared<ManualClock>();
    SttIndicator indicator(clock);
    QWidget* window = indicator.window();
    // A wrapped label needs more height the narrower it is, so the check asks for the height its
    // text needs at the present width. A hidden label does not count as fitting.
    const auto fits = [window](const char* name) {
        auto* label = window->findChild<QLabel*>(name);
        return label->isVisible() && label->height() >= label->heightForWidth(label->width());
    };
    // The longest notice a take can end with.
    indicator.flashNotice(SttFailure{SttFailure::Kind::microphoneLost, std::nullopt, true}.notice(), 5);
    // Taller than the short notice, so the window itself grew with the text.
    EXPECT_GT(window->height(), 56);
    EXPECT_TRUE(fits("indicatorTitle"));
    keepScreenshot(window, "dictation-indicator-notice.png");
    indicator.hide();

    SttLiveInfo info;
    info.activity = SttActivity::transcribing;
    info.backend = Backend::whisper;
    info.firstRun = true;
    info.seq = 1;
    indicator.update(info);
    EXPECT_TRUE(fits("indicatorDetail"));
    EXPECT_TRUE(fits("indicatorDevice"));
    keepScreenshot(window, "dictation-indicator-first-run.png");
    indicator.hide();

    // Listening with the model still to be fetched: the row says so, with the size.
    SttLiveInfo listening;
    listening.activity = SttActivity::recording;
    listening.backend = Backend::parakeet;
    listening.startedAt = clock->now();
    listening.micLive = true;
    listening.captureHealth = CaptureHealth::listening;
    // The hint counts in decimal megabytes: 713,975,456 bytes is 713.98 million and shows as 714
    // MB. Binary units would give about 681.
    listening.downloadBytesOnStop = 713'975'456;
    listening.seq = 2;
    indicator.update(listening);
    EXPECT_TRUE(fits("indicatorHint"));
    EXPECT_EQ(window->findChild<QLabel*>("indicatorHint")->text(), "Release to download the Parakeet model (714 MB)");
    keepScreenshot(window, "dictation-indicator-download-hint.png");
}

// Sets only the three values these tests vary and leaves the rest of the group at its defaults.
TranscriptGroup group(std::vector<Backend> backends, std::string text, double elapsed) {
    TranscriptGroup g;
    g.backends = std::move(backends);
    g.text = std::move(text);
    g.fastestElapsed = elapsed;
    return g;
}

TEST_F(DictationPanelTest, ChooserEditsAndChoosesOnce) {
    auto preferences = std::make_shared<InMemoryPreferencesStore>();
    TranscriptChooserPanel panel(preferences);
    std::vector<std::optional<TranscriptChooserResult>> results;
    // Two engines have a transcript and a third is passed as having returned nothing. The header
    // counts only the first two and names the third in brackets.
    panel.present({group({Backend::appleSpeechAnalyzer}, "the meeting is at three", 0.8),
                   group({Backend::remoteAPI}, "um the meeting is at 3", 1.4)},
                  {Backend::localAPI}, TranscriptProcessingConfiguration{}, {}, 1, std::nullopt, {}, std::nullopt,
                  [&](auto result) { results.push_back(result); });
    QWidget* window = panel.window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "Choose a transcript");
    EXPECT_EQ(window->findChild<QLabel*>("chooserHeader")->text().toStdString(),
              "2 engines produced 2 different transcripts — pick one.  (" + std::string(displayName(Backend::localAPI)) +
                  " returned nothing.)  Use Edit to change a transcript in place before inserting.");
    keepScreenshot(window, "transcript-chooser.png");

    // Filler removal changes the inserted text and is saved for later presentations.
    window->findChild<QCheckBox*>("fillersOption")->setChecked(true);
    // The choice is stored as soon as the box is ticked, before anything is inserted.
    EXPECT_TRUE(TranscriptComparisonPreferences::load(*preferences).removeFillerWords);
    // Row names count from zero, so this opens the second transcript.
    window->findChild<QToolButton*>("editRow1")->click();
    auto* editor = window->findChild<QPlainTextEdit*>("rowEditor1");
    ASSERT_TRUE(editor);
    // Return belongs to the open editor; Escape closes only the editor. Elsewhere Return inserts.
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(editor->toPlainText().contains('\n'));
    // Replaces the whole text, including the line break just typed. The "um" is left in so that
    // the filler removal has something to remove.
    editor->setPlainText("um the meeting is at three thirty");
    // Closing the editor this way keeps the edit, as the result below contains the new text.
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(panel.window());
    // The key goes to a control outside the editor, where Return means insert.
    QTest::keyClick(window->findChild<QCheckBox*>("fillersOption"), Qt::Key_Return);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0]);
    EXPECT_EQ(results[0]->selectedIndex, 1);
    // Filler removal applies to the inserted text only. The candidate list keeps the edited
    // wording with its "um", and index 1 is recorded as edited by hand.
    EXPECT_EQ(results[0]->text, "the meeting is at three thirty");
    EXPECT_EQ(results[0]->candidateTexts[1], "um the meeting is at three thirty");
    EXPECT_EQ(results[0]->editedIndices, std::set<int>{1});
    // Finishing again after an answer must be silent, as the receiver may be called only once for
    // a presentation.
    panel.finish(std::nullopt);
    EXPECT_EQ(results.size(), 1u);
}

TEST_F(DictationPanelTest, ChooserClosedAnswersNoneAndAskingForNoGroupsToo) {
    // Null preferences are accepted: the panel must work with no store to load from or save to.
    TranscriptChooserPanel panel(nullptr);
    std::vector<std::optional<TranscriptChooserResult>> results;
    panel.present({group({Backend::appleSpeechAnalyzer}, "a", 1), group({Backend::remoteAPI}, "b", 1)}, {},
                  TranscriptProcessingConfiguration{}, {}, std::nullopt, std::nullopt, {}, std::string("Fixture"),
                  [&](auto result) { results.push_back(result); });
    // The title gains its suffix because a fixture label is given; the chooser in the test above
    // passes none and has the plain title.
    EXPECT_EQ(panel.window()->windowTitle(), "Choose a transcript — UI fixture");
    panel.window()->close();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0]);

    TranscriptChooserPanel empty(nullptr);
    std::vector<std::optional<TranscriptChooserResult>> none;
    empty.present({}, {}, TranscriptProcessingConfiguration{}, {}, std::nullopt, std::nullopt, {}, std::nullopt,
                  [&](auto result) { none.push_back(result); });
    // No events are run before this check, so with nothing to choose from the answer has to come
    // from within the call itself.
    ASSERT_EQ(none.size(), 1u);
    EXPECT_FALSE(none[0]);
}

// A destruction watch whose reports the test sends.
struct ChooserDestructionWatch final : WindowDestructionWatching {
    // Keyed by native window number. Calling an entry plays the part of the window system
    // reporting that window destroyed.
    std::map<std::uint64_t, std::function<void()>> watched;
    // Watching the same window again replaces its earlier callback.
    void watch(std::uint64_t window, std::function<void()> destroyed) override { watched[window] = std::move(destroyed); }
    void forget(std::uint64_t window) override { watched.erase(window); }
};

// Another client destroys the chooser's window: no close request reaches the toolkit, and the take
// waiting on the chooser is answered none all the same.
TEST_F(DictationPanelTest, AChooserWhoseWindowAnotherClientDestroysAnswersNone) {
    auto watch = std::make_shared<ChooserDestructionWatch>();
    TranscriptChooserPanel panel(nullptr, watch);
    std::vector<std::optional<TranscriptChooserResult>> results;
    panel.present({group({Backend::appleSpeechAnalyzer}, "a", 1), group({Backend::remoteAPI}, "b", 1)}, {},
                  TranscriptProcessingConfiguration{}, {}, std::nullopt, std::nullopt, {}, std::nullopt,
                  [&](auto result) { results.push_back(result); });
    // The watch must have been registered under the native number of the window actually shown, or
    // a real report would never match it.
    const auto native = static_cast<std::uint64_t>(panel.window()->winId());
    ASSERT_TRUE(watch->watched.contains(native));
    watch->watched.at(native)();
    // Lets pending events run first, so the answer need not come from inside the callback.
    QApplication::processEvents();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0]);
    EXPECT_EQ(panel.window(), nullptr);
}

// Another client destroys the indicator's window: Qt hears nothing and would map the dead window
// again. The indicator is made anew on the same state: a shown one shows again at once, a hidden
// one at the next take.
TEST_F(DictationPanelTest, AnIndicatorWhoseWindowAnotherClientDestroysIsMadeAnew) {
    auto clock = std::make_shared<ManualClock>();
    auto watch = std::make_shared<ChooserDestructionWatch>();
    SttIndicator indicator(clock, watch);
    // Reports the window as destroyed and waits until its widgets are really deleted. A failed
    // assertion in here leaves only the lambda, which is why the calls are wrapped in a check for
    // fatal failures.
    const auto destroy = [&](QWidget* window) {
        const QPointer<QWidget> gone(window);
        const auto native = static_cast<std::uint64_t>(window->winId());
        ASSERT_TRUE(watch->watched.contains(native));
        watch->watched.at(native)();
        QApplication::processEvents();
        ASSERT_TRUE(test::runLoopUntil([&] { return gone.isNull(); })) << "the dead window's widgets go";
    };
    SttLiveInfo recording;
    recording.activity = SttActivity::recording;
    recording.startedAt = clock->now();
    recording.micLive = true;
    recording.seq = 1;
    recording.captureHealth = CaptureHealth::listening;
    indicator.update(recording);
    clock->advance(1500ms);
    indicator.updateMicrophoneLevel({0.3F, clock->now(), *recording.startedAt});
    QPointer<QWidget> first = indicator.window();
    ASSERT_TRUE(first && first->isVisible());
    // Taken while the clock stands at 1500 ms. The clock does not move during the rebuild, so the
    // new window must show exactly these texts.
    const auto texts = indicator.visibleTexts();

    // Mid-take: the new window shows what the old one showed, where it was, and keeps counting.
    ASSERT_NO_FATAL_FAILURE(destroy(first));
    EXPECT_FALSE(first) << "the dead window's widgets go";
    QPointer<QWidget> second = indicator.window();
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(indicator.visibleTexts(), texts);
    // Window flags belong to the window, so the replacement has to be given them afresh.
    EXPECT_TRUE(second->windowFlags().testFlag(Qt::WindowTransparentForInput));
    clock->advance(1000ms);
    indicator.updateMicrophoneLevel({0.3F, clock->now(), *recording.startedAt});
    // The time still counts from the start of the take: 1500 ms before the loss and 1000 ms after
    // make 2.5 seconds. Counting from the rebuild would show 0:01.0.
    EXPECT_EQ(indicator.visibleTexts().front(), "Listening  ·  0:02.5");

    // Destroyed while hidden: nothing shows until the next take, which shows on a new window.
    SttLiveInfo idle;
    idle.seq = 2;
    indicator.update(idle);
    ASSERT_FALSE(second->isVisible());
    ASSERT_NO_FATAL_FAILURE(destroy(second));
    EXPECT_FALSE(second);
    // The replacement exists already but stays hidden, as no take is running.
    ASSERT_NE(indicator.window(), nullptr);
    EXPECT_FALSE(indicator.window()->isVisible());
    // A new take has its own start time, so the display begins again at zero, and its sequence
    // number follows that of the idle state.
    recording.startedAt = clock->now();
    recording.seq = 3;
    indicator.update(recording);
    EXPECT_TRUE(indicator.window()->isVisible());
    EXPECT_EQ(indicator.visibleTexts().front(), "Listening  ·  0:00.0");
    // The replacement must be watched as well, or a second destruction would go unnoticed.
    EXPECT_TRUE(watch->watched.contains(static_cast<std::uint64_t>(indicator.window()->winId())));
}

TEST(TranscriptChooserTextTests, PhraseLength) {
    EXPECT_EQ(TranscriptChooserPanel::phraseLengthText(1), "up to 1 word");
    EXPECT_EQ(TranscriptChooserPanel::phraseLengthText(3), "up to 3 words");
}

}  // namespace app_unit_DictationPanelTests
using namespace app_unit_DictationPanelTests;
}  // namespace quorlane
