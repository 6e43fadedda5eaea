/*
 * Covers the path from screen contents to numbered items a prompt can refer to.
 * ScreenInventoryWindowMapper turns a front-to-back window list into ordered items with desktop,
 * pixel and 0 to 1000 boxes, and ScreenInventoryPromptContext turns items into text. The
 * LocateAnything part runs the other way round a model: tasks and profiles give prompts and JSON,
 * and the output parser reads labels and boxes back from the answer. The tests call these pieces
 * directly, without a screen or a model.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "agent/LocateAnythingInventoryItem.hpp"
#include "agent/LocateAnythingInventoryProfile.hpp"
#include "agent/LocateAnythingOutputParser.hpp"
#include "agent/ScreenInventoryPromptContext.hpp"
#include "agent/ScreenInventoryWindowMapper.hpp"
#include "base/Json.hpp"

namespace quorlane {
namespace agent_ScreenInventoryGroundingTests {

// Takes an origin and a size, not two corners; the parser rows below rely on the difference.
Rect r(double x, double y, double w, double h) { return Rect{{x, y}, {w, h}}; }

// Builds a visible window whose process and bundle derive from its id, so two windows belong to
// different applications unless a test says otherwise. A pid of 0 or an absent bundle selects that
// default: id 3 gives pid 103 and org.example.app3.
WindowInfo win(std::uint32_t id, Rect frame, std::int32_t pid = 0, std::optional<std::string> bundle = std::nullopt,
               std::string app = "App", std::optional<std::string> title = std::nullopt) {
    WindowInfo w;
    w.windowID = id;
    w.pid = pid ? pid : static_cast<std::int32_t>(100 + id);
    w.bundleID = bundle ? bundle : std::optional<std::string>("org.example.app" + std::to_string(id));
    w.appName = std::move(app);
    w.title = std::move(title);
    w.frame = frame;
    w.isOnScreen = true;
    return w;
}

std::vector<std::string> labels(const std::vector<ScreenInventoryItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.label);
    return out;
}

const Rect display = r(0, 0, 1600, 1000);

TEST(ScreenInventoryWindowMapper, LeavesOutWhatAUserCannotPickOut) {
    auto minimised = win(1, r(0, 0, 400, 300), 0, std::nullopt, "Minimised");
    minimised.isMinimized = true;
    auto offScreen = win(2, r(0, 0, 400, 300), 0, std::nullopt, "OffScreen");
    offScreen.isOnScreen = false;
    // The sizes sit on the limits: 40 by 30 stays, while a width of 39 or a height of 29 is
    // dropped. The bundle org.keepassxc is only a prefix of the denied one and stays, so the
    // denylist compares whole identifiers.
    const std::vector<WindowInfo> windows{
        minimised,
        offScreen,
        win(3, r(500, 0, 400, 300), 42, std::nullopt, "Excluded"),
        win(4, r(0, 400, 39, 300), 0, std::nullopt, "Narrow"),
        win(5, r(100, 400, 300, 29), 0, std::nullopt, "Short"),
        win(6, r(2000, 0, 400, 300), 0, std::nullopt, "Elsewhere"),
        win(7, r(0, 800, 400, 150), 0, std::string("org.keepassxc.KeePassXC"), "Secret"),
        win(8, r(600, 600, 40, 30), 0, std::string("org.keepassxc"), "Smallest"),
        win(9, r(900, 600, 400, 300), 0, std::nullopt, "Shown"),
    };
    // The pid 42 belongs to the window named Excluded.
    const auto items = ScreenInventoryWindowMapper::items(windows, display, {42}, {"org.keepassxc.KeePassXC"});
    EXPECT_EQ(labels(items), (std::vector<std::string>{"Window: Smallest", "Window: Shown"}));
    // A display without area yields no items, even with nothing excluded, which also keeps the
    // scaling to 0 to 1000 from dividing by a zero width.
    EXPECT_TRUE(ScreenInventoryWindowMapper::items(windows, r(0, 0, 0, 1000), {}, {}).empty());
    // Without a denylist the sensitive window stays.
    EXPECT_EQ(ScreenInventoryWindowMapper::items({windows[6]}, display, {}, {}).size(), 1u);
}

TEST(ScreenInventoryWindowMapper, NearDuplicatesOfOneApplicationCollapse) {
    const Rect a = r(0, 0, 1000, 800);
    const Rect b = r(1, 1, 1000, 800);
    // Same process; two processes without bundle identifiers; two different bundles.
    EXPECT_EQ(ScreenInventoryWindowMapper::items({win(1, a, 7), win(2, b, 7)}, display, {}, {}).size(), 1u);
    auto noBundle1 = win(1, a);
    auto noBundle2 = win(2, b);
    // Has to be cleared afterwards, because win replaces an absent bundle with one made from the
    // id.
    noBundle1.bundleID.reset();
    noBundle2.bundleID.reset();
    EXPECT_EQ(ScreenInventoryWindowMapper::items({noBundle1, noBundle2}, display, {}, {}).size(), 1u);
    // Different applications: both considered; the one behind is almost fully covered.
    EXPECT_EQ(ScreenInventoryWindowMapper::items({win(1, a), win(2, b)}, display, {}, {}).size(), 1u);
    // The front window now covers only about half of the one behind, so both stay.
    EXPECT_EQ(ScreenInventoryWindowMapper::items({win(1, r(0, 0, 500, 800)), win(2, b)}, display, {}, {}).size(), 2u);
}

// A window is kept while at least 8 percent of it can be seen. With the front one 920 wide, 80 of
// 1000 columns remain, exactly the limit; at 921 only 79 remain and it is dropped.
TEST(ScreenInventoryWindowMapper, WindowsMostlyCoveredDropButStillCover) {
    // The front window hides all but 8 %, then 7.9 %, of the one behind.
    const auto exactly8 = ScreenInventoryWindowMapper::items(
        {win(1, r(0, 0, 920, 1000), 0, std::nullopt, "Front"), win(2, r(0, 0, 1000, 1000), 0, std::nullopt, "Behind")},
        display, {}, {});
    EXPECT_EQ(labels(exactly8), (std::vector<std::string>{"Window: Front", "Window: Behind"}));
    // The third window spans 950 to 990, which the front window leaves free. Only the dropped one
    // covers it, so it shows that coverage is computed from every window in front, listed or not.
    const auto under8 = ScreenInventoryWindowMapper::items(
        {win(1, r(0, 0, 921, 1000), 0, std::nullopt, "Front"), win(2, r(0, 0, 1000, 1000), 0, std::nullopt, "Behind"),
         win(3, r(950, 0, 40, 1000), 0, std::nullopt, "Hidden by the dropped one")},
        display, {}, {});
    EXPECT_EQ(labels(under8), (std::vector<std::string>{"Window: Front"}));
    // The small rectangle lies inside the larger one and is not subtracted twice: 100 minus 50
    // leaves 50, not 46.
    EXPECT_EQ(ScreenInventoryWindowMapper::visibleArea(r(0, 0, 10, 10), {r(2, 2, 2, 2), r(0, 0, 10, 5)}), 50);
    // The first argument is the cover and the second the area it is taken from; swapped, a frame
    // around the small square would be left.
    EXPECT_TRUE(ScreenInventoryWindowMapper::subtract(r(-5, -5, 30, 30), r(0, 0, 10, 10)).empty());
}

TEST(ScreenInventoryWindowMapper, OrderIdsAndBoxes) {
    const auto ordered = ScreenInventoryWindowMapper::items(
        {win(3, r(0, 400, 400, 300), 0, std::nullopt, "C"), win(2, r(500, 0.5, 400, 300), 0, std::nullopt, "B"),
         win(1, r(0, 0, 400, 300), 0, std::nullopt, "A"), win(9, r(1000, 600, 300, 300), 0, std::nullopt, "E"),
         win(8, r(1000, 600, 300, 300), 0, std::nullopt, "D")},
        display, {}, {});
    ASSERT_EQ(ordered.size(), 4u);  // D lies wholly behind E
    // Items run from top to bottom, not in the order given, so B at 0.5 comes after A at 0 and
    // before C at 400.
    EXPECT_EQ(labels(ordered), (std::vector<std::string>{"Window: A", "Window: B", "Window: C", "Window: E"}));
    // Ids are numbered after sorting and dropping, and do not follow the system's window ids: E
    // has window id 9 but becomes window-4.
    EXPECT_EQ(ordered[0].id, "window-1");
    EXPECT_EQ(ordered[3].id, "window-4");
    EXPECT_EQ(ordered[0].sourceTaskID, "windows");

    // The display starts at x 1440, so a mapping that forgot the origin would fail. The pixel box
    // is relative to the display, the desktop box is not, and 720 of 1440 becomes 500 of 1000. The
    // centre is 1440 + 360 = 1800.
    const Rect secondDisplay = r(1440, 0, 1440, 900);
    const auto placed = ScreenInventoryWindowMapper::items({win(1, r(1440, 0, 720, 450))}, secondDisplay, {}, {});
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].desktopBox, r(1440, 0, 720, 450));
    EXPECT_EQ(placed[0].boxPixels, r(0, 0, 720, 450));
    EXPECT_EQ(placed[0].boxNorm1000, r(0, 0, 500, 500));
    EXPECT_EQ(placed[0].desktopPoint, (Point{1800, 225}));

    // The window reaches past the right and bottom edges and is cut to 200 by 100 before its
    // centre is taken. The centre is then a point on the display, and 1400 of 1600 becomes 875.
    const auto cut = ScreenInventoryWindowMapper::items({win(1, r(1400, 900, 400, 300))}, display, {}, {});
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].desktopBox, r(1400, 900, 200, 100));
    EXPECT_EQ(cut[0].desktopPoint, (Point{1500, 950}));
    EXPECT_EQ(cut[0].boxNorm1000, r(875, 900, 125, 100));
}

TEST(ScreenInventoryWindowMapper, Labels) {
    // Text is trimmed and each run of whitespace becomes one space. A blank application name or
    // title is left out along with the dash, so the last row keeps only the bare word.
    const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> rows{
        {"Notes", std::string("Shopping list"), "Window: Notes - Shopping list"},
        {"Notes", std::nullopt, "Window: Notes"},
        {" ", std::string("Report"), "Window: Report"},
        {"Mail", std::string(" Re:\nlunch "), "Window: Mail - Re: lunch"},
        {" \n", std::string("  "), "Window"},
    };
    for (const auto& [app, title, expected] : rows) {
        WindowInfo w;
        w.appName = app;
        w.title = title;
        EXPECT_EQ(ScreenInventoryWindowMapper::label(w), expected);
    }
}

// Fills only the label and the centre, which are the parts that show up in the prompt text.
ScreenInventorySnapshot snapshotOf(std::vector<std::pair<std::string, Point>> items) {
    ScreenInventorySnapshot snapshot;
    for (auto& [label, point] : items) {
        ScreenInventoryItem item;
        item.label = label;
        item.desktopPoint = point;
        snapshot.items.push_back(item);
    }
    return snapshot;
}

TEST(ScreenInventoryPromptContext, NumberedLinesARemainderAndTheInstruction) {
    const auto two = snapshotOf({{"Open", {10.9, 20.1}}, {"Send", {812.6, 440.2}}});
    // The limit cuts the list and the rest is only counted. Coordinates lose their fraction and
    // are not rounded, so 10.9 becomes 10.
    EXPECT_EQ(ScreenInventoryPromptContext::format(two, 1),
              "Visible numbered screen items from the latest inventory:\n1. Open at (10, 20)\n... 1 more item(s)\n\n"
              "If the user's goal refers to one of these numbers, use the listed item center as the target.");
    EXPECT_EQ(ScreenInventoryPromptContext::format(two, 5),
              "Visible numbered screen items from the latest inventory:\n1. Open at (10, 20)\n2. Send at (812, 440)\n\n"
              "If the user's goal refers to one of these numbers, use the listed item center as the target.");
    // With a limit of zero or less, or nothing to list, the whole text is empty, so the
    // instruction never refers to numbers that are not there.
    for (const long long max : {0LL, -5LL}) EXPECT_EQ(ScreenInventoryPromptContext::format(two, max), "");
    EXPECT_EQ(ScreenInventoryPromptContext::format(ScreenInventorySnapshot{}, 3), "");

    std::vector<std::pair<std::string, Point>> many;
    for (int i = 0; i < 11; ++i) many.push_back({"Line\nbreak", {0, 0}});
    const auto text = ScreenInventoryPromptContext::format(snapshotOf(many), 11);
    // A line break inside a label is kept as it is here, unlike in window labels.
    EXPECT_NE(text.find("\n11. Line\nbreak at (0, 0)"), std::string::npos);

    const double inf = std::numeric_limits<double>::infinity();
    // Fractions are cut towards zero, so -3.7 gives -3 and -0.5 gives a plain 0. Not-a-number
    // becomes 0, and values beyond the 64-bit range stop at its ends; a direct cast of such a
    // double would be undefined in C++.
    const std::vector<std::pair<Point, std::string>> points{
        {{812.6, 440.2}, "(812, 440)"}, {{-3.7, 0.4}, "(-3, 0)"}, {{99.99, -0.5}, "(99, 0)"},
        {{std::numeric_limits<double>::quiet_NaN(), inf}, "(0, 9223372036854775807)"},
        {{-inf, 1e300}, "(-9223372036854775808, 9223372036854775807)"}};
    for (const auto& [point, expected] : points) EXPECT_EQ(ScreenInventoryPromptContext::point(point), expected);
}

TEST(LocateAnythingTask, PromptsAndDisplayNames) {
    using Task = LocateAnythingTask;
    struct Row {
        Task task;
        std::string id, prompt, displayName;
    };
    // Categories are cleaned first: blank ones vanish and inner line breaks become spaces. An
    // empty list falls back to "object". The prompt joins them with a separator tag and the
    // display name with a comma. A blank phrase has no fallback and leaves an empty place before
    // the full stop.
    const std::vector<Row> rows{
        {Task::objectDetection({}), "detect", "Locate all the instances that matches the following description: object.",
         "Detect: object"},
        {Task::uiInventory({"button", "icon"}), "ui-inventory",
         "Locate all the instances that matches the following description: button</c>icon.", "UI inventory: button, icon"},
        {Task::documentLayout({"  ", " text\nfield "}), "layout",
         "Detect all the objects in the image that belong to the category set: text field.", "Layout: text field"},
        {Task::phraseAll(" red\nbutton "), "phrase-all", "Locate all the instances that match the following description: red button.",
         "All matches: red button"},
        {Task::phraseSingle("Send"), "phrase-single", "Locate a single instance that matches the following description: Send.",
         "Single match: Send"},
        {Task::guiBox(" "), "gui-box", "Locate the region that matches the following description: .", "GUI region: "},
        {Task::sceneText(), "scene-text", "Detect all the text in box format.", "Scene text"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.task.id(), row.id);
        EXPECT_EQ(row.task.prompt(), row.prompt);
        EXPECT_EQ(row.task.displayName(), row.displayName);
        const LocateAnythingRequest request{row.task};
        EXPECT_EQ(request.taskID(), row.id);
        EXPECT_EQ(LocateAnythingRequest::fromJson(request.toJson()), request) << request.toJson().dump();
    }
    EXPECT_EQ(LocateAnythingRequest::phraseAll("x").task, Task::phraseAll("x"));
}

TEST(LocateAnythingTask, JsonHasOneCaseKey) {
    using Task = LocateAnythingTask;
    // The key names the kind of task; category lists sit under "categories", a single phrase under
    // "_0".
    EXPECT_EQ(Task::uiInventory({"button", "icon"}).toJson(),
              nlohmann::json::parse(R"({"uiInventory": {"categories": ["button", "icon"]}})"));
    EXPECT_EQ(Task::guiBox("Send").toJson(), nlohmann::json::parse(R"({"guiBox": {"_0": "Send"}})"));
    EXPECT_EQ(Task::fromJson(nlohmann::json::parse(R"({"sceneText": {}})")), Task::sceneText());
    // An unknown extra key is ignored, while two known task keys, or none, are an error, since the
    // task would then be ambiguous or absent.
    EXPECT_EQ(Task::fromJson(nlohmann::json::parse(R"({"guiBox": {"_0": "OK"}, "other": 1})")), Task::guiBox("OK"));
    for (const char* bad : {R"({})", R"({"phraseAll": {"_0": "a"}, "guiBox": {"_0": "b"}})"}) {
        const auto decoded = Task::fromJson(nlohmann::json::parse(bad));
        ASSERT_FALSE(decoded.has_value()) << bad;
        EXPECT_EQ(decoded.error().message, "Invalid number of keys found, expected one.");
    }
    // Knowing the kind is not enough: the phrase itself must be present.
    EXPECT_FALSE(Task::fromJson(nlohmann::json::parse(R"({"phraseAll": {}})")).has_value());
}

TEST(LocateAnythingInventoryProfile, BuiltInsAndRecords) {
    using Profile = LocateAnythingInventoryProfile;
    ASSERT_EQ(Profile::builtIn().size(), 3u);
    EXPECT_EQ(Profile::builtIn()[0], Profile::ui());
    EXPECT_EQ(Profile::ui().request.task, LocateAnythingTask::uiInventory(Profile::uiCategories()));
    EXPECT_EQ(Profile::uiCategories().size(), 17u);
    EXPECT_EQ(Profile::documentCategories().size(), 9u);
    EXPECT_EQ(Profile::commonObjectCategories().size(), 10u);
    // Built-in profiles are found by their id, matched with exact case; the name of the function
    // that makes one is not an id.
    EXPECT_EQ(Profile::builtIn(std::string("objects")), Profile::commonObjects());
    EXPECT_EQ(Profile::builtIn(std::string("UI")), std::nullopt);
    EXPECT_EQ(Profile::builtIn(std::string("commonObjects")), std::nullopt);
    EXPECT_EQ(Profile::fromJson(Profile::document().toJson()), Profile::document());

    const LocateAnythingDetection unlabelled{std::nullopt, r(1, 2, 3, 4)};
    // An absent label is left out when writing, and both a missing and a null label read back as
    // absent.
    EXPECT_FALSE(unlabelled.toJson().contains("label"));
    EXPECT_EQ(LocateAnythingDetection::fromJson(unlabelled.toJson()), unlabelled);
    EXPECT_EQ(LocateAnythingDetection::fromJson(nlohmann::json::parse(R"({"label": null, "box": [[0, 0], [2, 2]]})")),
              (LocateAnythingDetection{std::nullopt, r(0, 0, 2, 2)}));
    const LocateAnythingInventoryItem item{"ui-1", "Send", r(10, 20, 30, 40), "ui-inventory"};
    EXPECT_EQ(item.center(), (Point{25, 40}));
    EXPECT_EQ(LocateAnythingInventoryItem::fromJson(item.toJson()), item);
}

TEST(LocateAnythingOutputParser, ReadsLabelsAndBoxes) {
    using D = LocateAnythingDetection;
    const auto label = [](const char* text) { return std::optional<std::string>(text); };
    struct Row {
        std::string text;
        std::vector<D> expected;
    };
    // A box holds two corners in either order, so 300,400,100,200 gives the same rectangle as
    // 100,200,300,400. Two or three numbers give an empty box at the first point, extra ones are
    // ignored, and a single number yields nothing. Exponents are not understood: 1e3 reads as 1
    // and 3, so the row with -1.5 has its far corner at (1, 3) and measures 2.5 by 1.
    const std::vector<Row> rows{
        {"<ref>Send</ref><box>100, 200, 300, 400</box>", {{label("Send"), r(100, 200, 200, 200)}}},
        {"<ref>Send</ref><box>[300,400,100,200]</box>", {{label("Send"), r(100, 200, 200, 200)}}},
        {"<ref>a</ref><box>0 0 10 10</box><box>1 1 2 2</box>", {{label("a"), r(0, 0, 10, 10)}, {std::nullopt, r(1, 1, 1, 1)}}},
        {"<ref>kept</ref><ref>  </ref><box>0 0 1 1</box>", {{label("kept"), r(0, 0, 1, 1)}}},
        {"<ref>later</ref><box>5</box><box>1 2 3 4</box>", {{label("later"), r(1, 2, 2, 2)}}},
        {"<box>7, 8</box><box>1 2 3 4 5</box><box>1,2,3</box>",
         {{std::nullopt, r(7, 8, 0, 0)}, {std::nullopt, r(1, 2, 2, 2)}, {std::nullopt, r(1, 2, 0, 0)}}},
        {"<REF>MiXed</Ref><BOX>1 1 2 2</box>", {{label("MiXed"), r(1, 1, 1, 1)}}},
        {"<box>-1.5 +2 1e3 4</box>", {{std::nullopt, r(-1.5, 2, 2.5, 1)}}},
        {"<ref>outer <box>1 2 3 4</box> text</ref><box>0 0 1 1</box>",
         {{label("outer <box>1 2 3 4</box> text"), r(0, 0, 1, 1)}}},
        {"<ref>multi\nline</ref>\n<box>\n1\n2\n3\n4\n</box>", {{label("multi\nline"), r(1, 2, 2, 2)}}},
        {"", {}},
        {"no tags here <ref>unclosed", {}},
        {"<ref>dangling</ref>", {}},
    };
    // A label goes to the next usable box and is then used up, so a second box has none. A blank
    // label does not replace a waiting one, and a box with too few numbers does not consume it. A
    // box written inside a label is part of its text and not a detection.
    for (const auto& row : rows) EXPECT_EQ(LocateAnythingOutputParser::parse(row.text), row.expected) << row.text;
}

}  // namespace agent_ScreenInventoryGroundingTests
using namespace agent_ScreenInventoryGroundingTests;
}  // namespace quorlane
