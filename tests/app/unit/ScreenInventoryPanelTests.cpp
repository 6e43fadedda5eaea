// The Screen Inventory panel as a person sees it: texts of the header, the loading view, the rows
// and the status line, which buttons work when, and how the panel's operations move its model.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../AppTestApplication.hpp"
#include "agent/ScreenInventoryCommand.hpp"
#include "agent/ScreenInventorySnapshot.hpp"
#include "app/inventory/ScreenInventoryLoadingView.hpp"
#include "app/inventory/ScreenInventoryPanel.hpp"
#include "app/inventory/ScreenInventoryPanelView.hpp"
#include "app/inventory/ScreenInventoryPreviewView.hpp"
#include "app/inventory/ScreenInventoryRowView.hpp"
#include "support/ManualClock.hpp"
#include "windows/WindowDestructionWatching.hpp"

namespace quorlane {
namespace app_unit_ScreenInventoryPanelTests {

using namespace std::chrono_literals;
using Content = ScreenInventoryPanelView::Content;

std::string text(const QLabel* label) { return label->text().toStdString(); }
// A child of a window that was never shown is not visible, yet isHidden() is true only if it was
// hidden itself. That lets the tests ask about single labels without putting the panel on screen.
bool shown(const QWidget* widget) { return !widget->isHidden(); }

// Encodes a real picture in memory, so no image file is needed. The buffer must be open for
// writing before save(), and toStdString() keeps the zero bytes a PNG contains.
std::string pngBytes() {
    QImage image(120, 60, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// The source id decides the row's badge and the group an item is counted in by the status line;
// the point is the centre of the box.
ScreenInventoryItem item(std::string id, std::string label, Rect box, std::string source = "ui-inventory") {
    ScreenInventoryItem out;
    out.id = std::move(id);
    out.label = std::move(label);
    out.desktopBox = box;
    out.desktopPoint = {box.origin.x + box.size.width / 2, box.origin.y + box.size.height / 2};
    out.sourceTaskID = std::move(source);
    return out;
}

ScreenInventorySnapshot snapshot(std::vector<ScreenInventoryItem> items, Rect display = {{0, 0}, {1600, 1000}}) {
    ScreenInventorySnapshot out;
    out.profileID = "ui";
    out.profileName = "UI Elements";
    out.displayBounds = display;
    out.pixelSize = display.size;
    out.items = std::move(items);
    return out;
}

// Ids run from ui-1 by position, so two snapshots from here share the ids of their common items.
// The boxes overlap, being 24 wide and 10 apart, which does not matter to a list.
ScreenInventorySnapshot snapshotOf(std::size_t count) {
    std::vector<ScreenInventoryItem> items;
    for (std::size_t i = 0; i < count; ++i)
        items.push_back(item("ui-" + std::to_string(i + 1), "Item " + std::to_string(i + 1),
                             {{100.0 + 10 * double(i), 80}, {24, 16}}));
    return snapshot(std::move(items));
}

// Pending events are handled first, so that layout and content changes have taken effect before
// the window is grabbed. A picture of the same name is replaced.
void keepScreenshot(QWidget* window, const std::string& name) {
    const std::filesystem::path artifacts = QUORLANE_ARTIFACT_DIR;
    std::filesystem::create_directories(artifacts);
    QApplication::processEvents();
    window->grab().save(QString::fromStdString((artifacts / name).string()));
}

// Holds no widget as a member, so creating the application in SetUp() is early enough: the views
// and panels are made inside the test bodies.
class ScreenInventoryPanelTest : public ::testing::Test {
protected:
    void SetUp() override { test::qtApplication(); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

TEST_F(ScreenInventoryPanelTest, LoadingViewTexts) {
    struct Case {
        std::optional<ScreenInventoryProgress> progress;
        std::string title, detail, step;
        bool bar;
        std::optional<std::string> items;
    };
    // The step shown is the one under way, finished units plus one but never above the total: 2 of
    // 5 reads "Step 3 of 5", while 3 of 3 and 9 of 3 both read "Step 3 of 3". A total of 0 means
    // the length is unknown, so the waiting text replaces the bar. A missing item count hides its
    // label, whereas a count of 0 is shown.
    const std::vector<Case> cases{
        {std::nullopt, "Building screen inventory", "Working.", "", false, std::nullopt},
        {ScreenInventoryProgress("Building screen inventory...", "Starting.", 0, 0, std::nullopt),
         "Building screen inventory...", "Starting.", "", false, std::nullopt},
        {ScreenInventoryProgress("Scanning", "", 2, 5, 7), "Scanning", "Working.", "Step 3 of 5", true, "7 items so far"},
        {ScreenInventoryProgress("Scanning", "Tile 3", 3, 3, 1), "Scanning", "Tile 3", "Step 3 of 3", true, "1 item so far"},
        {ScreenInventoryProgress("Scanning", "Tile 9", 9, 3, 0), "Scanning", "Tile 9", "Step 3 of 3", true, "0 items so far"},
    };
    for (const auto& c : cases) {
        ScreenInventoryLoadingView view(clock);
        view.setState(c.progress, std::nullopt);
        SCOPED_TRACE(c.title + " / " + c.step);
        EXPECT_EQ(text(view.titleLabel()), c.title);
        EXPECT_EQ(text(view.detailLabel()), c.detail);
        EXPECT_EQ(view.stepText(), c.step);
        EXPECT_EQ(shown(view.bar()), c.bar);
        EXPECT_EQ(shown(view.waitingLabel()), !c.bar);
        EXPECT_EQ(text(view.waitingLabel()), "Waiting for the next inventory stage...");
        // The label is compared only while the bar is shown; stepText() covers the cases without
        // steps.
        if (c.bar) {
            EXPECT_EQ(text(view.stepLabel()), c.step);
        }
        EXPECT_EQ(view.itemCountText(), c.items);
        EXPECT_EQ(shown(view.itemCountLabel()), c.items.has_value());
    }

    ScreenInventoryLoadingView full(clock);
    full.setState(ScreenInventoryProgress("Scanning", "", 9, 3, std::nullopt), std::nullopt);
    // QProgressBar ignores a value outside its range, so 9 of 3 has to be limited to the maximum
    // first or the bar would not fill.
    EXPECT_EQ(full.bar()->value(), full.bar()->maximum());
}

TEST_F(ScreenInventoryPanelTest, ElapsedTimeCountsWholeSecondsFromTheStart) {
    ScreenInventoryLoadingView view(clock);
    const WallTime now = clock->wallNow();
    EXPECT_EQ(view.elapsedText(now), "0s");  // no start
    // Fractions are cut off, not rounded: 59.9 s still reads 59.
    view.setState(std::nullopt, now - 59900ms);
    EXPECT_EQ(view.elapsedText(now), "59s");
    view.setState(std::nullopt, now - 73s);
    EXPECT_EQ(view.elapsedText(now), "73s");  // no minutes
    view.setState(std::nullopt, now + 5s);
    EXPECT_EQ(view.elapsedText(now), "0s");  // a start in the future

    // The label follows the clock once a second, and only while on screen.
    view.setState(std::nullopt, now);
    // setState() fills in the label at once, before the view is shown and any tick has come.
    EXPECT_EQ(text(view.elapsedLabel()), "Elapsed 0s");
    EXPECT_FALSE(view.isTicking());
    view.show();
    EXPECT_TRUE(view.isTicking());
    clock->advance(3s);
    // Called by hand in place of the tick, so that the test does not wait for real seconds.
    view.redraw();
    EXPECT_EQ(text(view.elapsedLabel()), "Elapsed 3s");
    view.hide();
    EXPECT_FALSE(view.isTicking());
}

TEST_F(ScreenInventoryPanelTest, RowShowsItsItemAndHandsItsButtonsToTheModel) {
    // Declared before the row, which works on it, so that the row is destroyed first.
    ScreenInventoryPanelModel model;
    std::vector<std::pair<ScreenInventoryCommand, std::size_t>> commands;
    // Records the item count of the snapshot that comes with each command, to show that the
    // handler gets the whole list and not just the pressed item.
    model.onCommand = [&](const ScreenInventoryCommand& command, const ScreenInventorySnapshot& s) {
        commands.push_back({command, s.items.size()});
    };
    std::vector<ScreenInventoryItem> items;
    for (int i = 0; i < 5; ++i) items.push_back(item("i" + std::to_string(i), "Save", {{600, 340}, {80, 40}}, "windows"));
    model.setSnapshot(snapshot(std::move(items)));
    const auto rows = model.rows();
    // Rows are numbered from 1, so index 4 is item 5.
    ScreenInventoryRowView row(rows[4], model);

    EXPECT_EQ(text(row.numberLabel()), "5");
    EXPECT_EQ(text(row.titleLabel()), "Save");
    EXPECT_EQ(text(row.badgeLabel()), "Window");
    // The point is the centre of the box: 600 + 80 / 2 = 640 and 340 + 40 / 2 = 360.
    EXPECT_EQ(text(row.locationLabel()), "screen (640, 360)  x 600, y 340, w 80, h 40");
    EXPECT_FALSE(row.preview()->showsImage());
    const std::vector<std::pair<std::string, std::string>> buttons{
        {"Move", "Move the pointer to item 5"},
        {"Click", "Left-click item 5"},
        {"Double Click", "Double-click item 5"},
        {"Right Click", "Right-click item 5"},
    };
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        EXPECT_EQ(row.buttons()[i]->text().toStdString(), buttons[i].first);
        EXPECT_EQ(row.buttons()[i]->toolTip().toStdString(), buttons[i].second);
    }

    // The buttons keep the order of the list above, so index 2 is the double click.
    QTest::mouseClick(row.buttons()[2], Qt::LeftButton);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].first.itemNumber, 5);
    EXPECT_EQ(commands[0].first.action, ScreenInventoryActionKind::doubleClick);
    EXPECT_EQ(commands[0].second, 5u);

    // While an action runs, a press reaches nobody.
    model.setLoading(true);
    // click() does nothing on a disabled button, so the count stays at 1 whether the row disables
    // its buttons or the model drops the command.
    row.buttons()[1]->click();
    EXPECT_EQ(commands.size(), 1u);

    // Known source ids get a display name; others, such as "layout" below, are shown unchanged.
    EXPECT_EQ(ScreenInventoryRowView::badgeText("ui-inventory"), "Visual");

    // A label that looks like markup is shown as it is.
    auto marked = rows[0];
    marked.item.label = "<img src=\"/etc/passwd\"><b>Save</b>";
    row.setRow(marked);
    // By default a QLabel guesses the format and would render this label as rich text, hiding the
    // tags and looking for the image. Plain text has to be set explicitly.
    EXPECT_EQ(row.titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(text(row.titleLabel()), marked.item.label);
    EXPECT_EQ(ScreenInventoryRowView::badgeText("layout"), "layout");
}

TEST_F(ScreenInventoryPanelTest, ThumbnailDecodesImagesAndStandsInForTheRest) {
    ScreenInventoryPreviewView preview;
    EXPECT_EQ(preview.size(), QSize(86, 54));
    // The good picture goes in first, so the bad bytes that follow must also take it down and not
    // just fail to replace it.
    preview.setData(pngBytes());
    EXPECT_TRUE(preview.showsImage());
    preview.setData(std::string("not an image"));
    EXPECT_FALSE(preview.showsImage());
    preview.setData(std::nullopt);
    EXPECT_FALSE(preview.showsImage());
}

TEST_F(ScreenInventoryPanelTest, ContentFollowsTheModel) {
    ScreenInventoryPanelModel model;
    // The view follows the model by itself: below, the test only calls the model's setters and
    // reads the widgets straight afterwards.
    ScreenInventoryPanelView view(model, clock);

    // Idle: empty state, no subtitle, no status line.
    EXPECT_EQ(view.content(), Content::empty);
    EXPECT_FALSE(shown(view.subtitleLabel()));
    EXPECT_FALSE(shown(view.statusLine()));
    EXPECT_EQ(text(view.titleLabel()), "Screen Inventory");

    // Loading without progress or start.
    model.setLoading(true);
    EXPECT_EQ(view.content(), Content::loading);
    EXPECT_FALSE(shown(view.subtitleLabel()));
    EXPECT_FALSE(view.refreshButton()->isEnabled());
    EXPECT_EQ(text(view.loadingView()->titleLabel()), "Building screen inventory");
    EXPECT_EQ(text(view.loadingView()->elapsedLabel()), "Elapsed 0s");

    // A progress names itself in the subtitle.
    model.setProgress(ScreenInventoryProgress("Locating controls", "Tile 1 of 4", 0, 4, std::nullopt));
    EXPECT_EQ(text(view.subtitleLabel()), "Locating controls");

    // A finished empty inventory.
    model.setProgress(std::nullopt);
    model.setSnapshot(snapshotOf(0));
    // The result arrives while loading is still on; only after this call does the empty snapshot
    // count as a finished inventory and the refresh button work again.
    model.setLoading(false);
    EXPECT_EQ(view.content(), Content::empty);
    EXPECT_EQ(text(view.subtitleLabel()), "UI Elements - 0 items");
    EXPECT_EQ(text(view.emptyTitleLabel()), "No numbered items");
    EXPECT_EQ(text(view.emptyDetailLabel()), "Refresh after visible controls are on screen.");
    EXPECT_TRUE(view.refreshButton()->isEnabled());

    model.setSnapshot(snapshotOf(1));
    EXPECT_EQ(text(view.subtitleLabel()), "UI Elements - 1 items");
    EXPECT_EQ(view.content(), Content::list);

    // An action under way keeps the list but disables every button and shows a spinner.
    model.setSnapshot(snapshotOf(3));
    model.setStatus("Running click item 2...");
    model.setLoading(true);
    // The same loading flag gave Content::loading earlier, when there was no snapshot. With items
    // present the list stays, so the person still sees what the action works on.
    EXPECT_EQ(view.content(), Content::list);
    ASSERT_EQ(view.rowViews().size(), 3u);
    for (auto* row : view.rowViews())
        for (auto* button : row->buttons()) EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(view.refreshButton()->isEnabled());
    EXPECT_TRUE(shown(view.statusSpinner()));
    EXPECT_EQ(text(view.statusLabel()), "Running click item 2...");

    model.setLoading(false);
    for (auto* row : view.rowViews())
        for (auto* button : row->buttons()) EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(shown(view.statusSpinner()));
    EXPECT_TRUE(view.statusLabel()->wordWrap());

    // Refresh without an action does nothing; with one it runs it.
    view.refreshButton()->click();
    int refreshes = 0;
    model.onRefresh = [&] { ++refreshes; };
    view.refreshButton()->click();
    EXPECT_EQ(refreshes, 1);
}

TEST_F(ScreenInventoryPanelTest, AnItemThatStaysKeepsItsRow) {
    ScreenInventoryPanelModel model;
    ScreenInventoryPanelView view(model, clock);
    model.setSnapshot(snapshot({item("a", "Open", {{10, 10}, {20, 20}}), item("b", "Save", {{40, 10}, {20, 20}})}));
    ASSERT_EQ(view.rowViews().size(), 2u);
    // "Save" moves from second to first place when "Open" goes away. The same widget must move
    // with it and take the new number, 1 instead of 2, while "Close" gets a row of its own.
    auto* saveRow = view.rowViews()[1];
    model.setSnapshot(snapshot({item("b", "Save", {{40, 10}, {20, 20}}), item("c", "Close", {{70, 10}, {20, 20}})}));
    ASSERT_EQ(view.rowViews().size(), 2u);
    EXPECT_EQ(view.rowViews()[0], saveRow);
    EXPECT_EQ(text(saveRow->numberLabel()), "1");
    EXPECT_EQ(text(view.rowViews()[1]->titleLabel()), "Close");
}

// A destruction watch whose reports the test sends.
struct InventoryDestructionWatch final : WindowDestructionWatching {
    std::map<std::uint64_t, std::function<void()>> watched;
    // Only stores the callback under the window's id, replacing any earlier one for that id;
    // nothing is reported until the test calls it.
    void watch(std::uint64_t window, std::function<void()> destroyed) override { watched[window] = std::move(destroyed); }
    void forget(std::uint64_t window) override { watched.erase(window); }
};

// Another client destroys the kept window: it counts as closed and the next showing makes a new one.
TEST_F(ScreenInventoryPanelTest, AWindowDestroyedByAnotherClientIsMadeAnew) {
    auto watch = std::make_shared<InventoryDestructionWatch>();
    ScreenInventoryPanel panel(clock, watch);
    int closed = 0;
    panel.onClose = [&closed] { ++closed; };
    panel.show(snapshotOf(2));
    // winId() is the key the panel is expected to have registered, read after show() so that the
    // native window exists.
    const auto native = static_cast<std::uint64_t>(panel.window()->winId());
    ASSERT_TRUE(watch->watched.contains(native));
    watch->watched.at(native)();
    // Lets anything the report has put off to the event loop finish before the result is checked.
    QApplication::processEvents();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(panel.hasWindow());

    panel.show(snapshotOf(3));
    ASSERT_TRUE(panel.hasWindow());
    EXPECT_TRUE(panel.window()->isVisible());
    EXPECT_NE(panel.view(), nullptr);
    // The new window has a native id of its own and must be watched under it, or a second
    // destruction would go unnoticed.
    EXPECT_TRUE(watch->watched.contains(static_cast<std::uint64_t>(panel.window()->winId())));
}

TEST_F(ScreenInventoryPanelTest, OperationsMoveTheModel) {
    ScreenInventoryPanel panel(clock);
    // The window is made on first use, not by the constructor.
    EXPECT_FALSE(panel.hasWindow());
    const WallTime start = clock->wallNow();

    panel.show(snapshotOf(2));
    panel.showLoading("Building screen inventory...");
    // A reference to the panel's own model, so each check below reads the state left by the call
    // just before it.
    const auto& model = panel.model();
    EXPECT_FALSE(model.snapshot());  // the list goes at once
    EXPECT_TRUE(model.isLoading());
    EXPECT_EQ(model.status(), "Building screen inventory...");
    ASSERT_TRUE(model.progress());
    EXPECT_EQ(model.progress()->title, "Building screen inventory...");
    EXPECT_EQ(model.progress()->detail, "Starting.");
    // A total of 0 makes the loading view show its waiting text and not a step bar.
    EXPECT_EQ(model.progress()->totalUnits, 0);
    EXPECT_EQ(model.startedAt(), start);
    EXPECT_TRUE(panel.window()->isVisible());
    EXPECT_EQ(panel.view()->content(), Content::loading);
    EXPECT_EQ(text(panel.view()->loadingView()->detailLabel()), "Starting.");

    // Progress keeps the first start; an empty detail shows the title.
    clock->advance(4s);
    // The clock has moved 4 s since loading began, so a start that was wrongly reset would show up
    // in startedAt().
    panel.showProgress(ScreenInventoryProgress("Locating controls", "", 1, 4, 3));
    EXPECT_EQ(model.status(), "Locating controls");
    EXPECT_EQ(model.startedAt(), start);
    panel.showProgress(ScreenInventoryProgress("Locating controls", "Tile 2 of 4", 1, 4, 3));
    EXPECT_EQ(model.status(), "Tile 2 of 4");

    // A loading status keeps progress and start.
    panel.setStatus("Running click item 1...", true);
    EXPECT_TRUE(model.progress());
    EXPECT_EQ(model.startedAt(), start);

    // Ending it clears both; the next progress starts a new clock.
    panel.setStatus("Cancelled.", false);
    EXPECT_FALSE(model.isLoading());
    EXPECT_FALSE(model.progress());
    EXPECT_FALSE(model.startedAt());
    clock->advance(2s);
    panel.showProgress(ScreenInventoryProgress("Again", "", 0, 1, std::nullopt));
    // The clock has moved 4 s and then 2 s since the beginning. With the old start cleared, this
    // progress takes the current time.
    EXPECT_EQ(model.startedAt(), start + 6s);

    // A result with its per-source summary; a status never clears the list.
    std::vector<ScreenInventoryItem> items;
    for (int i = 0; i < 12; ++i) items.push_back(item("v" + std::to_string(i), "V", {{1, 1}, {9, 9}}, "ui-inventory"));
    for (int i = 0; i < 3; ++i) items.push_back(item("w" + std::to_string(i), "W", {{1, 1}, {9, 9}}, "windows"));
    panel.show(snapshot(items));
    EXPECT_FALSE(model.isLoading());
    EXPECT_FALSE(model.progress());
    EXPECT_FALSE(model.startedAt());
    // Showing a result ends the loading and writes its own status: 12 + 3 = 15 items, then the
    // count for each source, where "ui-inventory" is called "visual".
    EXPECT_EQ(model.status(), "15 visible item(s)  visual 12 windows 3");
    panel.setStatus("Ran click item 2.", false);
    EXPECT_EQ(model.snapshot()->items.size(), 15u);
    keepScreenshot(panel.window(), "screen-inventory-panel-list.png");
}

TEST_F(ScreenInventoryPanelTest, SourceSummaryFollowsTheSourceIds) {
    std::vector<ScreenInventoryItem> items;
    for (int i = 0; i < 3; ++i) items.push_back(item("w" + std::to_string(i), "W", {{1, 1}, {9, 9}}, "windows"));
    for (int i = 0; i < 12; ++i) items.push_back(item("v" + std::to_string(i), "V", {{1, 1}, {9, 9}}, "ui-inventory"));
    for (int i = 0; i < 2; ++i) items.push_back(item("l" + std::to_string(i), "L", {{1, 1}, {9, 9}}, "layout"));
    // The groups come out in alphabetical order, neither in the order of the items nor by size:
    // windows went in first and visual is the largest.
    EXPECT_EQ(ScreenInventoryPanel::sourceSummary(snapshot(items)), "layout 2 visual 12 windows 3");
    EXPECT_EQ(ScreenInventoryPanel::sourceSummary(snapshotOf(0)), "");
    // The two spaces before the summary stay even when there is no source to list.
    EXPECT_EQ(ScreenInventoryPanel::resultStatus(snapshotOf(0)), "0 visible item(s)  ");
}

TEST_F(ScreenInventoryPanelTest, WindowCallbacksAndPlace) {
    ScreenInventoryPanel panel(clock);
    int closes = 0;
    panel.onClose = [&] { ++closes; };
    int refreshes = 0;
    // onRefresh() hands out a reference to the model's callback, so assigning through the panel
    // sets what the view's refresh button calls.
    panel.onRefresh() = [&] { ++refreshes; };
    ASSERT_TRUE(panel.model().onRefresh);
    panel.model().onRefresh();
    EXPECT_EQ(refreshes, 1);

    panel.showLoading("Building screen inventory...");
    QWidget* window = panel.window();
    EXPECT_EQ(window->windowTitle(), "Screen Inventory");
    // Its own size where the screen has room for it.
    const QRect available = window->screen()->availableGeometry();
    EXPECT_EQ(window->height(), 640);
    // Wants a width of 980 and otherwise leaves 12 points of the screen free: an 800 wide screen
    // gives 788. The height of 640 is expected in both cases, so the screen must be tall enough
    // for it.
    EXPECT_EQ(window->width(), available.width() > 1000 ? 980 : available.width() - 12);
    EXPECT_GE(window->minimumSizeHint().width(), 860);

    // A visible window is not moved back to the centre.
    window->move(window->pos() + QPoint(37, 21));
    const QPoint moved = window->pos();
    panel.showLoading("Building screen inventory...");
    EXPECT_EQ(window->pos(), moved);
    keepScreenshot(window, "screen-inventory-panel-loading.png");

    panel.hide();
    EXPECT_FALSE(window->isVisible());
    // Hiding from code is not a close by the person, so onClose stays silent; only window->close()
    // below counts, and once.
    EXPECT_EQ(closes, 0);
    panel.setStatus("No screen inventory was produced.", false);
    // A new status brings a hidden window back, so the message is not missed.
    EXPECT_TRUE(window->isVisible());
    window->close();
    EXPECT_EQ(closes, 1);
    // The pointer is still good after close(): the window is hidden and kept for the next showing,
    // not deleted.
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(panel.model().status(), "No screen inventory was produced.");  // the model keeps its state
}

}  // namespace app_unit_ScreenInventoryPanelTests
using namespace app_unit_ScreenInventoryPanelTests;
}  // namespace quorlane
