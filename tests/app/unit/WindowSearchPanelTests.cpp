/*
 * Shows the picker, the typed prompt and the trace overlay as real Qt widgets and checks their
 * sizes, texts and answers. Picker and prompt share one rule: a showing is answered exactly once,
 * whether by a choice, a dismissal, a newer showing, the loss of its window or the panel's own
 * destruction. The overlay has no answer to give; it follows the states passed to it, hides after
 * a finished one, and makes way for the picker. Reports of a destroyed window come from another
 * thread, so the event loop has to run before their effect is checked. Pictures are written along
 * the way but not compared.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <map>
#include <thread>

#include "../AppTestApplication.hpp"
#include "app/placement/AppSurfacePlacement.hpp"
#include "app/search/ElidedTextLabel.hpp"
#include "app/search/ScoreBarView.hpp"
#include "app/search/WindowPickerCellView.hpp"
#include "app/search/WindowPickerDetailPane.hpp"
#include "app/search/WindowPickerPanel.hpp"
#include "app/search/WindowSearchInputPanel.hpp"
#include "app/search/WindowSearchTraceOverlay.hpp"
#include "support/ManualClock.hpp"
#include "support/TestMainThread.hpp"
#include "windows/WindowDestructionWatching.hpp"

namespace quorlane {
namespace app_unit_WindowSearchPanelTests {

using namespace std::chrono_literals;
using Row = WindowSearchPickerViewState::Row;
using Segment = WindowSearchSnippet::Segment;

// Renders the window into the artifact directory set at build time, creating it when needed. An
// earlier picture of the same name is replaced.
void keepScreenshot(QWidget* window, const std::string& name) {
    const std::filesystem::path artifacts = QUORLANE_ARTIFACT_DIR;
    std::filesystem::create_directories(artifacts);
    // Widgets added to a shown window appear once the event loop has run.
    QApplication::processEvents();
    window->grab().save(QString::fromStdString((artifacts / name).string()));
}

// Encodes a one-colour image in memory, giving the kind of bytes the picker receives as a
// thumbnail. A flat colour survives scaling, so a single pixel is enough to recognise it later.
std::vector<std::uint8_t> pngOf(QColor colour) {
    QImage image(264, 168, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer writes into the byte array above and must be open for writing before the image is
    // saved to it.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

// A row with all parts filled in; a test then changes what it is about. The four partial scores
// add up to the full 100.
Row row(std::uint32_t id, std::string app, std::optional<std::string> title) {
    Row r;
    r.windowID = id;
    r.appName = std::move(app);
    r.title = std::move(title);
    r.scorePercent = 100;
    r.semanticPercent = 40;
    r.exactPercent = 30;
    r.lexicalPercent = 20;
    r.recencyPercent = 10;
    // The pieces carry no blanks at their ends, because the snippet is joined with a space between
    // segments. The full text below brings its own blanks.
    r.snippetSegments = {{"…", false}, {"quarterly", true}, {"report draft for the board", false}};
    // Two facts here; the detail pane adds a "Seen" row of its own after them.
    r.detail.facts = {{"Window", std::to_string(id)}, {"Score", "100%"}};
    r.detail.fullTextSegments = {{"The ", false}, {"quarterly", true}, {" report draft", false}};
    // Gives "5s ago" when it is shown within the next second, since the age is cut down to whole
    // seconds.
    r.detail.lastSeen = std::chrono::system_clock::now() - 5s;
    return r;
}

WindowSearchPickerViewState state(std::string query, std::vector<Row> rows) {
    WindowSearchPickerViewState s;
    s.query = std::move(query);
    s.rows = std::move(rows);
    return s;
}

// Keeps what the prompt watches; a test reports a window's end from a thread of its own, as the
// platform's watcher does.
class RecordingDestructionWatcher final : public WindowDestructionWatching {
public:
    // Files the callback under the window's id and notes the order, so the last entry of watched
    // is the newest window.
    void watch(std::uint64_t window, std::function<void()> destroyed) override {
        handlers[window] = std::move(destroyed);
        watched.push_back(window);
    }
    // Just notes the call and keeps the handler, so a test can still deliver a report that comes
    // too late.
    void forget(std::uint64_t window) override { forgotten.push_back(window); }
    // The thread is joined, so the handler has returned by the end of the call; what it hands to
    // the GUI thread still waits for the event loop. An id that was not watched makes at() throw.
    void report(std::uint64_t window) { std::thread(handlers.at(window)).join(); }

    std::map<std::uint64_t, std::function<void()>> handlers;
    std::vector<std::uint64_t> watched;
    std::vector<std::uint64_t> forgotten;
};

class WindowSearchPanelTest : public ::testing::Test {
protected:
    void SetUp() override { test::qtApplication(); }
};

// Checks the pure calculations of the picker, which need no window and so no Qt application.
TEST(WindowPickerPanelRules, SizesTimesAndTitles) {
    struct Case {
        Size visible;
        Size expected;
    };
    // On the 2560 by 1415 screen the panel takes about 66 % of the width and 74 % of the height.
    // The 3000 wide one stops at 1700, the 1440 by 900 one is raised to 1100 by 680, and a height
    // of 700 leaves 620, which is 80 less than the screen.
    for (const Case& c : {Case{{1440, 900}, {1100, 680}}, Case{{2560, 1415}, {1690, 1047}},
                          Case{{3000, 1600}, {1700, 1184}}, Case{{1440, 700}, {1100, 620}}}) {
        EXPECT_EQ(WindowPickerPanel::panelSize(c.visible), c.expected) << c.visible.width << "x" << c.visible.height;
    }
    const WallTime now = std::chrono::system_clock::now();
    // Age in seconds to text, against one fixed "now", so the time the test takes cannot shift a
    // result. A negative age lies in the future.
    const auto ago = [now](double s) {
        return WindowPickerPanel::relativeSeen(now - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                          std::chrono::duration<double>(s)),
                                               now);
    };
    EXPECT_EQ(ago(0.4), "just now");
    // A time slightly ahead of now, as after a clock change, must not show as a negative age.
    EXPECT_EQ(ago(-3), "just now");
    // Ages are cut down, not rounded: 59.9 s stays 59 s, and 3599 s is 59 whole minutes.
    EXPECT_EQ(ago(59.9), "59s ago");
    EXPECT_EQ(ago(3599), "59m ago");
    EXPECT_EQ(ago(7200), "2h ago");
    // There is no unit above hours: two days are 172800 s, which gives 48 hours.
    EXPECT_EQ(ago(2 * 86400), "48h ago");
    EXPECT_EQ(WindowPickerPanel::title(""), "Results for “(empty query)”");
    EXPECT_EQ(WindowPickerPanel::title("mail"), "Results for “mail”");
    EXPECT_EQ(WindowPickerPanel::retryTitle(WindowSearchInput::voice), "Speak again");
    EXPECT_EQ(WindowPickerPanel::retryTitle(WindowSearchInput::text), "Search again");
    // The list keeps 320 and the details 300 while there is room; the first layout gives 60 %.
    EXPECT_EQ(WindowPickerPanel::listWidth(1000, 1, 600), 600);
    // 1000 less the 1 for the handle and the 300 for the details leaves 699, so the wanted 900 is
    // cut.
    EXPECT_EQ(WindowPickerPanel::listWidth(1000, 1, 900), 699);
    EXPECT_EQ(WindowPickerPanel::listWidth(1000, 1, 100), 320);
    // 500 - 1 - 300 leaves 199, less than the list's own minimum. The list wins and the details
    // get the shortage.
    EXPECT_EQ(WindowPickerPanel::listWidth(500, 1, 450), 320);
}

TEST(WindowPickerRowRules, ScoreLineTitleAndBar) {
    // Without a window title the app name stands alone, with no dash after it.
    Row r = row(7, "Firefox", std::nullopt);
    EXPECT_EQ(WindowPickerCellView::titleText(r), "Firefox");
    EXPECT_EQ(WindowPickerCellView::scoreLine(r), "100%   ·   semantic 40 · exact 30 · lexical 20 · recency 10");
    r.title = "Inbox";
    // Tab title and badge are optional parts: each adds its own separator, so a line without them
    // ends cleanly at the last score.
    r.matchedTabTitle = "Quarterly report";
    r.backendBadge = "OCR";
    EXPECT_EQ(WindowPickerCellView::titleText(r), "Firefox — Inbox");
    EXPECT_EQ(WindowPickerCellView::scoreLine(r),
              "100%   ·   semantic 40 · exact 30 · lexical 20 · recency 10   ·  tab: Quarterly report   ·  OCR");
    // All scores zero gives zero widths; a share of the sum would otherwise divide by zero.
    EXPECT_EQ(ScoreBarView::segmentWidths(240, {0, 0, 0, 0}), (std::array<double, 4>{0, 0, 0, 0}));
    // The widths show shares of the sum, not the scores themselves, so a lone 50 fills the whole
    // bar.
    EXPECT_EQ(ScoreBarView::segmentWidths(240, {50, 0, 0, 0}), (std::array<double, 4>{240, 0, 0, 0}));
    // The sum is 60, so 30, 10 and 20 take 120, 40 and 80 of the 240.
    EXPECT_EQ(ScoreBarView::segmentWidths(240, {30, 10, 0, 20}), (std::array<double, 4>{120, 40, 0, 80}));
    // Window text is escaped before it goes into rich text, or a "<" on screen would be read as
    // markup. The matched piece is wrapped in the highlight after that.
    EXPECT_EQ(WindowPickerCellView::snippetHtml({{"a<b", false}, {"match", true}}).toStdString(),
              "a&lt;b <b style=\"background-color: rgba(255, 204, 0, 77);\">match</b>");
}

TEST_F(WindowSearchPanelTest, LongTitlesAreShortenedWithAnEllipsisAfterTwoLines) {
    const QString title = QString("Chromium — ") + QString("a very long document title that goes on ").repeated(6) + "END";
    // A pixel size, so the text's width does not change with the screen's resolution setting as a
    // point size would.
    QFont font = QApplication::font();
    font.setPixelSize(13);
    struct Case {
        QString text;
        int width;
        int lines;
        bool elided;
    };
    // Covers a long text, one that fits, a width of zero, which gives no lines, and a 320-letter
    // word with no blank to break at, which must still fill two lines.
    for (const auto& c : {Case{title, 260, 2, true}, Case{"Files — Home", 260, 1, false}, Case{"x", 0, 0, false},
                          Case{QString("unbroken").repeated(40), 200, 2, true}}) {
        const auto lines = ElidedTextLabel::elidedLines(c.text, font, c.width, 2);
        ASSERT_EQ(lines.size(), c.lines) << c.text.toStdString();
        // Measured with the same font that did the breaking, the ellipsis included, so a shortened
        // line must not run past the edge.
        for (const auto& line : lines) EXPECT_LE(QFontMetrics(font).horizontalAdvance(line), c.width);
        // The zero-width case has no lines, and taking the last element of an empty list is not
        // allowed.
        if (c.lines > 0) {
            EXPECT_EQ(lines.back().endsWith(QChar(0x2026)), c.elided) << lines.back().toStdString();
        }
    }

    // In a row and in the detail pane: two whole lines, the full title kept for the details.
    WindowPickerCellView cell;
    cell.resize(420, 120);
    // Leaves out the first 11 characters, "Chromium — ", because the cell puts the app name in
    // front itself. The full text then equals the original title again.
    cell.configure(row(1, "Chromium", title.mid(11).toStdString()), QPixmap(), QString());
    cell.show();
    // The label can break its text once it has its real width, which the layout gives it when
    // events are processed.
    QApplication::processEvents();
    const auto shown = cell.titleLabel()->text();
    // One line break means two lines.
    EXPECT_EQ(shown.count('\n'), 1) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_EQ(cell.titleLabel()->fullText(), title);
    // Room for two lines and 2 pixels more, so the label does not claim height for the text it cut
    // off.
    EXPECT_LE(cell.titleLabel()->height(), QFontMetrics(cell.titleLabel()->font()).lineSpacing() * 2 + 2);

    WindowPickerDetailPane pane;
    // 300 wide, the least the details keep beside the list, where shortening matters most.
    pane.resize(300, 400);
    pane.configure(row(1, "Chromium", "x").detail, title.toStdString(), "now");
    pane.show();
    QApplication::processEvents();
    EXPECT_EQ(pane.titleText(), title.toStdString());
    // Looks at the label itself: titleText() gives the full title, while the label shows the
    // shortened one.
    const auto* label = pane.findChild<QLabel*>("detailTitle");
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
    EXPECT_EQ(label->text().count('\n'), 1);
}

TEST_F(WindowSearchPanelTest, DetailPaneShowsOnlyTheSectionsWithContentAndSeenLast) {
    WindowPickerDetailPane pane;
    pane.resize(420, 500);
    EXPECT_EQ(pane.placeholderText(), "Select a result to see its full details.");

    WindowSearchPickerViewState::Detail detail = row(3, "Terminal", "build").detail;
    // Blanks, tabs and line breaks count as no text, so no heading appears above an empty section.
    detail.fullTextSegments = {{"  \n\t ", false}};
    pane.configure(detail, "Terminal — build", "5s ago");
    EXPECT_EQ(pane.titleText(), "Terminal — build");
    EXPECT_TRUE(pane.sectionHeaders().empty());
    const auto facts = pane.factRows();
    // The two facts of the row and the added "Seen", which comes last.
    ASSERT_EQ(facts.size(), 3u);
    EXPECT_EQ(facts.back(), (std::pair<std::string, std::string>{"Seen", "5s ago"}));

    // The pane is configured again without being rebuilt, so sections missing before have to
    // appear now.
    detail.fullTextSegments = {{"make ", false}, {"all", true}};
    detail.descriptionSegments = std::vector<Segment>{{"A terminal running make", false}};
    detail.tabTitles = {"one", "two"};
    pane.configure(detail, "Terminal — build", "5s ago");
    EXPECT_EQ(pane.sectionHeaders(), (std::vector<std::string>{"RECOGNIZED TEXT", "DESCRIPTION", "TABS"}));
    // No detail means nothing is selected: old sections must go and the hint come back.
    pane.configure(std::nullopt, "", "");
    EXPECT_TRUE(pane.sectionHeaders().empty());
    EXPECT_EQ(pane.placeholderText(), "Select a result to see its full details.");
}

TEST_F(WindowSearchPanelTest, PickerAnswersOncePerPresentation) {
    WindowPickerPanel picker;
    std::vector<WindowPickerOutcome> answers;
    const auto record = [&answers](WindowPickerOutcome o) { answers.push_back(o); };

    picker.present(state("mail", {}), {}, WindowSearchInput::text, record);
    // With no rows there is nothing to pick, so cancel is answered inside present() and no window
    // is made.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], WindowPickerOutcome::cancel());
    EXPECT_EQ(picker.window(), nullptr);

    // One row, no title: selected, detail shown, Return picks it.
    picker.present(state("", {row(41, "Files", std::nullopt)}), {}, WindowSearchInput::voice, record);
    ASSERT_NE(picker.window(), nullptr);
    EXPECT_EQ(picker.window()->windowTitle().toStdString(), "Results for “(empty query)”");
    // The first row is selected from the start, which is why Return works without a click.
    EXPECT_EQ(picker.selection().selectedIndex, 0);
    EXPECT_EQ(picker.detailPane()->titleText(), "Files");
    EXPECT_EQ(picker.window()->findChild<QPushButton*>("pickerRetry")->text().toStdString(), "Speak again");
    // Sent to the list, which takes the keys in the picker, not to the window around it.
    QTest::keyClick(picker.list(), Qt::Key_Return);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1], WindowPickerOutcome::pick(41));
    EXPECT_EQ(picker.window(), nullptr);

    // A second presentation answers the waiting one with cancel.
    picker.present(state("q", {row(1, "A", "a"), row(2, "B", "b")}), {}, WindowSearchInput::text, record);
    // The first presentation's callback must still be called, or the search waiting on it would
    // hang.
    picker.present(state("q", {row(3, "C", "c")}), {}, WindowSearchInput::text, record);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[2], WindowPickerOutcome::cancel());
    picker.window()->findChild<QPushButton*>("pickerRetry")->click();
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[3], WindowPickerOutcome::retry());
    // The retry already used up the answer, so a cancel after it must not call the callback again.
    picker.cancel();  // nothing waits any more
    EXPECT_EQ(answers.size(), 4u);

    // Escape, Cancel and the close button all cancel; a double-click picks the row clicked.
    for (int gesture = 0; gesture < 4; ++gesture) {
        // Presented anew for each gesture, because the one before has closed the window.
        picker.present(state("q", {row(1, "A", "a"), row(2, "B", "b")}), {}, WindowSearchInput::text, record);
        QWidget* window = picker.window();
        if (gesture == 0) QTest::keyClick(picker.list(), Qt::Key_Escape);
        if (gesture == 1) window->findChild<QPushButton*>("pickerCancel")->click();
        if (gesture == 2) window->close();
        if (gesture == 3) {
            picker.activateRow(7);  // a double-click on no row does nothing
            picker.activateRow(1);
        }
    }
    // Four before the loop and one for each gesture. An answer for the row that does not exist
    // would make it nine.
    ASSERT_EQ(answers.size(), 8u);
    EXPECT_EQ(answers[4], WindowPickerOutcome::cancel());
    EXPECT_EQ(answers[5], WindowPickerOutcome::cancel());
    EXPECT_EQ(answers[6], WindowPickerOutcome::cancel());
    // The answer carries the window's id, not the row's position: row 1 holds window 2.
    EXPECT_EQ(answers[7], WindowPickerOutcome::pick(2));
}

TEST_F(WindowSearchPanelTest, PickerShowsRowsThumbnailsAndDetailsOfTheSelection) {
    WindowPickerPanel picker;
    std::optional<WindowPickerOutcome> answer;
    Row second = row(2, "Terminal", "make");
    second.detail.descriptionSegments = std::vector<Segment>{{"A terminal", false}};
    second.detail.tabTitles = {"build", "logs"};
    second.matchedTabTitle = "build";
    // Thumbnails are keyed by window id: a real picture for 1, three bytes that are no image for
    // 2, and none for 3.
    picker.present(state("quarterly report", {row(1, "Firefox", "Quarterly report — Docs"), second, row(3, "Files", std::nullopt)}),
                   {{1, pngOf(QColor(40, 90, 160))}, {2, {1, 2, 3}}}, WindowSearchInput::text,
                   [&answer](WindowPickerOutcome o) { answer = o; });
    QWidget* window = picker.window();
    ASSERT_NE(window, nullptr);
    // Sized from the screen's usable area, then kept 24 inside it.
    const Rect area = AppSurfacePlacement::visibleFrame(AppSurfacePlacement::Intent::pointer());
    const Size wanted = WindowPickerPanel::panelSize(area.size);
    // 24 on both sides makes 48. On a small screen this limit can be lower than the panel's own
    // minimum size, and then it wins.
    EXPECT_EQ(window->width(), int(std::min(wanted.width, area.size.width - 48)));
    EXPECT_EQ(window->height(), int(std::min(wanted.height, area.size.height - 48)));
    EXPECT_EQ(picker.list()->count(), 3);
    EXPECT_GE(picker.splitter()->sizes().at(0), 320);
    EXPECT_GE(picker.splitter()->sizes().at(1), 300);
    // The thumbnail that does not decode falls back to the symbol; the others are unaffected.
    auto* firstCell = dynamic_cast<WindowPickerCellView*>(picker.list()->itemWidget(picker.list()->item(0)));
    ASSERT_NE(firstCell, nullptr);
    // A pixel inside the picture, away from its edges. It keeps the source colour if the PNG was
    // decoded; the symbol would show another.
    EXPECT_EQ(firstCell->thumbnailLabel()->pixmap().toImage().pixelColor(66, 42), QColor(40, 90, 160));
    keepScreenshot(window, "window-search-picker.png");

    // Moves the selection as a click or an arrow key would; index and detail pane must follow
    // without a further call.
    picker.list()->setCurrentRow(1);
    EXPECT_EQ(picker.selection().selectedIndex, 1);
    EXPECT_EQ(picker.detailPane()->titleText(), "Terminal — make");
    EXPECT_EQ(picker.detailPane()->sectionHeaders(),
              (std::vector<std::string>{"RECOGNIZED TEXT", "DESCRIPTION", "TABS"}));
    // Comes from the 5 seconds set in row(), so it holds as long as the steps so far took less
    // than a second.
    EXPECT_EQ(picker.seenTexts()[1], "5s ago");
    keepScreenshot(window, "window-search-picker-detail.png");
    // The button takes the current selection, not the first row, so window 2 is picked.
    window->findChild<QPushButton*>("pickerCommit")->click();
    EXPECT_EQ(answer, WindowPickerOutcome::pick(2));
}

TEST_F(WindowSearchPanelTest, PromptTrimsAndAnswersOnce) {
    WindowSearchInputPanel prompt;
    std::vector<std::optional<std::string>> answers;
    const auto record = [&answers](std::optional<std::string> text) { answers.push_back(std::move(text)); };

    prompt.show("Search Windows", "e.g. github data processing", "", "Search", record);
    QWidget* window = prompt.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->size(), QSize(460, 116));
    EXPECT_EQ(window->windowTitle().toStdString(), "Search Windows");
    EXPECT_EQ(prompt.field()->placeholderText().toStdString(), "e.g. github data processing");
    // The geometry adds up: 16 + 428 + 16 is the width of 460. Submit ends at 348 + 96 = 444,
    // leaving the same margin, and Cancel ends at 340, a gap of 8 before it.
    EXPECT_EQ(prompt.field()->geometry(), QRect(16, 46, 428, 24));
    EXPECT_EQ(window->findChild<QPushButton*>("promptSubmit")->geometry(), QRect(348, 76, 96, 28));
    EXPECT_EQ(window->findChild<QPushButton*>("promptCancel")->geometry(), QRect(252, 76, 88, 28));
    EXPECT_EQ(window->findChild<QLabel*>("promptHint")->text().toStdString(),
              "Describe the window to bring to the front.");
    // Typed with blanks around and a double blank inside. Trimming takes the ends and leaves the
    // inner two.
    QTest::keyClicks(prompt.field(), " \tquarterly  report ");
    keepScreenshot(window, "window-search-prompt.png");
    QTest::keyClick(prompt.field(), Qt::Key_Return);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], "quarterly  report");
    // The answer closes the window, so a second Return has nothing to reach.
    EXPECT_EQ(prompt.window(), nullptr);

    // Only white space, Escape, the close button and a newer showing all answer none.
    prompt.show("Search Windows", "", "  \n ", "Search", record);
    prompt.window()->findChild<QPushButton*>("promptSubmit")->click();
    prompt.show("Search Windows", "", "old", "Search", record);
    QTest::keyClick(prompt.window(), Qt::Key_Escape);
    prompt.show("Search Windows", "", "old", "Search", record);
    prompt.window()->close();
    prompt.show("Search Windows", "", "first", "Search", record);
    // Showing again answers the waiting prompt with none first, then puts the new text in the
    // field.
    prompt.show("Search Windows", "", "second query", "Search", record);
    EXPECT_EQ(prompt.field()->text().toStdString(), "second query");
    // One typed query and four empty answers: blanks, Escape, close, and the prompt that was
    // replaced.
    ASSERT_EQ(answers.size(), 5u);
    for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(answers[i], std::nullopt) << i;
    prompt.submit();
    ASSERT_EQ(answers.size(), 6u);
    EXPECT_EQ(answers[5], "second query");
}

TEST_F(WindowSearchPanelTest, APromptWhoseWindowAnotherClientDestroysAnswersNoneAndTakesANewWindow) {
    auto watcher = std::make_shared<RecordingDestructionWatcher>();
    std::vector<std::optional<std::string>> answers;
    const auto record = [&answers](std::optional<std::string> text) { answers.push_back(std::move(text)); };
    // Declared outside the block because it is compared after the prompt has been destroyed.
    std::uint64_t replacement = 0;
    {
        WindowSearchInputPanel prompt(watcher);
        // The prompt's window exists and is watched from construction, before the first show.
        ASSERT_EQ(watcher->watched.size(), 1u);
        const std::uint64_t first = watcher->watched[0];
        prompt.show("Search Windows", "", "typed", "Search", record);
        // The window shown must be the very one being watched; if showing made another native
        // window, its end would go unnoticed.
        EXPECT_EQ(static_cast<std::uint64_t>(prompt.window()->winId()), first);

        watcher->report(first);
        // The report came from another thread. Its effect on the prompt appears when the GUI
        // thread handles its events.
        QApplication::processEvents();
        EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{std::nullopt}));
        EXPECT_FALSE(prompt.isWaiting());
        // The replacement is made and watched straight away, not at the next show.
        ASSERT_EQ(watcher->watched.size(), 2u);
        replacement = watcher->watched[1];
        EXPECT_NE(replacement, first);

        // A late second report about the old window leaves the new showing alone.
        prompt.show("Search Windows", "", "again", "Search", record);
        EXPECT_EQ(static_cast<std::uint64_t>(prompt.window()->winId()), replacement);
        // The old id's handler is still on file in the watcher, so this is the report of a window
        // the prompt has already given up.
        watcher->report(first);
        QApplication::processEvents();
        EXPECT_TRUE(prompt.isWaiting());
        // No third window: the late report must not be taken as the end of the current one.
        EXPECT_EQ(watcher->watched.size(), 2u);
        prompt.submit();
        EXPECT_EQ(answers.back(), "again");
    }
    // The prompt's own window ends with it: that is no one else's doing.
    EXPECT_NE(std::ranges::find(watcher->forgotten, replacement), watcher->forgotten.end());
}

// The picker's window destroyed by another client: the search waiting on it is answered cancel,
// and the next presentation shows in a window of its own.
TEST_F(WindowSearchPanelTest, APickerWhoseWindowAnotherClientDestroysAnswersCancel) {
    auto watcher = std::make_shared<RecordingDestructionWatcher>();
    std::vector<WindowPickerOutcome> answers;
    const auto record = [&answers](WindowPickerOutcome o) { answers.push_back(o); };
    WindowPickerPanel picker(watcher);
    picker.present(state("q", {row(1, "A", "a")}), {}, WindowSearchInput::text, record);
    ASSERT_NE(picker.window(), nullptr);
    ASSERT_EQ(watcher->watched.size(), 1u);
    const std::uint64_t first = watcher->watched[0];
    EXPECT_EQ(static_cast<std::uint64_t>(picker.window()->winId()), first);

    watcher->report(first);
    // Lets the GUI thread act on the report. Unlike the prompt, the picker has no window
    // afterwards until it is presented again.
    QApplication::processEvents();
    EXPECT_EQ(answers, std::vector<WindowPickerOutcome>{WindowPickerOutcome::cancel()});
    EXPECT_EQ(picker.window(), nullptr);

    picker.present(state("q", {row(2, "B", "b")}), {}, WindowSearchInput::text, record);
    ASSERT_NE(picker.window(), nullptr);
    ASSERT_EQ(watcher->watched.size(), 2u);
    EXPECT_NE(watcher->watched[1], first);
    // Takes the selected first row, which shows that the new window answers normally.
    picker.commit();
    EXPECT_EQ(answers.size(), 2u);
}

TEST_F(WindowSearchPanelTest, APanelDestroyedWhileItWaitsGivesItsNeutralAnswer) {
    // Starts with a value, so that finding none afterwards proves the callback ran. An empty start
    // would look the same as an answer.
    std::optional<std::string> prompted = "unanswered";
    std::optional<WindowPickerOutcome> picked;
    {
        WindowSearchInputPanel prompt;
        WindowPickerPanel picker;
        prompt.show("Search Windows", "", "typed", "Search", [&](std::optional<std::string> text) { prompted = text; });
        picker.present(state("q", {row(1, "A", "a")}), {}, WindowSearchInput::text,
                       [&](WindowPickerOutcome outcome) { picked = outcome; });
        // Both must be waiting here, or leaving the block would not test the answer given on
        // destruction.
        ASSERT_TRUE(prompt.isWaiting() && picker.isPresenting());
    }
    EXPECT_EQ(prompted, std::nullopt);
    EXPECT_EQ(picked, WindowPickerOutcome::cancel());
}

TEST_F(WindowSearchPanelTest, TraceOverlaySizesRowsAndHidesAfterFinishing) {
    auto clock = std::make_shared<ManualClock>();
    auto main = std::make_shared<TestMainThread>();
    WindowSearchTraceOverlay overlay(clock, main);
    int cancels = 0;
    overlay.onCancel = [&cancels] { ++cancels; };

    WindowSearchTraceViewState empty;
    overlay.update(empty);
    // 58 is the height without rows, and each row adds 20: seven give 198, three give 118.
    EXPECT_EQ(overlay.window()->size(), QSize(480, 58));
    EXPECT_EQ(overlay.titleLabel()->text().toStdString(), "Window search");
    EXPECT_TRUE(overlay.window()->isVisible());
    // While a search runs the overlay has to take clicks, or its Cancel could not be pressed.
    EXPECT_FALSE(overlay.passesClicksThrough());
    overlay.cancelButton()->click();
    EXPECT_EQ(cancels, 1);

    WindowSearchTraceViewState running;
    running.query = "mail";
    const char* titles[] = {"Enumerate", "Capture", "Recognize", "Describe", "Embed", "Rank", "Act"};
    // The strings are, in order, id, title, status, symbol, detail and duration. The last two may
    // be empty and are then left out of the row's text with their separators.
    for (int i = 0; i < 7; ++i)
        running.rows.push_back({"s" + std::to_string(i), titles[i], i < 2 ? "done" : "pending", "●",
                                i == 0 ? "4 windows" : "", i < 2 ? "0.3s" : ""});
    overlay.update(running);
    EXPECT_EQ(overlay.window()->size(), QSize(480, 198));
    // Rows start at 44 and follow every 20, so the seventh is at 44 + 6 * 20 = 164. Its width is
    // 480 less 16 on both sides.
    EXPECT_EQ(overlay.rowLabels()[6]->geometry(), QRect(16, 164, 448, 20));
    EXPECT_EQ(overlay.titleLabel()->text().toStdString(), "Window search  ·  “mail”");
    EXPECT_EQ(overlay.rowLabels()[0]->text().toStdString(), "●  Enumerate  ·  4 windows   0.3s");
    keepScreenshot(overlay.window(), "window-search-trace.png");

    running.rows.resize(3);
    running.rows[2] = {"s2", "Recognize", "failed", "✕", "", "1.2s"};
    overlay.update(running);
    EXPECT_EQ(overlay.window()->size(), QSize(480, 118));
    // Labels of rows that are gone stay in the list and are hidden, so the fourth one can still be
    // asked for.
    EXPECT_FALSE(overlay.rowLabels()[3]->isVisible());
    EXPECT_EQ(WindowSearchTraceOverlay::rowText(running.rows[2]), "✕  Recognize   1.2s");
    EXPECT_EQ(WindowSearchTraceOverlay::rowColour("failed"), QColor(255, 149, 0));
    EXPECT_EQ(WindowSearchTraceOverlay::rowText({"s", "Rank", "pending", "○", "", ""}), "○  Rank");

    // Finished while visible: clicks pass, Cancel goes, the overlay hides 0.8 s later unless a
    // newer state comes first.
    running.isFinished = true;
    overlay.update(running);
    EXPECT_TRUE(overlay.passesClicksThrough());
    EXPECT_FALSE(overlay.cancelButton()->isVisible());
    // Hiding is scheduled, not done at once, so the final state can be read.
    EXPECT_TRUE(overlay.isHidePending());
    clock->advance(500ms);
    main->drain();
    // The same finished state again restarts the delay. 500 ms later 1000 ms have passed since the
    // first one but 500 since this one, so it still shows; another 400 makes 900, past the 800.
    overlay.update(running);
    clock->advance(500ms);
    main->drain();
    EXPECT_TRUE(overlay.window()->isVisible());
    clock->advance(400ms);
    main->drain();
    EXPECT_FALSE(overlay.window()->isVisible());

    // A finished state while hidden leaves it hidden and schedules nothing.
    overlay.update(running);
    EXPECT_FALSE(overlay.window()->isVisible());
    EXPECT_FALSE(overlay.isHidePending());
}

// The trace's window destroyed by another client mid-search: taken as hidden, and the next state
// shows on a new window with every row and a working Cancel.
TEST_F(WindowSearchPanelTest, ATraceWhoseWindowAnotherClientDestroysShowsAnewWithTheNextState) {
    auto clock = std::make_shared<ManualClock>();
    auto main = std::make_shared<TestMainThread>();
    auto watcher = std::make_shared<RecordingDestructionWatcher>();
    WindowSearchTraceOverlay overlay(clock, main, watcher);
    int cancels = 0;
    overlay.onCancel = [&cancels] { ++cancels; };
    WindowSearchTraceViewState running;
    running.query = "mail";
    for (int i = 0; i < 3; ++i) running.rows.push_back({"s" + std::to_string(i), "Stage", "pending", "○", "", ""});
    overlay.update(running);
    // A QPointer turns null when its widget is deleted, so it can be watched safely across the
    // window's end.
    QPointer<QWidget> first = overlay.window();
    ASSERT_TRUE(first->isVisible());
    // The native window it has now is the one watched (Qt may have made another at the first show).
    const std::size_t watchedBefore = watcher->watched.size();
    EXPECT_EQ(static_cast<std::uint64_t>(first->winId()), watcher->watched.back());

    watcher->report(watcher->watched.back());
    QApplication::processEvents();
    // The old widgets are not deleted inside the handler but later by the event loop, so the loop
    // is run until they are gone.
    EXPECT_TRUE(test::runLoopUntil([&] { return first.isNull(); })) << "the dead window's widgets go";
    ASSERT_NE(overlay.window(), nullptr);
    EXPECT_FALSE(overlay.window()->isVisible());
    // Exactly one new window is watched, already before the next state arrives.
    ASSERT_EQ(watcher->watched.size(), watchedBefore + 1);

    running.rows[0].status = "done";
    overlay.update(running);
    EXPECT_TRUE(overlay.window()->isVisible());
    // Three rows, so the new window has the full height from its first state on, not that of an
    // empty overlay.
    EXPECT_EQ(overlay.window()->size(), QSize(480, WindowSearchTraceOverlay::contentHeight(3)));
    ASSERT_EQ(overlay.rowLabels().size(), 3u);
    EXPECT_EQ(overlay.rowLabels()[2]->geometry(), QRect(16, 84, 448, 20));
    EXPECT_EQ(overlay.titleLabel()->text().toStdString(), "Window search  ·  “mail”");
    keepScreenshot(overlay.window(), "window-search-trace-after-destroy.png");
    // The button belongs to the new window and has to be connected to onCancel again.
    overlay.cancelButton()->click();
    EXPECT_EQ(cancels, 1);

    // Finished and destroyed before its hide: nothing is left to hide, and nothing shows.
    running.isFinished = true;
    overlay.update(running);
    ASSERT_TRUE(overlay.isHidePending());
    // Destroyed while the hide is still scheduled; the pending hide belongs to the old window and
    // has to be dropped with it.
    watcher->report(watcher->watched.back());
    QApplication::processEvents();
    EXPECT_FALSE(overlay.isHidePending());
    EXPECT_FALSE(overlay.window()->isVisible());
    // Goes past the 0.8 s, so a hide or show left over from the old window would come out here.
    clock->advance(1s);
    main->drain();
    EXPECT_FALSE(overlay.window()->isVisible());
}

// The picker is shown over most of the screen, then moved and resized by the person, then closed:
// the overlay is placed again each time, never over it, and off screen while there is no room.
TEST_F(WindowSearchPanelTest, TraceOverlayKeepsClearOfThePickerAsItMoves) {
    auto clock = std::make_shared<ManualClock>();
    auto main = std::make_shared<TestMainThread>();
    WindowSearchTraceOverlay overlay(clock, main);
    WindowSearchTraceViewState running;
    running.query = "mail";
    for (int i = 0; i < 7; ++i) running.rows.push_back({"s" + std::to_string(i), "Stage", "pending", "○", "", ""});
    overlay.update(running);
    ASSERT_TRUE(overlay.window()->isVisible());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const auto coversPicker = [&](const QWidget& picker) {
        // The overlay must keep 4 away from the picker at the sides and below, and 32 above it.
        return overlay.window()->geometry().intersects(picker.frameGeometry().adjusted(-4, -32, 4, 4));
    };

    QWidget picker;
    // Leaves strips of 60 above, 40 at the sides and 20 below, none of which can hold an overlay
    // 198 high.
    picker.setGeometry(area.adjusted(40, 60, -40, -20));
    picker.show();
    // From here on the overlay follows this widget's moves, size changes and hiding by itself; the
    // test just changes the widget and runs the event loop.
    overlay.keepClear(&picker);
    QApplication::processEvents();
    EXPECT_FALSE(overlay.window()->isVisible()) << "no room beside a picker over most of the screen";

    // The picker now takes the right half, which frees the left one. The overlay must come back
    // without a new state being passed to it.
    picker.setGeometry(area.x() + area.width() / 2, area.y() + 40, area.width() / 2, area.height() - 40);
    QApplication::processEvents();
    EXPECT_TRUE(overlay.window()->isVisible());
    EXPECT_FALSE(coversPicker(picker));
    EXPECT_LT(overlay.window()->geometry().right(), area.x() + area.width() / 2);
    // The rows shrink with the overlay and keep 16 on both sides, so text is not cut off at the
    // window's edge.
    EXPECT_EQ(overlay.rowLabels()[0]->width(), overlay.window()->width() - 32);
    // The free band is narrower than the overlay on a small screen (the offscreen one), not on a desktop's.
    const bool narrowed = overlay.window()->width() < 480;
    EXPECT_EQ(overlay.titleLabel()->text().toStdString(), narrowed ? "“mail”" : "Window search  ·  “mail”")
        << "narrow: the query alone";

    // A hidden picker takes up no room, even though the overlay still knows it.
    picker.hide();
    QApplication::processEvents();
    EXPECT_EQ(overlay.window()->size(), QSize(480, 198)) << "back at the top centre, full width";
    EXPECT_EQ(overlay.window()->geometry().center().x(), area.center().x());
    EXPECT_EQ(overlay.titleLabel()->text().toStdString(), "Window search  ·  “mail”");

    // An explicit hide has to be told apart from being off screen for lack of room: after the
    // latter the overlay returns by itself, after this it must not.
    overlay.hide();
    picker.show();
    QApplication::processEvents();
    EXPECT_FALSE(overlay.window()->isVisible()) << "a hidden overlay stays hidden when the picker moves";
}

}  // namespace app_unit_WindowSearchPanelTests
}  // namespace quorlane
