// The window-search feature end to end on the private desktop: real windows with distinct texts,
// a typed query, and the window that shows those words becomes the active one.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "AppTestApplication.hpp"
#include "app/search/SearchFeature.hpp"
#include "e2e/Desktop.hpp"
#include "e2e/Subprocess.hpp"
#include "search/WindowSearchRuntime.hpp"
#include "settings/Configuration.hpp"

namespace quorlane {
namespace app_WindowSearchFeatureTests {

using namespace std::chrono_literals;

// The macro must be a string naming the helper program when this is compiled; its "text" mode
// opens a titled window with one label.
const std::string fixtureProgram = QUORLANE_INSERTION_TARGET;

// Returns 0 when xdotool fails or prints nothing, so tests first check that the ids they compare
// with are not 0.
unsigned long activeWindow() {
    const auto active = e2e::run({"xdotool", "getactivewindow"});
    if (active.exitCode != 0 || active.output.empty()) return 0;
    return std::stoul(active.output);
}

// The process handle moves into the caller's vector, which keeps it beyond this call.
unsigned long startTextWindow(std::vector<e2e::Subprocess>& processes, const std::string& title,
                              const std::string& text, int x) {
    auto process = e2e::Subprocess::start({fixtureProgram, "text", "--title", title, "--text", text});
    EXPECT_TRUE(process.has_value());
    processes.push_back(std::move(*process));
    // With --sync, xdotool waits until a visible window matches. The name is matched as a pattern,
    // so no title used in a test may occur inside another.
    const auto found = e2e::run({"xdotool", "search", "--sync", "--onlyvisible", "--name", title});
    // Keeps the first id if several match: "123\n456\n" gives "123". Without a newline, find
    // returns npos and the whole output is kept.
    const auto id = found.output.substr(0, found.output.find('\n'));
    // The fixture windows are 640 wide, so those at x 40 and 360 overlap between 360 and 680.
    e2e::run({"xdotool", "windowmove", "--sync", id, std::to_string(x), "60"});
    return id.empty() ? 0 : std::stoul(id);
}

TEST(WindowSearchFeature, ATypedQueryBringsTheWindowShowingItsWordsToTheFront) {
    QUORLANE_REQUIRE_DESKTOP();
    test::qtApplication();
    // Declared before the feature, so the feature is destroyed first.
    std::vector<e2e::Subprocess> processes;
    // The three titles share "Report" and hold none of the queried words; those are only in the
    // labels.
    const auto budget = startTextWindow(processes, "Report one", "Quarterly budget spreadsheet", 40);
    const auto album = startTextWindow(processes, "Report two", "Holiday photo album", 360);
    const auto recipe = startTextWindow(processes, "Report three", "Grandma lemon cake recipe", 680);
    ASSERT_NE(album, 0u);
    ASSERT_NE(activeWindow(), album);  // the last window opened is in front, not the album

    Configuration configuration;
    configuration.windowSearch.enabled = true;
    configuration.windowSearch.observability = WindowSearchConfiguration::ObservabilityTier::silent;
    auto feature = SearchFeature::makeRuntime(SearchFeatureContext{}, configuration.windowSearch);
    ASSERT_TRUE(feature->start());

    // Empty means the callback has not run yet, which false could not express.
    std::optional<bool> acted;
    feature->searchAndAct("holiday photo album", WindowSearchInput::text, [&](bool result) { acted = result; });
    // Each poll handles Qt events, so work queued for this thread can run during the wait. The
    // assertion also guards the dereference of acted below.
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return acted.has_value();
        },
        60s));
    EXPECT_TRUE(*acted);
    // The window manager activates windows asynchronously, so the change may show only after the
    // callback.
    EXPECT_TRUE(e2e::waitUntil([&] { return activeWindow() == album; }, 3s)) << activeWindow();

    // The text inside a window finds it, not only its title.
    std::size_t withText = 0;
    for (const auto& entry : feature->runtime()->indexEntries())
        if (!entry.vurText.empty()) ++withText;
    // A lower bound, since the index may hold windows other than the three fixtures.
    EXPECT_GE(withText, 3u);

    // Without this reset the next wait would end at once on the first search's result.
    acted.reset();
    feature->searchAndAct("lemon cake", WindowSearchInput::text, [&](bool result) { acted = result; });
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return acted.has_value();
        },
        60s));
    EXPECT_TRUE(e2e::waitUntil([&] { return activeWindow() == recipe; }, 3s));
    (void)budget;
    feature->stop();
}

TEST(WindowSearchFeature, ACancelledSearchRaisesNothing) {
    QUORLANE_REQUIRE_DESKTOP();
    test::qtApplication();
    std::vector<e2e::Subprocess> processes;
    const auto first = startTextWindow(processes, "Ledger first", "Quarterly budget spreadsheet", 40);
    const auto second = startTextWindow(processes, "Ledger second", "Holiday photo album", 360);
    ASSERT_NE(first, 0u);
    // With the second window in front, the first can become active only by being raised.
    ASSERT_EQ(activeWindow(), second);

    Configuration configuration;
    configuration.windowSearch.enabled = true;
    configuration.windowSearch.observability = WindowSearchConfiguration::ObservabilityTier::silent;
    auto feature = SearchFeature::makeRuntime(SearchFeatureContext{}, configuration.windowSearch);
    ASSERT_TRUE(feature->start());

    // The title alone would find it: only the cancel keeps it in the back.
    std::optional<bool> acted;
    feature->searchAndAct("Ledger first", WindowSearchInput::text, [&](bool result) { acted = result; });
    // No events are processed here between the search and its cancel.
    feature->cancelInFlight();
    // A cancelled search must still call back, with false.
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return acted.has_value();
        },
        60s));
    EXPECT_FALSE(*acted);
    // On success this polls for the whole second, giving a late raise time to show.
    EXPECT_FALSE(e2e::waitUntil([&] { return activeWindow() == first; }, 1s));

    // The next search is not cancelled with it.
    acted.reset();
    // The same query on the same running feature shows that the cancel does not persist.
    feature->searchAndAct("Ledger first", WindowSearchInput::text, [&](bool result) { acted = result; });
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return acted.has_value();
        },
        60s));
    EXPECT_TRUE(*acted);
    EXPECT_TRUE(e2e::waitUntil([&] { return activeWindow() == first; }, 3s));
    feature->stop();
}

}  // namespace app_WindowSearchFeatureTests
using namespace app_WindowSearchFeatureTests;
}  // namespace quorlane
