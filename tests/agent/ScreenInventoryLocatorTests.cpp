/*
 * Tests the steps that turn a model's answers into desktop points and actions. The scanner splits
 * a profile into requests and merges the replies, the inventory provider places the items on the
 * desktop, and two locators find a single target, one by asking for a phrase and one by zooming
 * into tiles. GroundedPlanner then combines a typed intent with a located point. Scripted models,
 * tilers and typers give fixed answers and count their calls, so the tests also show when no
 * request may be made.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/CoarseToFineLocator.hpp"
#include "agent/CoordinateChain.hpp"
#include "agent/GroundedPlanner.hpp"
#include "agent/LocateAnythingLocator.hpp"
#include "agent/LocateAnythingScreenInventoryProvider.hpp"
#include "support/LogCapture.hpp"

namespace quorlane {
namespace agent_ScreenInventoryLocatorTests {

Rect r(double x, double y, double w, double h) { return Rect{{x, y}, {w, h}}; }

// Answers each call with the next scripted reply and records the tasks it was asked.
class ScriptedRunner : public LocateAnythingRunning {
public:
    using Reply = std::expected<std::vector<LocateAnythingDetection>, LocateAnythingRunnerError>;
    // Used from the front; once empty, detect answers with no detections, which counts as success
    // and not as an error.
    std::deque<Reply> replies;
    std::vector<LocateAnythingTask> asked;
    int unloads = 0;
    // Runs after the task is recorded and before the reply is returned, so a test can request a
    // stop in the middle of a request.
    std::function<void()> onDetect;

    std::expected<std::vector<LocateAnythingDetection>, LocateAnythingRunnerError> detect(
        const std::vector<std::uint8_t>&, const LocateAnythingTask& task, std::stop_token) override {
        asked.push_back(task);
        if (onDetect) onDetect();
        if (replies.empty()) return std::vector<LocateAnythingDetection>{};
        auto next = replies.front();
        replies.pop_front();
        return next;
    }
    void unloadIdleContext(const ModelLifecyclePolicy&, WallTime) override { ++unloads; }
};

// By default 2000 by 1000 pixels show 1000 by 500 points with the left edge at x 100. The scale of
// 2 and the shifted origin make a mapping that skips either step give a wrong point. Without the
// image flag, the image data stays unset.
AgentObservation observation(Size pixels = {2000, 1000}, Rect display = r(100, 0, 1000, 500), bool image = true) {
    AgentObservation o;
    if (image) o.imageData = std::vector<std::uint8_t>{1, 2, 3};
    o.pixelSize = pixels;
    o.displayBounds = display;
    o.scaleFactor = pixels.width / display.size.width;
    return o;
}

TEST(LocateAnythingInventoryScanner, BatchesTheCategories) {
    const auto runner = std::make_shared<ScriptedRunner>();
    // The number of requests is the 17 categories divided by the batch size, rounded up: 5 gives
    // 4. A size of zero or less acts as 1, giving 17 requests, and one above 17 gives a single
    // request.
    const std::vector<std::pair<int, int>> uiCounts{{0, 17}, {-3, 17}, {5, 4}, {17, 1}, {40, 1}};
    for (const auto& [batch, count] : uiCounts)
        EXPECT_EQ(LocateAnythingInventoryScanner(runner, batch).requestCount(LocateAnythingInventoryProfile::ui()), count);
    const auto document = LocateAnythingInventoryScanner(runner, 4).requests(LocateAnythingInventoryProfile::document());
    ASSERT_EQ(document.size(), 3u);
    // Nine categories in fours split into 4, 4 and 1, and the last request keeps the remainder.
    EXPECT_EQ(document[2].task.categories, std::vector<std::string>{"text field"});
    const LocateAnythingInventoryProfile phrase{"p", "Phrase", LocateAnythingRequest::phraseAll("ok")};
    // A phrase has no categories to divide, so it stays one request at any batch size.
    EXPECT_EQ(LocateAnythingInventoryScanner(runner, 1).requestCount(phrase), 1);

    std::vector<std::pair<int, int>> reports;
    const auto items = LocateAnythingInventoryScanner(runner, 5).scan(
        {1}, LocateAnythingInventoryProfile::ui(), [&](int n, int of, const LocateAnythingRequest&) { reports.push_back({n, of}); },
        {});
    ASSERT_TRUE(items.has_value());
    // Progress counts from 1 and knows the total from the start. The runner has no replies
    // scripted, so each request finds nothing and the scan still succeeds.
    EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
}

// Duplicates are looked for across all replies together, not within one. Labels match without
// regard to case or surrounding space, and boxes match when their shared area is at least 0.75 of
// their combined area: 100 by 75 inside 100 by 100 gives 7500 / 10000 and is dropped, a height of
// 74 would not be. The earliest detection survives.
TEST(LocateAnythingInventoryScanner, MergesRemovesDuplicatesAndNumbers) {
    using D = LocateAnythingDetection;
    const auto runner = std::make_shared<ScriptedRunner>();
    runner->replies = {
        std::vector<D>{{std::string("Send"), r(0, 0, 100, 100)}, {std::nullopt, r(500, 500, 10, 10)}},
        std::vector<D>{{std::string(" SEND \n"), r(0, 0, 100, 75)},   // overlap exactly 0.75: dropped
                       {std::string("Open"), r(0, 0, 100, 74)},       // another label
                       {std::nullopt, r(500, 500, 10, 10)},            // same unlabelled box: dropped
                       {std::string("Send"), r(200, 0, 100, 100)}},
    };
    // Twelve categories in batches of ten make two requests, one for each scripted reply.
    const auto items = LocateAnythingInventoryScanner(runner, 10).scan(
        {1}, LocateAnythingInventoryProfile{"ui", "UI Elements",
                                            {LocateAnythingTask::uiInventory(std::vector<std::string>(12, "button"))}},
        {}, {});
    ASSERT_TRUE(items.has_value());
    std::vector<std::string> got;
    for (const auto& item : *items) got.push_back(item.id + " " + item.label + " " + item.sourceTaskID);
    // Numbers are given after duplicates are gone, so they have no gaps. An unlabelled item takes
    // the profile's name as its label.
    EXPECT_EQ(got, (std::vector<std::string>{"ui-1 Send ui-inventory", "ui-2 UI Elements ui-inventory",
                                             "ui-3 Open ui-inventory", "ui-4 Send ui-inventory"}));

    // A labelled and an unlabelled detection are never duplicates of each other, even with the
    // same box.
    EXPECT_EQ(LocateAnythingInventoryScanner::deduplicated({{std::string("a"), r(0, 0, 100, 100)}, {std::nullopt, r(0, 0, 100, 100)}})->size(), 2u);
    // Boxes without area have no overlap to measure, so even identical ones both stay.
    EXPECT_EQ(LocateAnythingInventoryScanner::deduplicated({{std::nullopt, r(5, 5, 0, 0)}, {std::nullopt, r(5, 5, 0, 0)}})->size(), 2u);
    EXPECT_EQ(LocateAnythingInventoryScanner::deduplicated({{std::nullopt, r(0, 0, 100, 100)}, {std::nullopt, r(0, 0, 100, 74)}})->size(), 2u);

    runner->replies = {std::vector<D>{}, std::unexpected(LocateAnythingRunnerError{"model crashed"})};
    // The earlier scan has already recorded two tasks, which would spoil the count below.
    runner->asked.clear();
    // Four requests are due, but the second fails, so its error is the result and the empty first
    // reply is discarded.
    const auto failed = LocateAnythingInventoryScanner(runner, 5).scan({1}, LocateAnythingInventoryProfile::ui(), {}, {});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().description, "model crashed");
    EXPECT_EQ(runner->asked.size(), 2u) << "no request after the failing one";
}

// A hostile model answer of many items: the stop token ends the merge, and a scan stopped there
// answers cancelled instead of a partial inventory.
TEST(LocateAnythingInventoryScanner, AStopEndsTheMergeOfAHugeAnswer) {
    using D = LocateAnythingDetection;
    std::vector<D> many;
    // Boxes are 2 wide and start 3 apart, so none overlap and nothing can be removed; the merge
    // has to work through all of them.
    for (int i = 0; i < 10'000; ++i) many.push_back({std::string(i % 2 ? "Ünïcode Bütton" : " ünïcode bütton "), r(i * 3, 0, 2, 2)});
    const auto all = LocateAnythingInventoryScanner::deduplicated(many);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->size(), many.size());

    std::stop_source source;
    source.request_stop();
    // A stopped merge answers with no list at all, so it cannot be mistaken for a screen without
    // items.
    EXPECT_EQ(LocateAnythingInventoryScanner::deduplicated(many, source.get_token()), std::nullopt);

    std::stop_source midway;
    const auto runner = std::make_shared<ScriptedRunner>();
    runner->replies = {many};
    // One batch of 50 holds all 17 categories, so the stop comes during the only request and the
    // full reply still arrives; the scan must notice the stop afterwards.
    runner->onDetect = [&] { midway.request_stop(); };
    const auto scanned = LocateAnythingInventoryScanner(runner, 50).scan({1}, LocateAnythingInventoryProfile::ui(), {},
                                                                         midway.get_token());
    ASSERT_FALSE(scanned.has_value());
    EXPECT_EQ(scanned.error().description, "cancelled");
}

TEST(LocateAnythingScreenInventoryProvider, PlacesItemsOnTheDesktopAndDropsThoseOutside) {
    using D = LocateAnythingDetection;
    const auto runner = std::make_shared<ScriptedRunner>();
    // The model's boxes use a 0 to 1000 scale on both axes. A becomes 1000 by 500 pixels, then 500
    // by 250 points starting at x 100, with its centre at (350, 125). B ends at 1100, past the
    // scale, and is dropped whole and not cut to fit.
    runner->replies = {std::vector<D>{{std::string("A"), r(0, 0, 500, 500)},
                                      {std::string("B"), r(900, 900, 200, 50)},  // reaches past the image
                                      {std::string("C"), r(500, 500, 500, 500)}}};
    LocateAnythingScreenInventoryProvider provider(runner, 50);
    const auto snapshot = provider.inventory(observation(), LocateAnythingInventoryProfile::ui(), {});
    ASSERT_TRUE(snapshot.has_value());
    ASSERT_EQ(snapshot->items.size(), 2u);
    EXPECT_EQ(snapshot->items[0].boxPixels, r(0, 0, 1000, 500));
    EXPECT_EQ(snapshot->items[0].desktopBox, r(100, 0, 500, 250));
    EXPECT_EQ(snapshot->items[0].desktopPoint, (Point{350, 125}));
    EXPECT_EQ(snapshot->items[1].id, "ui-3") << "ids keep the scan's numbers";
    EXPECT_EQ(snapshot->items[1].desktopBox, r(600, 250, 500, 250));
    EXPECT_EQ(snapshot->profileName, "UI Elements");

    runner->asked.clear();
    const auto missing = provider.inventory(observation({2000, 1000}, r(100, 0, 1000, 500), false),
                                            LocateAnythingInventoryProfile::ui(), {});
    ASSERT_FALSE(missing.has_value());
    // The missing image is found before the model is asked, so no request is recorded.
    EXPECT_EQ(std::get<ScreenInventoryError>(missing.error()), ScreenInventoryError::missingImageData());
    EXPECT_TRUE(runner->asked.empty());
}

TEST(LocateAnythingLocator, PicksTheBestLabelAndMapsItsCentre) {
    using D = LocateAnythingDetection;
    // Matching ignores case and works both ways: "Save" is found inside "save as", and "OK" inside
    // "click the ok button". An empty query, or detections without labels, fall back to the first
    // one. Spaces count as they are, so the blank label matches the double space in "a  b".
    const std::vector<D> detections{{std::string("Open"), r(0, 0, 10, 10)}, {std::string("save as"), r(10, 10, 10, 10)},
                                    {std::string("OK"), r(20, 20, 10, 10)}, {std::string("  "), r(30, 30, 10, 10)}};
    EXPECT_EQ(LocateAnythingLocator::bestDetection(detections, "Save")->label, "save as");
    EXPECT_EQ(LocateAnythingLocator::bestDetection(detections, "click the ok button")->label, "OK");
    EXPECT_EQ(LocateAnythingLocator::bestDetection(detections, "")->label, "Open");
    EXPECT_EQ(LocateAnythingLocator::bestDetection(detections, "a  b")->label, "  ");
    EXPECT_EQ(LocateAnythingLocator::bestDetection({{std::nullopt, r(1, 1, 1, 1)}, {std::nullopt, r(2, 2, 2, 2)}}, "x")->box,
              r(1, 1, 1, 1));

    const auto runner = std::make_shared<ScriptedRunner>();
    std::vector<LocateStep> steps;
    LocateAnythingLocator locator(runner, [&](const LocateStep& s) { steps.push_back(s); });
    runner->replies = {std::vector<D>{{std::string("Send"), r(400, 400, 200, 200)}}};
    const auto found = locator.locate("send", observation(), LocateBudget(0, 1, 1), {});
    ASSERT_TRUE(found.has_value());
    // The box has its centre at 500, 500 on the 0 to 1000 scale, which is pixel (1000, 500) and so
    // point (100 + 500, 250).
    EXPECT_EQ(found->desktopPoint, (Point{600, 250}));
    EXPECT_EQ(runner->asked.front(), LocateAnythingTask::phraseAll("send"));

    // A crop's own chain maps the centre as pixels of that crop.
    auto cropped = observation({1000, 1000}, r(0, 0, 1000, 1000));
    // The crop covers 500 to 1000 on both axes, enlarged twice. Its centre at pixel 500 maps back
    // as 500 / 2 + 500 = 750; without the chain the answer would be 500.
    cropped.chain = CoordinateChain::forObservation(cropped, ModelCoordinateSpace::imagePixels())
                        .appending(ImageTiling::cropStep(r(500, 500, 500, 500), 2, "crop"));
    runner->replies = {std::vector<D>{{std::string("Send"), r(0, 0, 1000, 1000)}}};
    EXPECT_EQ(locator.locate("send", cropped, {}, {})->desktopPoint, (Point{750, 750}));

    steps.clear();
    test::LogCapture logs;
    // A failed request, an empty reply and a box whose centre at 1205 lies beyond the scale all
    // end as not visible. Only the failure is written to the log.
    runner->replies = {std::unexpected(LocateAnythingRunnerError{"no model"}), std::vector<D>{},
                       std::vector<D>{{std::nullopt, r(1200, 0, 10, 10)}}};
    for (int k = 0; k < 3; ++k) EXPECT_EQ(locator.locate("send", observation(), {}, {}), std::nullopt);
    EXPECT_EQ(steps, (std::vector<LocateStep>(3, LocateStep{LocateStep::NotVisible{0}})));
    EXPECT_EQ(logs.messages("agent"), std::vector<std::string>{"LocateAnything detect failed: no model"});

    steps.clear();
    runner->asked.clear();
    // Without an image the locator gives up before reporting a step or asking the model.
    EXPECT_EQ(locator.locate("send", observation({2000, 1000}, r(100, 0, 1000, 500), false), {}, {}), std::nullopt);
    EXPECT_TRUE(steps.empty());
    EXPECT_TRUE(runner->asked.empty());
    locator.idleSweep({}, WallTime{});
    EXPECT_EQ(runner->unloads, 1);
}

// Tiles are numbered from 1, left to right and then down, which leaves 0 free for a model to say
// that the target is in none of them. A 900 by 600 image in a 3 by 3 grid has tiles of 300 by 200,
// and tile 5 is the middle one at (300, 200).
TEST(ImageTiling, NumbersTilesRowByRow) {
    const auto tiles = ImageTiling::tiles({900, 600}, 3);
    ASSERT_EQ(tiles.size(), 9u);
    EXPECT_EQ(tiles[4], (ImageTiling::Tile{5, r(300, 200, 300, 200)}));
    EXPECT_EQ(tiles[8].label, 9);
    EXPECT_TRUE(ImageTiling::tiles({900, 600}, 0).empty());
    EXPECT_TRUE(ImageTiling::tiles({0, 600}, 2).empty());
    const auto step = ImageTiling::cropStep(r(100, 50, 10, 10), 2, "zoom");
    // A crop step takes off the region's origin and then scales: (105 - 100) * 2 = 10.
    EXPECT_EQ(step.apply({105, 55}), (Point{10, 10}));
    const LocateBudget clamped(-1, 0, 0);
    // Limits below the minimum are raised: the depth to 0, the other two to 1, so there is always
    // one model call left for the final point.
    EXPECT_EQ(clamped, LocateBudget(0, 1, 1));
    EXPECT_EQ(LocateBudget::defaultValue(), LocateBudget(2, 6, 96));
}

// A model that answers tiles from a script and a fixed point; a tiler that crops without scaling.
class ScriptedVLM : public RegionVLM {
public:
    std::deque<int> tiles;
    std::optional<Point> point;
    int chooseCalls = 0;
    int pinpointCalls = 0;
    int chooseTile(const std::vector<std::uint8_t>&, int, const std::string&, std::stop_token) override {
        ++chooseCalls;
        // An exhausted script answers 0, which the locator reads as not visible.
        if (tiles.empty()) return 0;
        const int next = tiles.front();
        tiles.pop_front();
        return next;
    }
    std::optional<Point> pinpoint(const std::vector<std::uint8_t>&, const std::string&, std::stop_token) override {
        ++pinpointCalls;
        // The point is in pixels of the image that was passed in, so after zooming it belongs to
        // the last crop.
        return point;
    }
};

class PlainTiler : public TileImaging {
public:
    bool fail = false;
    int crops = 0;
    std::optional<CroppedImage> cropTile(const std::vector<std::uint8_t>& image, const Rect& region, double,
                                         std::stop_token) override {
        // Counted before the failure check, so failed attempts show up in the total as well.
        ++crops;
        if (fail) return std::nullopt;
        // The bytes stay those of the whole image; only the size and the step tell the locator
        // that it now works in a crop.
        return CroppedImage{image, region.size, ImageTiling::cropStep(region, 1, "crop")};
    }
};

TEST(CoarseToFineLocator, ZoomsWithinItsBudgetAndMapsBackThroughEveryCrop) {
    struct Row {
        const char* name;
        Size pixels;
        // The depth limits the zooms, the call count limits model requests, and the last value is
        // the smallest tile side worth zooming to. A 150 pixel image would give tiles of 75, below
        // 96, so it is pinpointed as it is. With a single call allowed, that call is kept for the
        // final point.
        LocateBudget budget;
        // Tile 4 of the full capture starts at (1440, 900), and tile 1 within it at (0, 0) of that
        // crop. A final point of (10, 20) is therefore pixel (1450, 920) of the capture, or (725,
        // 460) on the desktop.
        std::deque<int> tiles;
        bool cropFails;
        std::optional<Point> point;
        // A tile number outside the grid makes no crop, and a failed crop makes one attempt. Both
        // end the zooming after one tile request, and the point is then sought in the image as it
        // was.
        int chooseCalls, pinpointCalls, crops;
        // The display's far edge still counts as inside: pixel 2880 gives 1440 and is accepted,
        // 2882 gives 1441 and is refused.
        std::optional<Point> desktop;
        // Regions in the zoom steps are relative to the image zoomed from, while the final step
        // holds the desktop point. A refusal on the first tile choice carries 0, a final point
        // outside the display -1.
        std::vector<LocateStep> steps;
    };
    using Z = LocateStep::Zoomed;
    using N = LocateStep::NotVisible;
    using P = LocateStep::Pinpointed;
    // The display is 1440 x 900 points captured at 2880 x 1800 pixels.
    const std::vector<Row> rows{
        {"default budget: two zooms, then the point", {2880, 1800}, {}, {4, 1}, false, Point{10, 20}, 2, 1, 2,
         Point{725, 460},
         {{Z{0, 4, r(1440, 900, 1440, 900)}}, {Z{1, 1, r(0, 0, 720, 450)}}, {P{{725, 460}}}}},
        {"no zoom at depth 0", {2880, 1800}, LocateBudget(0, 1, 96), {}, false, Point{100, 100}, 0, 1, 0, Point{50, 50},
         {{P{{50, 50}}}}},
        {"the only call is the final one", {2880, 1800}, LocateBudget(5, 1, 96), {}, false, Point{0, 0}, 0, 1, 0,
         Point{0, 0}, {{P{{0, 0}}}}},
        {"too small to zoom", {150, 150}, LocateBudget(2, 6, 96), {}, false, Point{0, 0}, 0, 1, 0, Point{0, 0},
         {{P{{0, 0}}}}},
        {"not visible", {2880, 1800}, {}, {0}, false, Point{0, 0}, 1, 0, 0, std::nullopt, {{N{0}}}},
        {"unknown tile spends a call", {2880, 1800}, {}, {9}, false, Point{2, 2}, 1, 1, 0, Point{1, 1}, {{P{{1, 1}}}}},
        {"failed crop spends a call", {2880, 1800}, {}, {2}, true, Point{2, 2}, 1, 1, 1, Point{1, 1}, {{P{{1, 1}}}}},
        {"outside the display", {2880, 1800}, LocateBudget(0, 1, 96), {}, false, Point{2882, 0}, 0, 1, 0, std::nullopt,
         {{N{-1}}}},
        {"on the right edge", {2880, 1800}, LocateBudget(0, 1, 96), {}, false, Point{2880, 0}, 0, 1, 0, Point{1440, 0},
         {{P{{1440, 0}}}}},
    };
    for (const auto& row : rows) {
        const auto vlm = std::make_shared<ScriptedVLM>();
        vlm->tiles = row.tiles;
        vlm->point = row.point;
        const auto tiler = std::make_shared<PlainTiler>();
        tiler->fail = row.cropFails;
        std::vector<LocateStep> steps;
        CoarseToFineLocator locator(vlm, tiler, 2, [&](const LocateStep& s) { steps.push_back(s); });
        const auto found = locator.locate("Save", observation(row.pixels, r(0, 0, 1440, 900)), row.budget, {});
        EXPECT_EQ(found ? std::optional<Point>(found->desktopPoint) : std::nullopt, row.desktop) << row.name;
        EXPECT_EQ(vlm->chooseCalls, row.chooseCalls) << row.name;
        EXPECT_EQ(vlm->pinpointCalls, row.pinpointCalls) << row.name;
        EXPECT_EQ(tiler->crops, row.crops) << row.name;
        EXPECT_EQ(steps, row.steps) << row.name;
    }
    // A grid below the minimum becomes 2, as a single tile would never narrow the search.
    EXPECT_EQ(CoarseToFineLocator(nullptr, nullptr, 0).grid(), 2);
    const auto vlm = std::make_shared<ScriptedVLM>();
    EXPECT_EQ(CoarseToFineLocator(vlm, std::make_shared<PlainTiler>(), 2)
                  .locate("x", observation({100, 100}, r(0, 0, 100, 100), false), {}, {}),
              std::nullopt);
    EXPECT_EQ(vlm->chooseCalls + vlm->pinpointCalls, 0);
}

class FixedTyper : public ActionTyping {
public:
    // Left unset, it stands for a typer that could not derive an intent.
    std::optional<GroundedIntent> intent;
    std::optional<GroundedIntent> typeIntent(const std::string&, const AgentObservation&, const std::vector<WindowInfo>&,
                                             std::stop_token) override {
        return intent;
    }
};

class FixedLocator : public RegionLocating {
public:
    std::optional<Point> point;
    int calls = 0;
    // Not owned: a test points it at its own list, shared with the planner's hook, so the order of
    // the two sweeps can be seen. The list must still exist whenever idleSweep runs.
    std::vector<std::string>* sweeps = nullptr;
    std::optional<LocatedPoint> locate(const std::string&, const AgentObservation&, const LocateBudget&,
                                       std::stop_token) override {
        ++calls;
        if (!point) return std::nullopt;
        return LocatedPoint{*point, 0.2};
    }
    void idleSweep(const ModelLifecyclePolicy&, WallTime) override {
        if (sweeps) sweeps->push_back("locator");
    }
};

TEST(GroundedPlanner, TurnsATypedIntentIntoActionsAtTheLocatedPoint) {
    using K = GroundedIntent::Kind;
    const Point at{400, 300};
    struct Row {
        GroundedIntent intent;
        std::optional<Point> located;
        std::vector<AgentAction> expected;
    };
    // A target that cannot be found ends the goal with a done action naming it, and is not a
    // planning failure. Typing first clicks the point to give it focus, and missing text is typed
    // as an empty string. Scrolling goes down by 3 unless told otherwise, and the amount is held
    // within 1 to 50, so -5 becomes 1 and 120 becomes 50.
    const std::vector<Row> rows{
        {{K::done}, at, {AgentAction::done("complete")}},
        {{K::done, "", std::nullopt, std::string("all set")}, at, {AgentAction::done("all set")}},
        {{K::click, "OK"}, std::nullopt, {AgentAction::done("target not found: OK")}},
        {{K::type, "Name"}, std::nullopt, {AgentAction::done("type target not found: Name")}},
        {{K::scroll, "list"}, std::nullopt, {AgentAction::done("scroll target not found: list")}},
        {{K::click, "OK"}, at, {AgentAction::click(at, MouseButton::left)}},
        {{K::doubleClick, "file"}, at, {AgentAction::doubleClick(at, MouseButton::left)}},
        {{K::rightClick, "file"}, at, {AgentAction::click(at, MouseButton::right)}},
        {{K::type, "Name", std::string("hello")}, at,
         {AgentAction::click(at, MouseButton::left), AgentAction::typeText("hello", false)}},
        {{K::type, "Name"}, at, {AgentAction::click(at, MouseButton::left), AgentAction::typeText("", false)}},
        {{K::scroll, "list"}, at, {AgentAction::scroll(at, ScrollDirection::down, 3)}},
        {{K::scroll, "list", std::nullopt, std::nullopt, ScrollDirection::up, -5}, at,
         {AgentAction::scroll(at, ScrollDirection::up, 1)}},
        {{K::scroll, "list", std::nullopt, std::nullopt, std::nullopt, 120}, at,
         {AgentAction::scroll(at, ScrollDirection::down, 50)}},
    };
    for (const auto& row : rows) {
        const auto typer = std::make_shared<FixedTyper>();
        typer->intent = row.intent;
        const auto locator = std::make_shared<FixedLocator>();
        locator->point = row.located;
        GroundedPlanner planner(typer, locator, {});
        EXPECT_EQ(planner.plan("goal", observation(), {}, {}), ActionPlanning::Plan(row.expected)) << enumName(row.intent.kind);
        // A finished goal has no target, so the locator must not be asked even though a point is
        // available.
        if (row.intent.kind == K::done) {
            EXPECT_EQ(locator->calls, 0);
        }
    }

    const auto typer = std::make_shared<FixedTyper>();
    const auto locator = std::make_shared<FixedLocator>();
    std::vector<std::string> sweeps;
    locator->sweeps = &sweeps;
    GroundedPlanner planner(typer, locator, {}, [&](const ModelLifecyclePolicy&, WallTime) { sweeps.push_back("hook"); });
    // No intent gives an empty plan without asking the locator, and not a done action, so the goal
    // is not declared finished.
    EXPECT_EQ(planner.plan("goal", observation(), {}, {}), ActionPlanning::Plan(std::vector<AgentAction>{}));
    EXPECT_EQ(locator->calls, 0);
    planner.idleSweep({}, WallTime{});
    // The hook runs before the locator's own sweep, and a planner without a hook works too, as in
    // the rows above.
    EXPECT_EQ(sweeps, (std::vector<std::string>{"hook", "locator"}));
    EXPECT_EQ(enumFromName<GroundedIntent::Kind>("doubleClick"), GroundedIntent::Kind::doubleClick);
    // Names must match in case, so a capitalised kind is unknown and is not guessed.
    EXPECT_EQ(enumFromName<GroundedIntent::Kind>("Click"), std::nullopt);
}

}  // namespace agent_ScreenInventoryLocatorTests
using namespace agent_ScreenInventoryLocatorTests;
}  // namespace quorlane
