/*
 * Covers the small value types and interfaces that the window search passes around: windows, tabs,
 * descriptions, image handles, and the default behaviour of the embedding and describing
 * interfaces. The value types are checked for equality, for hashes that agree with it, and for
 * JSON that returns the same value or fails on missing keys. The interfaces are checked through
 * tiny subclasses that implement little more than they must, so what the tests observe is the base
 * class's own code.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "WindowSearchFixtures.hpp"
#include "base/Json.hpp"
#include "inference/WindowDescription.hpp"
#include "search/Embedding.hpp"
#include "search/TabInfo.hpp"
#include "search/WindowDescribing.hpp"
#include "windows/CapturedImage.hpp"

namespace quorlane {
namespace search_WindowRecordsTests {

using test::window;

// Goes through all four combinations of the two flags. A minimized window is not capturable even
// while it is reported as on screen.
TEST(WindowInfo, CapturableOnlyWhenOnScreenAndNotMinimized) {
    struct Case {
        bool onScreen, minimized, capturable;
    };
    for (auto c : {Case{true, false, true}, Case{true, true, false}, Case{false, false, false}, Case{false, true, false}}) {
        auto w = window(1);
        w.isOnScreen = c.onScreen;
        w.isMinimized = c.minimized;
        EXPECT_EQ(w.isCapturable(), c.capturable) << c.onScreen << c.minimized;
    }
}

TEST(WindowInfo, RedactingTitleChangesOnlyTheTitle) {
    const auto original = window(9, "Bitwarden");
    const auto redacted = original.redactingTitle("\u27E8private\u27E9");
    EXPECT_EQ(redacted.title, "\u27E8private\u27E9");
    EXPECT_EQ(redacted.id(), 9u);
    EXPECT_NE(redacted, original);
    // Putting the old title back must restore equality, which proves that no other field was
    // touched.
    auto back = redacted;
    back.title = original.title;
    EXPECT_EQ(back, original);
}

TEST(WindowInfo, FramesCompareAndHashInStandardizedForm) {
    auto a = window(1, "App", "T", test::rect(10, 20, 100, 50));
    // The same rectangle described from its opposite corner: 110 - 100 = 10 and 70 - 50 = 20, so
    // it also spans 10 to 110 and 20 to 70.
    auto b = window(1, "App", "T", test::rect(110, 70, -100, -50));
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<WindowInfo>{}(a), std::hash<WindowInfo>{}(b));
    // Equal values need equal hashes, and -0.0 equals 0.0, so the sign of zero must be dropped
    // before hashing.
    auto zero = window(1, "App", "T", test::rect(0, 0, 0, 0));
    auto negativeZero = window(1, "App", "T", test::rect(-0.0, -0.0, 0, 0));
    EXPECT_EQ(std::hash<WindowInfo>{}(zero), std::hash<WindowInfo>{}(negativeZero));
    // a and b fall together because both equality and hash use the standardized frame, leaving two
    // elements out of three.
    std::unordered_set<WindowInfo> set{a, b, window(2)};
    EXPECT_EQ(set.size(), 2u);
}

// Pins the exact text: keys in alphabetical order, the frame as origin then size, whole numbers
// such as -2 without a fraction, and no bundleID key when it is unset.
TEST(WindowInfo, JsonFormAndStrictDecoding) {
    auto w = window(42, "Mail", "Inbox", test::rect(1.5, -2, 800, 600));
    w.bundleID.reset();
    const auto json = w.toJson();
    EXPECT_EQ(dumpJson(json),
              R"({"appName":"Mail","frame":[[1.5,-2],[800,600]],"isMinimized":false,"isOnScreen":true,"pid":142,"title":"Inbox","windowID":42})");
    EXPECT_EQ(WindowInfo::fromJson(json), w);

    // A null title and a missing one both decode to no title. The keys in the loop below have no
    // such leniency.
    auto withNullTitle = json;
    withNullTitle["title"] = nullptr;
    EXPECT_EQ(WindowInfo::fromJson(withNullTitle)->title, std::nullopt);
    auto withoutTitle = json;
    withoutTitle.erase("title");
    EXPECT_EQ(WindowInfo::fromJson(withoutTitle)->title, std::nullopt);

    for (const char* key : {"frame", "windowID", "pid", "appName", "isOnScreen", "isMinimized"}) {
        auto missing = json;
        missing.erase(key);
        EXPECT_FALSE(WindowInfo::fromJson(missing)) << key;
    }
    auto badFrame = json;
    // Four flat numbers are refused, since a frame must be a pair of pairs.
    badFrame["frame"] = nlohmann::json::array({1, 2, 3, 4});
    EXPECT_FALSE(WindowInfo::fromJson(badFrame));
    // A number is an error here and does not fall back to an absent title.
    auto badTitle = json;
    badTitle["title"] = 5;
    EXPECT_FALSE(WindowInfo::fromJson(badTitle));
}

// The ID joins window ID and tab index with "#", so two tabs with the same title in one window
// stay distinct.
TEST(TabInfo, IdentityAndJson) {
    EXPECT_EQ(test::tab(42, 3, "x").id(), "42#3");
    EXPECT_EQ(test::tab(7, 0, "Docs").id(), "7#0");
    EXPECT_NE(test::tab(7, 0, "Docs").id(), test::tab(7, 1, "Docs").id());
    const auto t = test::tab(7, 2, "Docs", true);
    EXPECT_EQ(TabInfo::fromJson(t.toJson()), t);
    auto missing = t.toJson();
    missing.erase("isSelected");
    EXPECT_FALSE(TabInfo::fromJson(missing));
}

// The record below has text but no confidence value, and decoding fails without filling one in.
TEST(WindowDescription, JsonRequiresBothKeys) {
    const WindowDescription d{"inbox, mail", 0.8};
    EXPECT_EQ(WindowDescription::fromJson(d.toJson()), d);
    EXPECT_FALSE(WindowDescription::fromJson(nlohmann::json{{"text", "x"}}));
}

TEST(ImageHandle, EqualityByCaseAndPayload) {
    using H = CapturedImage::ImageHandle;
    // Only three bytes are given and the other thirteen are zero, which is why the 16-byte PNG
    // list further down spells out the same content.
    const UUID id{{1, 2, 3}};
    EXPECT_EQ(H::png({1, 2, 3}), H::png({1, 2, 3}));
    EXPECT_NE(H::png({1, 2, 3}), H::png({1, 2, 4}));
    EXPECT_EQ(H::deferred(id), H::deferred(id));
    // Same bytes in the other case is still a different handle.
    EXPECT_NE(H::png({1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), H::deferred(id));
    EXPECT_EQ(H::png({}).caseIndex(), 0u);
    EXPECT_EQ(H::deferred(id).caseIndex(), 1u);
    EXPECT_EQ(std::hash<H>{}(H::png({9})), std::hash<H>{}(H::png({9})));
}

// Implements the single-text form and records each call. Overriding one embed overload hides the
// others, so the using declaration is needed to reach the inherited list form. The vector holds
// the text's length, which lets a test match results to inputs.
class CountingEmbedder final : public Embedding {
public:
    std::int64_t dimensions() const override { return 1; }
    std::vector<float> embed(const std::string& text, std::stop_token) override {
        calls.push_back(text);
        return {static_cast<float>(text.size())};
    }
    using Embedding::embed;
    std::vector<std::string> calls;
};

// The inherited list form must call the single form once per text, in order: "a", "bb", "ccc" give
// 1, 2, 3. An empty list makes no call.
TEST(Embedding, DefaultListFormEmbedsOneAfterTheOther) {
    CountingEmbedder embedder;
    EXPECT_TRUE(embedder.embed(std::vector<std::string>{}, {}).empty());
    EXPECT_TRUE(embedder.calls.empty());

    const auto vectors = embedder.embed(std::vector<std::string>{"a", "bb", "ccc"}, {});
    EXPECT_EQ(embedder.calls, (std::vector<std::string>{"a", "bb", "ccc"}));
    EXPECT_EQ(vectors, (std::vector<std::vector<float>>{{1}, {2}, {3}}));
}

// After a stop the result still has one vector per text, each empty, so callers can keep pairing
// results with inputs by position.
TEST(Embedding, StoppedListGivesEmptyVectorsWithoutCalls) {
    CountingEmbedder embedder;
    std::stop_source stop;
    stop.request_stop();
    const auto vectors = embedder.embed(std::vector<std::string>{"a", "b"}, stop.get_token());
    EXPECT_EQ(vectors, (std::vector<std::vector<float>>{{}, {}}));
    EXPECT_TRUE(embedder.calls.empty());
}

// Leaves isAvailable and idleSweep unimplemented on purpose, so that the test below runs the base
// class versions.
class MinimalDescriber final : public WindowDescribing {
public:
    std::string label() const override { return "vur"; }
    bool prepare(std::stop_token) override { return true; }
    std::expected<WindowDescription, WindowDescribeError> describe(const CapturedImage&, const std::string&,
                                                                  std::stop_token) override {
        return WindowDescription{"text", 0.5};
    }
};

TEST(WindowDescribing, DefaultsAreAvailableAndSweepNothing) {
    MinimalDescriber describer;
    EXPECT_TRUE(describer.isAvailable());
    describer.idleSweep(ModelLifecyclePolicy::defaultValue(), test::at(0));
}

}  // namespace
using namespace search_WindowRecordsTests;
}  // namespace quorlane
