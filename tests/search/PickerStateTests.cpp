/*
 * Checks the state behind the search picker: ranked hits become display rows with percentages, a
 * snippet, badges and a list of detail facts, and a separate selection value tracks which row is
 * current. The view state is built in one step from hits, query, the IDs of windows with
 * thumbnails and a row limit. The selection knows just a row count and an index, so it is joined
 * with the rows only on lookup, where the two may disagree. Both types are also taken through
 * JSON.
 */
#include <gtest/gtest.h>

#include "WindowSearchFixtures.hpp"
#include "base/Json.hpp"
#include "search/WindowSearchPickerSelection.hpp"
#include "search/WindowSearchPickerViewState.hpp"

namespace quorlane {
namespace search_PickerStateTests {

using test::entry;
using test::window;
using Breakdown = SearchRanker::ScoreBreakdown;
using State = WindowSearchPickerViewState;

// Puts the fused score into the hit as well as the breakdown, so the two cannot disagree in a
// test.
SearchRanker::ScoredHit scored(const WindowIndexEntry& e, Breakdown b) {
    return {SearchHit{e, b.fused}, b};
}

// Gives the whole score to the semantic part; the order is semantic, exact, lexical, recency,
// fused.
Breakdown fusedOnly(double fused) {
    return {fused, 0, 0, 0, fused};
}

// Reduces the facts to label and value in display order, so the expected lists also fix their
// sequence.
std::vector<std::pair<std::string, std::string>> facts(const State::Detail& detail) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : detail.facts) out.emplace_back(f.label, f.value);
    return out;
}

TEST(WindowSearchPickerViewState, NoRows) {
    const std::vector<SearchRanker::ScoredHit> hits{scored(entry(window(1)), fusedOnly(1))};
    // A limit of zero or below gives no rows, but the query is still carried over.
    for (std::int64_t maxRows : {0, -3}) {
        const auto state = State::make(hits, "q", {}, maxRows);
        EXPECT_EQ(state.query, "q");
        EXPECT_TRUE(state.rows.empty());
    }
    EXPECT_TRUE(State::make({}, "q", {}, 6).rows.empty());
}

TEST(WindowSearchPickerViewState, Percentages) {
    // The score percentage is relative to the best hit, not to a fixed maximum: 2.0 is 100 %, so
    // 1.0 is 50 % and 0.5 is 25 %.
    const auto state = State::make({scored(entry(window(1)), fusedOnly(2.0)), scored(entry(window(2)), fusedOnly(1.0)),
                                    scored(entry(window(3)), fusedOnly(0.5))},
                                   "q", {}, 6);
    ASSERT_EQ(state.rows.size(), 3u);
    EXPECT_EQ(state.rows[0].scorePercent, 100);
    EXPECT_EQ(state.rows[1].scorePercent, 50);
    EXPECT_EQ(state.rows[2].scorePercent, 25);

    // The parts are shares of the row's own fused score: 0.6 / 1.5 is 40 %, 0.25 / 1.5 is 16.7 and
    // shows as 17, and 0.05 / 1.5 is 3.3 and shows as 3.
    const auto components = State::make({scored(entry(window(1)), {0.6, 0.6, 0.25, 0.05, 1.5})}, "q", {}, 6).rows[0];
    EXPECT_EQ(components.semanticPercent, 40);
    EXPECT_EQ(components.exactPercent, 40);
    EXPECT_EQ(components.lexicalPercent, 17);
    EXPECT_EQ(components.recencyPercent, 3);

    // Exact halves round away from zero: 12.5 % and 0.5 %.
    const auto halves = State::make({scored(entry(window(1)), {0.125, 0.005, 0, 0.87, 1.0})}, "q", {}, 6).rows[0];
    EXPECT_EQ(halves.semanticPercent, 13);
    EXPECT_EQ(halves.exactPercent, 1);

    // With a best score of 0 there is nothing to divide by, so every percentage has to be 0.
    const auto zero = State::make({scored(entry(window(1)), fusedOnly(0)), scored(entry(window(2)), fusedOnly(0))}, "q", {}, 6);
    for (const auto& row : zero.rows) {
        EXPECT_EQ(row.scorePercent, 0);
        EXPECT_EQ(row.semanticPercent + row.exactPercent + row.lexicalPercent + row.recencyPercent, 0);
    }
    // Out-of-range parts clamp instead of overflowing.
    const auto odd = State::make({scored(entry(window(1)), {1e300, -1, 0, 0, 1e-300})}, "q", {}, 6).rows[0];
    // 1e300 / 1e-300 is infinite as a double and has no integer value, so the limit must be
    // applied before the conversion.
    EXPECT_EQ(odd.semanticPercent, 100);
    EXPECT_EQ(odd.exactPercent, 0);
}

TEST(WindowSearchPickerViewState, RowContents) {
    // The query word occurs in the text, the description and the second tab. The snippet is taken
    // from the text, and the matched tab is the one containing the word, not the first.
    auto withText = entry(window(7, "Mail", "Inbox"), "alpha beta gamma", "gamma desc",
                          {test::tab(7, 0, "Other"), test::tab(7, 1, "Gamma tab")});
    withText.provenance = AnalysisProvenance{"remote API", "gpt-4o", "Tesseract", "HashedNgramEmbedding", 256};
    // With no text, the snippet comes from the description instead.
    auto fromDescription = entry(window(8, "Notes", std::nullopt), "", "the gamma notes");
    auto empty = entry(window(9, "Empty"));

    // The set {7, 9} marks the windows that have thumbnails, so window 8 has none. The limit of 2
    // cuts off the third hit.
    const auto state = State::make({scored(withText, fusedOnly(2)), scored(fromDescription, fusedOnly(1)),
                                    scored(empty, fusedOnly(0.5))},
                                   "gamma", {7, 9}, 2);
    ASSERT_EQ(state.rows.size(), 2u);
    const auto& first = state.rows[0];
    EXPECT_EQ(first.windowID, 7u);
    EXPECT_EQ(first.title, "Inbox");
    EXPECT_EQ(first.snippetText(), "alpha beta gamma");
    EXPECT_EQ(first.matchedTabTitle, "Gamma tab");
    EXPECT_TRUE(first.hasThumbnail);
    EXPECT_EQ(first.backendBadge, "VLM");
    EXPECT_EQ(first.detail.fullText(), "alpha beta gamma");
    EXPECT_EQ(first.detail.description(), "gamma desc");
    EXPECT_EQ(first.detail.tabTitles, (std::vector<std::string>{"Other", "Gamma tab"}));

    const auto& second = state.rows[1];
    EXPECT_EQ(second.snippetText(), "the gamma notes");
    EXPECT_EQ(second.title, std::nullopt);
    EXPECT_FALSE(second.hasThumbnail);
    EXPECT_EQ(second.backendBadge, std::nullopt);
    EXPECT_EQ(second.matchedTabTitle, std::nullopt);

    // The entry cut off above is built alone here, with neither text nor description, and its
    // segments stay empty.
    const auto third = State::make({scored(empty, fusedOnly(1))}, "gamma", {}, 1).rows[0];
    EXPECT_TRUE(third.snippetSegments.empty());
    EXPECT_EQ(third.detail.description(), std::nullopt);
    EXPECT_TRUE(third.detail.fullTextSegments.empty());
}

TEST(WindowSearchPickerViewState, DetailFacts) {
    // The fractional position shows how coordinates are shortened: 10.7 becomes 10 and -3.2
    // becomes -3, towards zero and not down to -4.
    auto e = entry(window(42, "Mail", "Inbox", test::rect(10.7, -3.2, 800, 600)), "text");
    e.ref.bundleID.reset();
    e.ref.isOnScreen = false;
    e.ref.isMinimized = true;
    e.contentHash = -17;
    e.embeddings = WindowEmbeddings({EmbeddingView{EmbeddingView::Kind::title, {1}}});
    // The scores are exact ties at three decimals and go to the even digit: 0.9375 is shown as
    // 0.938, but 0.0625 as 0.062. The percentage is 100 because this is the only hit.
    const auto plain = State::make({scored(e, {0.5, 0.25, 0.125, 0.0625, 0.9375})}, "q", {}, 1).rows[0].detail;
    EXPECT_EQ(facts(plain), (std::vector<std::pair<std::string, std::string>>{
                                {"Window", "#42"},
                                {"App", "Mail"},
                                {"Bundle", "\u2014"},
                                {"PID", "142"},
                                {"Geometry", "(10, -3)  800\u00D7600"},
                                {"State", "off-screen \u00B7 minimized"},
                                {"Score", "0.938  (100%)"},
                                {"Semantic", "0.500"},
                                {"Exact", "0.250"},
                                {"Lexical", "0.125"},
                                {"Recency", "0.062"},
                                {"Embeddings", "1 view"},
                                {"Content hash", "-17"},
                            }));

    e.embeddings = WindowEmbeddings({EmbeddingView{EmbeddingView::Kind::title, {1}},
                                     EmbeddingView{EmbeddingView::Kind::tab, {1}}, EmbeddingView{EmbeddingView::Kind::tab, {1}}});
    e.tabs = {test::tab(42, 0, "a"), test::tab(42, 1, "b")};
    e.provenance = AnalysisProvenance{"VUR only", std::nullopt, "Tesseract", "HashedNgramEmbedding", 256};
    e.metrics = StageMetrics{std::nullopt, 4.5, std::nullopt, std::nullopt};
    const auto full = facts(State::make({scored(e, fusedOnly(1))}, "q", {}, 1).rows[0].detail);
    // Skips the eleven facts from "Window" to "Recency", which the first part has already covered.
    // The tail starts at "Embeddings".
    const std::vector<std::pair<std::string, std::string>> tail(full.begin() + 11, full.end());
    EXPECT_EQ(tail, (std::vector<std::pair<std::string, std::string>>{
                        {"Embeddings", "3 views"},
                        {"Content hash", std::to_string(e.contentHash)},
                        {"Tabs", "2"},
                        {"Describe", "VUR only"},
                        {"VUR", "Tesseract"},
                        {"Embedder", "HashedNgramEmbedding (256d)"},
                        {"VUR time", "5 ms"},
                        {"Evaluated in", "5 ms"},
                    }));

    // The two tabs stay in place, so fourteen facts remain: the eleven fixed ones, embeddings,
    // content hash and tabs. Metrics that are present but empty add no fact.
    e.embeddings = {};
    e.metrics = StageMetrics{};
    e.provenance.reset();
    const auto bare = facts(State::make({scored(e, fusedOnly(1))}, "q", {}, 1).rows[0].detail);
    EXPECT_EQ(bare[11], (std::pair<std::string, std::string>{"Embeddings", "none"}));
    EXPECT_EQ(bare.size(), 14u) << "no provenance or stage facts";
}

TEST(WindowSearchPickerViewState, JsonLeavesOutAbsentOptionals) {
    const auto state = State::make({scored(entry(window(1, "A", std::nullopt), "x"), fusedOnly(1))}, "q", {}, 1);
    const auto json = state.toJson();
    const auto& row = json["rows"][0];
    // Absent values have no key at all, so a reader must test for the key and not for null.
    EXPECT_FALSE(row.contains("title") || row.contains("matchedTabTitle") || row.contains("backendBadge"));
    EXPECT_FALSE(row["detail"].contains("descriptionSegments"));
    EXPECT_EQ(State::fromJson(json), state);
    auto broken = json;
    // The score percentage is not optional, so leaving it out fails the whole decode.
    broken["rows"][0].erase("scorePercent");
    EXPECT_FALSE(State::fromJson(broken));
}

TEST(WindowSearchPickerSelection, Movement) {
    // Moves return a new selection and leave this one at index 4. At either end they stay put
    // instead of wrapping round, and an index outside the rows goes to the nearest end.
    const WindowSearchPickerSelection five(5, 4);
    EXPECT_EQ(five.moveDown().selectedIndex, 4);
    EXPECT_EQ(five.select(0).moveUp().selectedIndex, 0);
    EXPECT_EQ(five.select(9).selectedIndex, 4);
    EXPECT_EQ(five.select(-2).selectedIndex, 0);
    EXPECT_EQ(five.select(2).moveUp().selectedIndex, 1);

    // With no rows there is no valid index, so the requested 3 becomes an absent selection and
    // moves change nothing.
    const WindowSearchPickerSelection none(0, 3);
    EXPECT_EQ(none.selectedIndex, std::nullopt);
    EXPECT_EQ(none.moveUp(), none);
    EXPECT_EQ(none.moveDown(), none);
    EXPECT_EQ(WindowSearchPickerSelection(-4, 0).rowCount, 0);
}

TEST(WindowSearchPickerSelection, RowLookupUsesTheListCount) {
    const auto state = State::make({scored(entry(window(1)), fusedOnly(1)), scored(entry(window(2)), fusedOnly(1))}, "q",
                                   {}, 6);
    // The selection believes in five rows while the list has two, so index 3 is valid for the
    // selection but finds no row.
    const WindowSearchPickerSelection selection(5, 3);
    EXPECT_EQ(selection.row(state.rows), std::nullopt);
    EXPECT_EQ(selection.select(1).row(state.rows)->windowID, 2u);
    EXPECT_EQ(selection.select(1).detail(state.rows), state.rows[1].detail);
    EXPECT_EQ(WindowSearchPickerSelection(0, 0).row(state.rows), std::nullopt);

    // Decoding keeps the values as they stand.
    const auto decoded = WindowSearchPickerSelection::fromJson(nlohmann::json{{"rowCount", 2}, {"selectedIndex", 7}});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->selectedIndex, 7);
    EXPECT_EQ(decoded->row(state.rows), std::nullopt);
    EXPECT_EQ(WindowSearchPickerSelection::fromJson(selection.toJson()), selection);
}

}  // namespace
using namespace search_PickerStateTests;
}  // namespace quorlane
