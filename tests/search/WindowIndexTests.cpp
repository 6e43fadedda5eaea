/*
 * Checks the stored window index: how it compares itself with a fresh window listing, how its
 * hashes are built, and how entries are added, kept, evicted and turned into JSON. Most tests
 * build an index from fixture entries, pass a listing or an edited entry through one operation,
 * and compare IDs or hashes. Two hashes run through them: the identity hash covers the window
 * alone, the content hash adds text, description and tabs. The enrich rule ties them to late
 * results, since a description is accepted only while the entry still has the hash it was made
 * from.
 */
#include <gtest/gtest.h>

#include "WindowSearchFixtures.hpp"
#include "base/Json.hpp"
#include "search/WindowIndex.hpp"

namespace quorlane {
namespace search_WindowIndexTests {

using test::entry;
using test::tab;
using test::window;

// Keeps order and duplicates, so the comparisons below also pin the sorting of each diff group and
// show a window that was listed twice.
std::vector<std::uint32_t> ids(const std::vector<WindowInfo>& windows) {
    std::vector<std::uint32_t> out;
    for (const auto& w : windows) out.push_back(w.windowID);
    return out;
}

// The index holds windows 3, 5 and 9 throughout, and each case diffs a different listing against
// it. A window counts as changed through its app name, title or frame, and an indexed window that
// is not listed counts as removed.
TEST(WindowIndex, DiffTable) {
    const WindowIndex index({entry(window(3, "Mail", "Inbox"), "text"), entry(window(5, "Notes", "Todo")),
                             entry(window(9, "Web", "News", test::rect(0, 0, 1024, 768)))});

    // One point on the x axis is enough to make window 9 changed, so frames are compared without
    // tolerance.
    auto moved = window(9, "Web", "News", test::rect(1, 0, 1024, 768));
    // Name, title and frame stay as indexed while the other fields differ. Window 5 must therefore
    // come out unchanged, or minimizing a window would cost a new reading of it.
    auto minimized = window(5, "Notes", "Todo");
    minimized.isMinimized = true;
    minimized.isOnScreen = false;
    minimized.pid = 4242;
    minimized.bundleID.reset();

    // The ID lists are in ascending order, as the diff returns them. The "same listing" case
    // passes 9, 3, 5 and expects 3, 5, 9. Duplicates are not merged: 3 and 4 listed twice give {3,
    // 3} and {4, 4}.
    struct Case {
        const char* name;
        std::vector<WindowInfo> listed;
        std::vector<std::uint32_t> newIDs, changed, unchanged, removed;
    };
    const std::vector<Case> cases{
        {"empty list", {}, {}, {}, {}, {3, 5, 9}},
        {"same listing", {window(9, "Web", "News", test::rect(0, 0, 1024, 768)), window(3, "Mail", "Inbox"), window(5, "Notes", "Todo")},
         {}, {}, {3, 5, 9}, {}},
        {"moved by a point", {moved}, {}, {9}, {}, {3, 5}},
        {"retitled and renamed", {window(3, "Mail", "Sent"), window(5, "Notes2", "Todo")}, {}, {3, 5}, {}, {9}},
        {"state, pid and bundle ignored", {minimized}, {}, {}, {5}, {3, 9}},
        {"new windows sorted", {window(12), window(1), window(3, "Mail", "Inbox")}, {1, 12}, {}, {3}, {5, 9}},
        {"listed twice", {window(3, "Mail", "Inbox"), window(3, "Mail", "Inbox"), window(4), window(4)}, {4, 4}, {}, {3, 3}, {5, 9}},
    };
    for (const auto& c : cases) {
        const auto diff = index.diff(c.listed);
        EXPECT_EQ(ids(diff.newWindows), c.newIDs) << c.name;
        EXPECT_EQ(ids(diff.changed), c.changed) << c.name;
        EXPECT_EQ(ids(diff.unchanged), c.unchanged) << c.name;
        EXPECT_EQ(diff.removed, c.removed) << c.name;
        // staleIDs has to agree with the removed group in each case, so callers can use either one
        // to decide what to evict.
        EXPECT_EQ(index.staleIDs(c.listed), diff.removed) << c.name;
    }
}

// With nothing indexed, every listed window is new, and 7, 2, 5 still comes back sorted. An empty
// listing gives a diff equal to a default-built one.
TEST(WindowIndex, DiffAgainstEmptyIndex) {
    const WindowIndex empty;
    const auto diff = empty.diff({window(7), window(2), window(5)});
    EXPECT_EQ(ids(diff.newWindows), (std::vector<std::uint32_t>{2, 5, 7}));
    EXPECT_TRUE(diff.changed.empty() && diff.unchanged.empty() && diff.removed.empty());
    EXPECT_EQ(empty.diff({}), WindowIndex::Diff{});
}

// Tried in both directions: absent in the index and empty in the listing, then the reverse.
// Without this equivalence a window whose title is reported now one way, now the other would look
// changed each time.
TEST(WindowIndex, AbsentAndEmptyTitlesMatch) {
    const WindowIndex index({entry(window(1, "A", std::nullopt)), entry(window(2, "B", ""))});
    const auto diff = index.diff({window(1, "A", ""), window(2, "B", std::nullopt)});
    EXPECT_EQ(ids(diff.unchanged), (std::vector<std::uint32_t>{1, 2}));
}

// Follows a description from the snapshot it was based on to the stored entry. The diff must look
// at the window's own fields: the content hash moves when the description is added, yet the window
// on screen is the same.
TEST(WindowIndex, AcceptedDescriptionKeepsTheEntryUnchanged) {
    WindowIndex index({entry(window(1, "Mail", "Inbox"), "lines")});
    // Works on a copy, so the index still holds the old hash when the rule is asked for the first
    // time.
    auto described = *index.entry(1);
    const auto base = described.contentHash;
    described.description = "mail, inbox";
    described.contentHash = WindowIndex::contentHash(described.ref, described.vurText, described.description, described.tabs);
    EXPECT_TRUE(IndexEnrichRule::accept(index.entry(1)->contentHash, base));
    index.upsert(described);
    EXPECT_EQ(ids(index.diff({window(1, "Mail", "Inbox")}).unchanged), (std::vector<std::uint32_t>{1}));
    // The stored hash now includes the description, so a second result made from the same old base
    // is refused and cannot overwrite the first.
    EXPECT_FALSE(IndexEnrichRule::accept(index.entry(1)->contentHash, base));
}

// The first argument is the hash stored now, empty when the entry is gone, and the second is the
// hash the work started from. Only an equal pair passes.
TEST(WindowIndex, EnrichRule) {
    EXPECT_FALSE(IndexEnrichRule::accept(std::nullopt, 7));
    EXPECT_TRUE(IndexEnrichRule::accept(7, 7));
    EXPECT_FALSE(IndexEnrichRule::accept(8, 7));
}

TEST(WindowIndex, ContentHashInputs) {
    const auto w = window(1, "Mail", "Inbox", test::rect(0, 0, 10, 10));
    const std::vector<TabInfo> tabs{tab(1, 0, "One", true), tab(1, 1, "Two")};
    const auto base = WindowIndex::contentHash(w, "text", "desc", tabs);
    EXPECT_EQ(base, WindowIndex::contentHash(w, "text", "desc", tabs));

    // Changes fields that must not feed the hash. If any of them did, minimizing a window or
    // selecting another tab would make a pending description look outdated.
    auto other = w;
    other.windowID = 99;
    other.pid = 1;
    other.bundleID = "x";
    other.isOnScreen = false;
    other.isMinimized = true;
    std::vector<TabInfo> reselected{tab(5, 0, "One"), tab(5, 1, "Two", true)};
    EXPECT_EQ(base, WindowIndex::contentHash(other, "text", "desc", reselected)) << "not fed: ids, pid, state, selection";

    // Three tab differences that must count: a title, the order, and the number of tabs.
    EXPECT_NE(base, WindowIndex::contentHash(w, "text", "desc", {tab(1, 0, "One"), tab(1, 1, "Three")}));
    EXPECT_NE(base, WindowIndex::contentHash(w, "text", "desc", {tab(1, 1, "Two"), tab(1, 0, "One")}));
    EXPECT_NE(base, WindowIndex::contentHash(w, "text", "desc", {tab(1, 0, "One")}));
    EXPECT_NE(base, WindowIndex::contentHash(w, "text", std::nullopt, tabs));
    // Both pairs join to "textdesc". Without a delimiter between the two texts they would feed the
    // same bytes and collide.
    EXPECT_NE(base, WindowIndex::contentHash(w, "tex", "tdesc", tabs)) << "texts are delimited";
    EXPECT_EQ(WindowIndex::contentHash(w, "", "", {}), WindowIndex::contentHash(w, "", std::nullopt, {}));

    // 0.0 and -0.0 compare equal but have different bit patterns, so hashing raw bits would give
    // two hashes for equal frames.
    const auto zero = window(1, "A", "T", test::rect(0.0, 0.0, 5, 5));
    const auto negativeZero = window(1, "A", "T", test::rect(-0.0, -0.0, 5, 5));
    EXPECT_EQ(WindowIndex::identityHash(zero), WindowIndex::identityHash(negativeZero));
    // The identity hash is the content hash of a window with no text, description or tabs, which
    // lets entries that hold only metadata use it directly.
    EXPECT_EQ(WindowIndex::identityHash(w), WindowIndex::contentHash(w, "", std::nullopt, {}));
}

TEST(WindowIndex, StorageOperations) {
    auto first = entry(window(4, "A"), "first");
    auto second = entry(window(4, "A"), "second");
    // Window 4 is passed twice and the later entry wins. Entries come out ordered by ID, 2, 4, 9,
    // whatever order they were given in.
    WindowIndex index({entry(window(9)), first, entry(window(2)), second});
    EXPECT_EQ(index.entry(4)->vurText, "second");
    std::vector<std::uint32_t> order;
    for (const auto& e : index.entries()) order.push_back(e.id());
    EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 4, 9}));

    // The list form replaces the entry for window 4 and adds one for window 7, leaving 2, 4, 7 and
    // 9.
    index.upsert(std::vector<WindowIndexEntry>{entry(window(4, "A"), "third"), entry(window(7))});
    EXPECT_EQ(index.entry(4)->vurText, "third");
    // Keeps the intersection: 2 and 9 go, 4 and 7 stay, and 100, which is not indexed, is ignored.
    // Evicting the unknown 55 below is harmless in the same way.
    index.retain({4, 7, 100});
    EXPECT_EQ(index.entries().size(), 2u);
    index.evict({7, 55});
    EXPECT_FALSE(index.entry(7));
    EXPECT_TRUE(index.entry(4));

    // A copy is a value of its own, so adding window 8 to it must not show in the original.
    auto copy = index;
    copy.upsert(entry(window(8)));
    EXPECT_NE(copy, index);
    EXPECT_FALSE(index.entry(8));
}

// An entry made without reading the window carries no text, description, vectors or tabs, and its
// hash equals the identity hash.
TEST(WindowIndexEntry, MetadataOnlyForm) {
    const auto ref = window(3, "Vault", "Secrets");
    const auto e = WindowIndexEntry::metadataOnly(ref, test::at(5));
    EXPECT_TRUE(e.vurText.empty());
    EXPECT_FALSE(e.description || e.metrics || e.provenance);
    EXPECT_TRUE(e.embeddings.isEmpty() && e.tabs.empty());
    EXPECT_EQ(e.lastSeen, test::at(5));
    EXPECT_EQ(e.contentHash, WindowIndex::identityHash(ref));
}

TEST(WindowIndexEntry, JsonOptionalKeys) {
    // Holds the four required keys and none of the optional ones. The negative hash shows that the
    // value is read as a signed number.
    const auto minimal = nlohmann::json::parse(
        R"({"ref":{"windowID":1,"pid":2,"appName":"A","frame":[[0,0],[1,1]],"isOnScreen":true,"isMinimized":false},
            "vurText":"x","lastSeen":1700000000.5,"contentHash":-12})");
    auto decoded = WindowIndexEntry::fromJson(minimal);
    ASSERT_TRUE(decoded) << decoded.error().describe();
    EXPECT_TRUE(decoded->embeddings.isEmpty());
    EXPECT_TRUE(decoded->tabs.empty());
    EXPECT_FALSE(decoded->description || decoded->metrics || decoded->provenance);
    EXPECT_EQ(decoded->contentHash, -12);

    // Encoding is not symmetric with the minimal input: empty embeddings and tabs are still
    // written, while absent description, metrics and provenance are left out.
    const auto encoded = decoded->toJson();
    EXPECT_TRUE(encoded.contains("embeddings") && encoded.contains("tabs"));
    EXPECT_FALSE(encoded.contains("description") || encoded.contains("metrics") || encoded.contains("provenance"));
    EXPECT_EQ(WindowIndexEntry::fromJson(encoded), decoded);

    auto full = *decoded;
    full.description = "d";
    full.tabs = {tab(1, 0, "t")};
    // Mixes set and empty optionals inside the nested records, so the round trip also covers their
    // absent fields.
    full.metrics = StageMetrics{1.5, std::nullopt, std::nullopt, 2};
    full.provenance = AnalysisProvenance{"VUR only", std::nullopt, "Tesseract", std::nullopt, 256};
    // 0.25 and -1 have exact binary forms, so the float values can be compared for equality after
    // passing through JSON.
    full.embeddings = WindowEmbeddings({EmbeddingView{EmbeddingView::Kind::title, {0.25f, -1}}});
    EXPECT_EQ(WindowIndexEntry::fromJson(full.toJson()), full);

    for (const char* key : {"ref", "vurText", "lastSeen", "contentHash"}) {
        auto missing = minimal;
        missing.erase(key);
        EXPECT_FALSE(WindowIndexEntry::fromJson(missing)) << key;
    }
    // Tabs may be missing, but a value of the wrong type is an error and is not read as an empty
    // list.
    auto mistyped = minimal;
    mistyped["tabs"] = "none";
    EXPECT_FALSE(WindowIndexEntry::fromJson(mistyped));
}

}  // namespace
using namespace search_WindowIndexTests;
}  // namespace quorlane
