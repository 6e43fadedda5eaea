/*
 * Checks how a spoken or typed phrase becomes an item number, how that number finds an item in a
 * screen snapshot, and how the item then becomes a mouse action. Item numbers are one-based
 * positions in the snapshot's item list, so the order of that list carries meaning through lookup,
 * merging and JSON. The remaining tests cover merging several displays into one snapshot, JSON
 * decoding that refuses malformed input, and progress fractions. Two builders supply the items and
 * snapshots, and the tests share no mutable state.
 */
#include <gtest/gtest.h>

#include "agent/ScreenInventoryAddressing.hpp"
#include "agent/ScreenInventoryCommand.hpp"
#include "agent/ScreenInventoryProgress.hpp"
#include "agent/ScreenInventorySnapshot.hpp"
#include "base/Json.hpp"

namespace quorlane {
namespace agent_ScreenInventoryTests {

using Snapshot = ScreenInventorySnapshot;

// The desktop point is the centre of the box, so a 20 by 20 box at (90, 190) gives (100, 200), the
// point the click tests expect. The normalized box is a fixed filler that does not follow the
// argument, so no test should rely on the two agreeing.
ScreenInventoryItem makeItem(std::string id, std::string source, Rect box) {
    return ScreenInventoryItem{
        .id = std::move(id),
        .label = "Item",
        .boxNorm1000 = {{0, 0}, {500, 1000}},
        .boxPixels = box,
        .desktopBox = box,
        .desktopPoint = {box.origin.x + box.size.width / 2, box.origin.y + box.size.height / 2},
        .sourceTaskID = std::move(source),
        .previewImageData = std::nullopt,
    };
}

// Pixel size is derived from bounds times scale, which keeps the three fields consistent: the
// defaults give 1440 × 2 by 900 × 2, or 2880 by 1800.
Snapshot snapshotOf(std::vector<ScreenInventoryItem> items, Rect bounds = {{0, 0}, {1440, 900}}, double scale = 2) {
    return Snapshot{.profileID = "ui",
                    .profileName = "UI Elements",
                    .pixelSize = {bounds.size.width * scale, bounds.size.height * scale},
                    .displayBounds = bounds,
                    .scaleFactor = scale,
                    .items = std::move(items)};
}

// Case, accents and surrounding punctuation do not matter, but a bare cardinal after "the" or
// "click" is refused while "the third control" is accepted. Words are read singly, so "item twenty
// one" gives 20 and "twentyone" gives nothing. Zero is no valid number, and 12345678901234567890
// exceeds the 64-bit signed range, so it yields nullopt rather than a wrapped value.
TEST(ScreenInventoryAddressing, ItemNumbers) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
        {"", std::nullopt},
        {"  .. . ", std::nullopt},
        {"Item 3", 3},
        {"ITEM THREE", 3},
        {"Ítem 3", 3},
        {"item 0", std::nullopt},
        {"item zero", std::nullopt},
        {"item 12345678901234567890", std::nullopt},
        {"the 3", std::nullopt},
        {"click 3", std::nullopt},
        {"3", 3},
        {"03", 3},
        {"3RD", 3},
        {"21st", 21},
        {"seventh", 7},
        {"item #7, please", 7},
        {"box fourteenth", 14},
        {"number second", 2},
        {"3 item", 3},
        {"target twenty", 20},
        {"the third control", 3},
        {"item twenty one", 20},
        {"item 3 4", 3},
        {"item3", std::nullopt},
        {"#3", 3},
        {"3.", 3},
        {"first", 1},
        {"twentieth", 20},
        {"twentyone", std::nullopt},
    };
    // All rows share one assertion, so the streamed phrase is what identifies a failing row.
    for (const auto& [text, number] : cases) EXPECT_EQ(ScreenInventoryAddressing::parseItemNumber(text), number) << text;
}

TEST(ScreenInventoryCommand, LookupActionsAndDescriptions) {
    const auto first = makeItem("a", "windows", {{0, 0}, {10, 10}});
    auto fourth = makeItem("d", "windows", {{90, 190}, {20, 20}});
    // The first three entries are identical, so only a lookup by position can tell item 4 from the
    // others.
    const Snapshot snapshot = snapshotOf({first, first, first, fourth});

    EXPECT_EQ(ScreenInventoryCommand({0, ScreenInventoryActionKind::click}).item(snapshot), std::nullopt);
    EXPECT_EQ(ScreenInventoryCommand({5, ScreenInventoryActionKind::click}).item(snapshot), std::nullopt);
    EXPECT_EQ(ScreenInventoryCommand({1, ScreenInventoryActionKind::click}).item(snapshot), first);
    EXPECT_EQ(ScreenInventoryCommand({1, ScreenInventoryActionKind::click}).item(snapshotOf({})), std::nullopt);
    EXPECT_EQ(ScreenInventoryAddressing::resolve("item 4", snapshot), fourth);
    EXPECT_EQ(ScreenInventoryAddressing::resolve("item 5", snapshot), std::nullopt);

    // Centre of the fourth item's box: 90 + 20 / 2 and 190 + 20 / 2.
    const Point p{100, 200};
    EXPECT_EQ(ScreenInventoryCommand({4, ScreenInventoryActionKind::rightClick}).agentAction(fourth),
              AgentAction::click(p, MouseButton::right));
    EXPECT_EQ(ScreenInventoryCommand({4, ScreenInventoryActionKind::move}).agentAction(fourth), AgentAction::moveMouse(p));
    EXPECT_EQ(ScreenInventoryCommand({4, ScreenInventoryActionKind::click}).agentAction(fourth),
              AgentAction::click(p, MouseButton::left));
    EXPECT_EQ(ScreenInventoryCommand({4, ScreenInventoryActionKind::doubleClick}).agentAction(fourth),
              AgentAction::doubleClick(p, MouseButton::left));

    // These phrases are for people and differ from the JSON action names: "double-click" here,
    // "doubleClick" there.
    const std::vector<std::pair<ScreenInventoryActionKind, std::string>> descriptions{
        {ScreenInventoryActionKind::move, "move pointer item 3"},
        {ScreenInventoryActionKind::click, "click item 3"},
        {ScreenInventoryActionKind::doubleClick, "double-click item 3"},
        {ScreenInventoryActionKind::rightClick, "right-click item 3"},
    };
    for (const auto& [action, text] : descriptions) EXPECT_EQ(ScreenInventoryCommand({3, action}).previewDescription(), text);
    // The description is built without a snapshot, so it also renders number 0, which lookup
    // refuses.
    EXPECT_EQ(ScreenInventoryCommand({0, ScreenInventoryActionKind::click}).previewDescription(), "click item 0");
}

TEST(ScreenInventoryCommand, Json) {
    const ScreenInventoryCommand command{3, ScreenInventoryActionKind::doubleClick};
    EXPECT_EQ(dumpJson(command.toJson()), R"({"action":"doubleClick","itemNumber":3})");
    EXPECT_EQ(decodeJson<ScreenInventoryCommand>(command.toJson()), command);
    // Decoding fails as a whole on an unknown action name, a missing action, or a number given as
    // a string; nothing is coerced or defaulted.
    EXPECT_FALSE(ScreenInventoryCommand::fromJson(nlohmann::json::parse(R"({"itemNumber":3,"action":"double-click"})")));
    EXPECT_FALSE(ScreenInventoryCommand::fromJson(nlohmann::json::parse(R"({"itemNumber":3})")));
    EXPECT_FALSE(ScreenInventoryCommand::fromJson(nlohmann::json::parse(R"({"itemNumber":"3","action":"click"})")));
}

TEST(ScreenInventorySnapshot, NumbersCountsAndUnion) {
    const auto a = makeItem("a", "ui-inventory", {{0, 0}, {10, 10}});
    const auto w = makeItem("w", "windows", {{0, 0}, {10, 10}});
    const Snapshot snapshot = snapshotOf({a, a, w});
    EXPECT_EQ(snapshot.item(0), std::nullopt);
    // The index is signed, so a negative number has to be rejected before it is turned into a list
    // position.
    EXPECT_EQ(snapshot.item(-1), std::nullopt);
    EXPECT_EQ(snapshot.item(3), w);
    EXPECT_EQ(snapshot.item(4), std::nullopt);
    // Counts are grouped by sourceTaskID, and the repeated item is counted twice rather than
    // deduplicated by id.
    EXPECT_EQ(snapshot.sourceCounts(), (std::map<std::string, std::size_t>{{"ui-inventory", 2}, {"windows", 1}}));
    EXPECT_TRUE(snapshotOf({}).sourceCounts().empty());

    EXPECT_TRUE(Snapshot::isNull(Snapshot::unionBounds({})));
    // Rectangles without width or height are skipped. If they counted, this pair would span (0, 0)
    // to (15, 10) instead of giving the null rectangle.
    const std::vector<Rect> flat{{{0, 0}, {0, 10}}, {{5, 5}, {10, 0}}};
    EXPECT_TRUE(Snapshot::isNull(Snapshot::unionBounds(flat)));
    // The right edge comes from the second box, 20 + 5 = 25, and the bottom edge is 10 for both.
    const std::vector<Rect> two{{{0, 0}, {10, 10}}, {{20, 5}, {5, 5}}};
    EXPECT_EQ(Snapshot::unionBounds(two), (Rect{{0, 0}, {25, 10}}));
    // A negative size is normalized first, so (10, 10) with size -10 by -10 covers (0, 0) to (10,
    // 10). The null rectangle adds nothing to the union.
    const std::vector<Rect> negative{{{10, 10}, {-10, -10}}, Snapshot::nullRect()};
    EXPECT_EQ(Snapshot::unionBounds(negative), (Rect{{0, 0}, {10, 10}}));
}

TEST(ScreenInventorySnapshot, Merging) {
    EXPECT_EQ(Snapshot::merged("ui", "UI", {}, {}, {}), std::nullopt);

    const auto a = makeItem("a", "ui-inventory", {{0, 0}, {10, 10}});
    const std::vector<Snapshot> snapshots{snapshotOf({a, a}, {{0, 0}, {100, 50}}, 2),
                                          snapshotOf({a}, {{100, 0}, {100, 50}}, 1)};
    // This box ends at y = 40 + 20 = 60, below both 50-high displays, so it is what stretches the
    // merged bounds to 200 by 60.
    const std::vector<ScreenInventoryItem> extras{makeItem("w", "windows", {{0, 40}, {50, 20}})};
    const std::vector<Snapshot::CapturedDisplay> observations{{{{0, 0}, {100, 50}}, 0}};
    const auto merged = Snapshot::merged("ui", "UI", observations, snapshots, extras);
    ASSERT_TRUE(merged);
    // Two items, then one, then the extra make four. Ids are reissued as profile id plus position,
    // which keeps the three copies of one item distinct, while sourceTaskID survives.
    ASSERT_EQ(merged->items.size(), 4u);
    EXPECT_EQ(merged->items[0].id, "ui-1");
    EXPECT_EQ(merged->items[3].id, "ui-4");
    EXPECT_EQ(merged->items[3].sourceTaskID, "windows");
    EXPECT_EQ(merged->displayBounds, (Rect{{0, 0}, {200, 60}}));
    // The merged scale is 1 even though the first snapshot has 2, and the pixel size equals the
    // bounds at that scale.
    EXPECT_EQ(merged->scaleFactor, 1);
    EXPECT_EQ(merged->pixelSize, (Size{200, 60}));

    // An observed display is enough for a result even with no snapshots or extras; only when all
    // three inputs are empty is there none.
    const std::vector<Snapshot::CapturedDisplay> unscaled{{{{0, 0}, {100, 50}}, 0}};
    EXPECT_EQ(Snapshot::merged("ui", "UI", unscaled, {}, {})->scaleFactor, 1);
}

TEST(ScreenInventorySnapshot, JsonRoundTripAndStrictDecoding) {
    auto withPreview = makeItem("window-1", "windows", {{0, 0}, {720, 900}});
    // The explicit length keeps the trailing zero byte, which construction from a plain C string
    // would drop, so the round trip covers binary data.
    withPreview.previewImageData = std::string("\x89PNG\0", 5);
    const auto plain = makeItem("window-2", "windows", {{720, 0}, {720, 900}});
    const Snapshot snapshot = snapshotOf({withPreview, plain});

    const auto json = snapshot.toJson();
    // Sizes and points are written as two-element arrays, and a rectangle as an origin array
    // followed by a size array.
    EXPECT_EQ(dumpJson(json["pixelSize"]), "[2880,1800]");
    EXPECT_EQ(dumpJson(json["displayBounds"]), "[[0,0],[1440,900]]");
    EXPECT_EQ(dumpJson(json["items"][0]["desktopPoint"]), "[360,450]");
    EXPECT_FALSE(json["items"][1].contains("previewImageData"));
    EXPECT_EQ(decodeJson<Snapshot>(json), snapshot);

    auto noPoint = plain.toJson();
    noPoint.erase("desktopPoint");
    EXPECT_FALSE(ScreenInventoryItem::fromJson(noPoint));
    // An explicit null preview decodes like an absent key, whereas a missing desktopPoint fails
    // the item.
    auto nullPreview = plain.toJson();
    nullPreview["previewImageData"] = nullptr;
    EXPECT_EQ(ScreenInventoryItem::fromJson(nullPreview), plain);
    auto badSize = json;
    badSize["pixelSize"] = nlohmann::json{{"width", 1}, {"height", 2}};
    EXPECT_FALSE(Snapshot::fromJson(badSize));
    // One undecodable item fails the whole snapshot. Dropping it silently would shift the numbers
    // of the items after it.
    auto badItem = json;
    badItem["items"][1].erase("label");
    EXPECT_FALSE(Snapshot::fromJson(badItem));
}

TEST(ScreenInventoryProgress, FractionAndConstruction) {
    EXPECT_EQ(ScreenInventoryProgress("t", "d", 3, 4, std::nullopt).fractionCompleted(), 0.75);
    // 5 / 4 would be 1.25, so the fraction is capped at 1. A total of zero gives no fraction
    // instead of a division by zero.
    EXPECT_EQ(ScreenInventoryProgress("t", "d", 5, 4, std::nullopt).fractionCompleted(), 1.0);
    EXPECT_EQ(ScreenInventoryProgress("t", "d", 1, 0, std::nullopt).fractionCompleted(), std::nullopt);
    // The constructor raises negative counts to zero, which leaves a zero total and hence no
    // fraction.
    const ScreenInventoryProgress raised("t", "d", -2, -1, std::nullopt);
    EXPECT_EQ(raised.completedUnits, 0);
    EXPECT_EQ(raised.totalUnits, 0);
    EXPECT_EQ(raised.fractionCompleted(), std::nullopt);

    // Decoding keeps -1 as it was sent, unlike the constructor, so fractionCompleted has to clamp
    // -1 / 4 up to 0 itself.
    auto decoded = ScreenInventoryProgress::fromJson(
        nlohmann::json::parse(R"({"title":"t","detail":"d","completedUnits":-1,"totalUnits":4})"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->completedUnits, -1);
    EXPECT_EQ(decoded->fractionCompleted(), 0.0);
    EXPECT_EQ(decoded->itemCount, std::nullopt);
    const ScreenInventoryProgress counted("t", "d", 1, 2, 7);
    EXPECT_EQ(decodeJson<ScreenInventoryProgress>(counted.toJson()), counted);
    EXPECT_EQ(ScreenInventoryError::missingImageData().description(), "screen inventory requires a captured image");
}

}  // namespace
using namespace agent_ScreenInventoryTests;
}  // namespace quorlane
