// The Models pane as a person uses it, with the mouse on a real desktop: Download on a row keeps
// that row (its bar and Cancel) in view, an engine chosen in the tray shows in the open pane at
// once, and Cancel's message is said once, under the row. Screenshots go to artifacts/.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "conformer/ConformerWeights.hpp"
#include "e2e/AccessibleButtons.hpp"
#include "e2e/Desktop.hpp"
#include "e2e/PrivateXServer.hpp"
#include "e2e/Screenshot.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/SlowHub.hpp"
#include "e2e/SpeechTakes.hpp"
#include "e2e/Subprocess.hpp"
#include "models/HubFileRecord.hpp"
#include "models/ModelDownloadLedger.hpp"
#include "models/Sha256.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace e2e_ModelsPaneEndToEndTests {

using namespace std::chrono_literals;

bool inside(const e2e::ShownAccessible& item, const e2e::WindowBox& window) {
    return item.y >= window.y && item.y + item.height <= window.y + window.height && item.x >= window.x &&
           item.x + item.width <= window.x + window.width;
}

// The application on the Models pane with Whisper chosen and a Hub that never finishes a file.
struct PaneSession {
    e2e::SlowHub hub;
    e2e::ShellHarness shell;
    std::optional<e2e::Subprocess> app;
    std::optional<e2e::WindowBox> settings;

    // Starts the application after `prepare` (files on disk), and opens the Models pane; `speech`
    // replaces the Whisper settings, `environment` adds to the application's.
    void open(const std::function<void(const e2e::ShellHarness&)>& prepare = {},
              std::optional<nlohmann::json> speech = std::nullopt, std::vector<std::string> environment = {}) {
        shell.markOnboarded();
        shell.writeConfiguration({{"speechToText", speech.value_or(e2e::whisperSpeechSettings())}});
        if (prepare) prepare(shell);
        environment.insert(environment.begin(), {"-u AT_SPI_BUS_ADDRESS", "QUORLANE_HF_ENDPOINT=" + hub.server.url("")});
        auto started = shell.start({}, environment);
        ASSERT_TRUE(started) << started.error();
        app.emplace(std::move(*started));
        ASSERT_TRUE(shell.waitForLog("launched (version ")) << shell.log();
        const auto opened = e2e::openModelsPane(shell);
        ASSERT_TRUE(opened) << opened.error() << "\n" << shell.log();
        settings = *opened;
        // Every test here works on the rows; Parakeet's is in each of them.
        ASSERT_TRUE(e2e::waitUntil([this] { return !buttons("Parakeet").empty(); }, 15s))
            << "the Models pane shows no rows\n" << shell.log();
    }
    std::vector<e2e::ShownAccessible> showing(AtspiRole role, const std::function<bool(std::string_view)>& wanted) const {
        return e2e::showingAccessibles(app->pid(), role, wanted);
    }
    std::vector<e2e::ShownAccessible> buttons(std::string_view prefix) const {
        return showing(ATSPI_ROLE_PUSH_BUTTON, [prefix](std::string_view name) { return name.starts_with(prefix); });
    }
    std::vector<e2e::ShownAccessible> labels(std::string_view text) const {
        return showing(ATSPI_ROLE_LABEL, [text](std::string_view name) { return name == text; });
    }
    // The text of the first row whose name starts with `prefix`; empty when none shows.
    std::string rowText(std::string_view prefix) const {
        const auto rows = buttons(prefix);
        return rows.empty() ? std::string() : rows.front().read();
    }
    // The button named `prefix…` on the line of the row named `row…`.
    std::optional<e2e::ShownAccessible> onRow(std::string_view row, std::string_view prefix) const {
        const auto rows = buttons(row);
        if (rows.empty()) return std::nullopt;
        for (const auto& button : buttons(prefix))
            if (std::abs(button.centreY() - rows.front().centreY()) < rows.front().height / 2) return button;
        return std::nullopt;
    }
    // The name of the control with the keyboard focus once `keys` are pressed.
    // The name of the control with the keyboard focus once `keys` are pressed: the first control
    // other than the one focused before, or that one when the focus does not move in time.
    std::string focusAfter(const std::string& keys) const {
        const auto before = e2e::focusedAccessible(app->pid());
        e2e::run({"xdotool", "key", "--delay", "80", keys});
        std::optional<e2e::ShownAccessible> focused;
        e2e::waitUntil(
            [&] {
                focused = e2e::focusedAccessible(app->pid());
                return focused && (!before || focused->name != before->name || focused->x != before->x ||
                                   focused->y != before->y);
            },
            3s);
        return focused ? focused->name : "<nothing>";
    }
    // Whether the progress under a downloading row has been shown `count` different ways (the row
    // redrawn as bytes came in) within fifteen seconds.
    bool progressShown(std::size_t count) const {
        std::set<std::string> seen;
        return e2e::waitUntil(
            [&] {
                for (const auto& label : showing(ATSPI_ROLE_LABEL, [](std::string_view name) {
                         return name.starts_with("Downloading") && name.find(" of ") != std::string_view::npos;
                     }))
                    seen.insert(label.name);
                return seen.size() >= count;
            },
            15s);
    }
};

TEST(ModelsPane, DownloadKeepsItsRowInViewTheTraysChoiceShowsAndCancelIsSaidOnce) {
    QUORLANE_REQUIRE_DESKTOP();
    if (e2e::ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    PaneSession session;
    ASSERT_NO_FATAL_FAILURE(session.open());
    const auto& shell = session.shell;
    const auto settings = e2e::windowGeometry(session.settings->id);
    ASSERT_TRUE(settings);

    const auto showing = [&](AtspiRole role, const std::function<bool(std::string_view)>& wanted) {
        return session.showing(role, wanted);
    };
    const auto startsWith = [](std::string_view prefix) {
        return [prefix](std::string_view name) { return name.starts_with(prefix); };
    };
    std::vector<e2e::ShownAccessible> download;
    ASSERT_TRUE(
        e2e::waitUntil([&] { return !(download = showing(ATSPI_ROLE_PUSH_BUTTON, startsWith("Download"))).empty(); }, 15s))
        << "no Download button showing\n" << shell.log();
    EXPECT_EQ(download.front().name, "Download 148 MB") << "sizes as the file manager shows them";
    EXPECT_TRUE(e2e::keepScreenshot("models-pane-before-download.png"));
    e2e::clickAt(download.front().centreX(), download.front().centreY());

    std::vector<e2e::ShownAccessible> cancel;
    ASSERT_TRUE(e2e::waitUntil([&] { return !(cancel = showing(ATSPI_ROLE_PUSH_BUTTON, startsWith("Cancel"))).empty(); }, 15s))
        << shell.log();
    ASSERT_TRUE(session.progressShown(3)) << "the row showed no progress\n" << shell.log();
    cancel = showing(ATSPI_ROLE_PUSH_BUTTON, startsWith("Cancel"));
    ASSERT_EQ(cancel.size(), 1u);
    EXPECT_TRUE(e2e::keepScreenshot("models-pane-downloading.png"));
    EXPECT_TRUE(inside(cancel.front(), *settings)) << "Cancel at " << cancel.front().y << ", the window "
                                                   << settings->y << " + " << settings->height;
    EXPECT_LE(std::abs(cancel.front().centreY() - download.front().centreY()), 40) << "the row moved";

    // Parakeet chosen in the tray: the open pane marks it at once.
    ASSERT_EQ(shell.control({"menu-trigger Speech to Text > Parakeet"}).value_or(""), "ok\n") << shell.log();
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            const auto rows = showing(ATSPI_ROLE_PUSH_BUTTON, startsWith("Parakeet"));
            return std::ranges::any_of(rows, [](const e2e::ShownAccessible& row) {
                return row.read().find("selected") != std::string::npos;
            });
        },
        5s))
        << shell.log();
    EXPECT_TRUE(e2e::keepScreenshot("models-pane-after-tray-choice.png"));

    cancel = showing(ATSPI_ROLE_PUSH_BUTTON, startsWith("Cancel"));
    ASSERT_FALSE(cancel.empty());
    e2e::clickAt(cancel.front().centreX(), cancel.front().centreY());
    std::vector<e2e::ShownAccessible> said;
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            said = showing(ATSPI_ROLE_LABEL, [](std::string_view name) { return name == "Download cancelled."; });
            return !said.empty();
        },
        5s));
    // A second message would come at once; a short look for one that does not come.
    std::this_thread::sleep_for(300ms);
    said = showing(ATSPI_ROLE_LABEL, [](std::string_view name) { return name == "Download cancelled."; });
    EXPECT_EQ(said.size(), 1u) << "said once, under its row";
    EXPECT_TRUE(e2e::keepScreenshot("models-pane-cancelled.png"));
}

// A person who double-clicks "Download 148 MB": the first click starts the download, the second
// lands on the Cancel that took Download's place and cancels nothing. Tab and Shift+Tab then go
// through the rows in their order on the screen, and a deliberate press on Cancel still cancels.
TEST(ModelsPane, ADoubleClickOnDownloadDownloadsAndTabFollowsTheRows) {
    QUORLANE_REQUIRE_DESKTOP();
    if (e2e::ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    PaneSession session;
    ASSERT_NO_FATAL_FAILURE(session.open());
    auto& shell = session.shell;
    std::vector<e2e::ShownAccessible> download;
    ASSERT_TRUE(e2e::waitUntil([&] { return !(download = session.buttons("Download 148 MB")).empty(); }, 15s))
        << shell.log();
    e2e::run({"xdotool", "mousemove", std::to_string(download.front().centreX()),
              std::to_string(download.front().centreY()), "click", "--repeat", "2", "--delay", "90", "1"});
    ASSERT_TRUE(e2e::waitUntil([&] { return !session.buttons("Cancel").empty(); }, 15s)) << shell.log();
    // The second click must not cancel: a bounded look for a cancel that does not come, while the
    // download shows its progress.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(session.buttons("Cancel").size(), 1u) << "the download still runs";
    EXPECT_TRUE(session.labels("Download cancelled.").empty());
    EXPECT_EQ(shell.log().find("model download cancelled"), std::string::npos) << shell.log();
    EXPECT_TRUE(e2e::keepScreenshot("models-pane-after-double-click.png"));

    // The focus went with the row to its Cancel; the keys walk the section as it is shown: back to
    // the picker above the rows (Whisper's own button is off while it downloads), on to the row below.
    const auto focused = e2e::focusedAccessible(session.app->pid());
    EXPECT_EQ(focused ? focused->name : "<nothing>", "Cancel");
    EXPECT_EQ(session.focusAfter("shift+Tab"), "Remote API");
    EXPECT_EQ(session.focusAfter("Tab"), "Cancel");
    EXPECT_EQ(session.focusAfter("Tab").substr(0, 8), "Parakeet") << "the row below Whisper's";
    EXPECT_EQ(session.focusAfter("shift+Tab"), "Cancel");
    EXPECT_TRUE(e2e::keepScreenshot("models-pane-tab-order.png"));

    // Pressed on purpose, Cancel cancels at once.
    const auto cancel = session.buttons("Cancel");
    ASSERT_EQ(cancel.size(), 1u);
    e2e::clickAt(cancel.front().centreX(), cancel.front().centreY());
    EXPECT_TRUE(e2e::waitUntil([&] { return !session.labels("Download cancelled.").empty(); }, 5s)) << shell.log();
    EXPECT_TRUE(session.buttons("Cancel").empty());
}

// The row of a cut-short Parakeet file of ours (recorded as our download, its Hub record listing
// another size) says to download it again and offers Download beside Delete; a message under the
// row lasts while the row keeps the state it spoke of.
TEST(ModelsPane, AnIncompleteFileOffersDownloadAndARowsMessageFollowsItsState) {
    QUORLANE_REQUIRE_DESKTOP();
    if (e2e::ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    PaneSession session;
    std::filesystem::path file;
    std::filesystem::path root;
    const auto cutShort = [&] {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << std::string(3'000'000, 'p');
        ASSERT_TRUE(HubFileRecord::write(file, {3'000'001, std::string(64, 'a')}));
        ASSERT_TRUE(ModelDownloadLedger::recordFinished(root, "parakeet", file, std::string(64, 'a')));
    };
    ASSERT_NO_FATAL_FAILURE(session.open([&](const e2e::ShellHarness& shell) {
        root = shell.dataFolder() / "quorlane" / "models";
        file = root / "speech-runtime" / "models" / "parakeet-tdt-0.6b-v3" / "parakeet-tdt-0.6b-v3.q8_0.gguf";
        cutShort();
    }));
    auto& shell = session.shell;
    const auto parakeetRow = [&] {
        return session.buttons("Parakeet");
    };
    std::vector<e2e::ShownAccessible> row;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            row = parakeetRow();
            return !row.empty() && row.front().read().find("incomplete") != std::string::npos;
        },
        15s))
        << (row.empty() ? "no Parakeet row" : row.front().read()) << "\n" << shell.log();
    // Its Download and Delete share its line.
    const auto onRow = [&](std::string_view prefix) {
        for (const auto& button : session.buttons(prefix))
            if (std::abs(button.centreY() - row.front().centreY()) < row.front().height / 2) return std::optional(button);
        return std::optional<e2e::ShownAccessible>();
    };
    const auto download = onRow("Download");
    ASSERT_TRUE(download) << "no Download on the incomplete file's row";
    EXPECT_TRUE(onRow("Delete"));
    EXPECT_TRUE(e2e::keepScreenshot("models-pane-incomplete-file.png"));

    // Download fetches it again; cancelled, the row says so.
    e2e::clickAt(download->centreX(), download->centreY());
    ASSERT_TRUE(e2e::waitUntil([&] { return !session.buttons("Cancel").empty(); }, 15s)) << shell.log();
    ASSERT_TRUE(e2e::waitUntil([&] { return session.hub.asked.load(); }, 15s)) << shell.log();
    ASSERT_TRUE(session.progressShown(2)) << "the row showed no progress\n" << shell.log();
    const auto cancel = session.buttons("Cancel");
    ASSERT_FALSE(cancel.empty());
    e2e::clickAt(cancel.front().centreX(), cancel.front().centreY());
    ASSERT_TRUE(e2e::waitUntil([&] { return !session.labels("Download cancelled.").empty(); }, 5s)) << shell.log();
    // The message must outlive the refreshes that follow the cancel: the first one, then a bounded
    // look for a loss that does not come from those after it.
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            const std::string log = shell.log();
            const auto ended = log.find("model download ended: cancelled");
            return ended != std::string::npos && log.find("models pane read the inventory", ended) != std::string::npos;
        },
        10s))
        << shell.log();
    std::this_thread::sleep_for(1s);
    ASSERT_FALSE(session.labels("Download cancelled.").empty());
    const std::string cancelledState = parakeetRow().front().read();
    EXPECT_TRUE(e2e::keepScreenshot("models-pane-incomplete-cancelled.png"));

    // The cancelled download left the file it was to replace where it was.
    EXPECT_NE(cancelledState.find("incomplete"), std::string::npos) << cancelledState;
    // Another program removes it; the toolbar's Refresh shows that, and the message about the
    // cancelled download goes with the state it spoke of.
    std::filesystem::remove(file);
    ASSERT_TRUE(e2e::clickButtonWhenShowing(session.app->pid(), "Refresh", 5s));
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            row = parakeetRow();
            return !row.empty() && row.front().read().find("incomplete") == std::string::npos;
        },
        10s))
        << "was: " << cancelledState;
    e2e::waitUntil([&] { return session.labels("Download cancelled.").empty(); }, 5s);
    EXPECT_TRUE(session.labels("Download cancelled.").empty()) << "the row now reads " << parakeetRow().front().read();
    EXPECT_TRUE(e2e::keepScreenshot("models-pane-incomplete-again.png"));
}

// Where a download would bring nothing new (a folder of the person's where the model file goes, a
// whole file of a type this version cannot read), the row offers no Download and says what the
// person can do instead.
TEST(ModelsPane, AFailureADownloadCannotMendOffersNoDownloadAndSaysWhatCan) {
    QUORLANE_REQUIRE_DESKTOP();
    if (e2e::ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path& file)> place;
        const char* status;  // in the row's text
        const char* remedy;  // in the row's text
        bool deletable;  // the kept file offers Delete
    } cases[] = {
        {"a folder in the way",
         [](const std::filesystem::path& file) {
             std::filesystem::create_directories(file);
             std::ofstream(file / "notes.txt") << "mine";
         },
         "something else is in the way at", "move it away, and the model can be downloaded", false},
        {"a type this version cannot read",
         [](const std::filesystem::path& file) {
             std::filesystem::create_directories(file.parent_path());
             const std::string body(3'000'000, 'p');
             std::ofstream(file, std::ios::binary) << body;
             Sha256 digest;
             digest.update(body);
             ASSERT_TRUE(HubFileRecord::write(file, {3'000'000, digest.finishHex()}));
             ASSERT_TRUE(HubFileRecord::markUnreadable(file, std::string(ConformerWeights::reader)));
         },
         "of a type this version cannot read", "A newer version of Quorlane may read it", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PaneSession session;
        std::filesystem::path file;
        ASSERT_NO_FATAL_FAILURE(session.open([&](const e2e::ShellHarness& shell) {
            file = shell.dataFolder() / "quorlane" / "models" / "speech-runtime" / "models" / "parakeet-tdt-0.6b-v3" /
                   "parakeet-tdt-0.6b-v3.q8_0.gguf";
            c.place(file);
        }));
        std::vector<e2e::ShownAccessible> row;
        ASSERT_TRUE(e2e::waitUntil(
            [&] {
                row = session.buttons("Parakeet");
                return !row.empty() && row.front().read().find(c.status) != std::string::npos;
            },
            15s))
            << (row.empty() ? "no Parakeet row" : row.front().read()) << "\n" << session.shell.log();
        EXPECT_NE(row.front().read().find(c.remedy), std::string::npos) << row.front().read();
        const auto onRow = [&](std::string_view prefix) {
            for (const auto& button : session.buttons(prefix))
                if (std::abs(button.centreY() - row.front().centreY()) < row.front().height / 2) return true;
            return false;
        };
        EXPECT_FALSE(onRow("Download"));
        // What is there can be shown; only a file of ours can be deleted.
        EXPECT_TRUE(onRow("Show in File Manager"));
        EXPECT_EQ(onRow("Delete"), c.deletable);
        EXPECT_TRUE(e2e::keepScreenshot(std::string("models-pane-no-download-") + (c.deletable ? "unreadable" : "in-the-way") +
                                        ".png"));
        // Nothing of the person's was touched.
        EXPECT_TRUE(std::filesystem::exists(file));
        EXPECT_EQ(session.hub.asked.load(), false);
    }
}


// A take holds its engine: Delete on that engine's row while the take records is refused and
// says why, the files stay, and the take's end fetches nothing. After the take, Delete deletes,
// and nothing is fetched again unasked.
TEST(ModelsPane, DeleteWhileATakeRecordsIsRefusedAndTheTakeFetchesNothingAgain) {
    QUORLANE_REQUIRE_DESKTOP();
    if (e2e::ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    PaneSession session;
    std::filesystem::path model;
    auto speech = e2e::nemotronSpeechSettings(false, false);
    // Toggled, so the mouse is free while the take records; no voice detection to end it early.
    speech["activationMode"] = "tapToToggle";
    speech["vad"] = {{"enabled", false}};
    ASSERT_NO_FATAL_FAILURE(session.open(
        [&](const e2e::ShellHarness& shell) {
            model = e2e::installedNemotronModel(shell);
            ASSERT_TRUE(e2e::makeNemotronModel(model));
        },
        speech));
    auto& shell = session.shell;
    ASSERT_TRUE(e2e::waitUntil([&] { return session.onRow("Nemotron", "Delete").has_value(); }, 15s))
        << session.rowText("Nemotron") << "\n" << shell.log();

    const auto tap = [] {
        ASSERT_EQ(e2e::run({"xdotool", "keydown", "ctrl+alt"}).exitCode, 0);
        std::this_thread::sleep_for(100ms);
        ASSERT_EQ(e2e::run({"xdotool", "keyup", "ctrl+alt"}).exitCode, 0);
    };
    // Confirms a Delete on the row: the dialog's own button names the size it removes.
    const auto deleteRow = [&] {
        const auto button = session.onRow("Nemotron", "Delete");
        ASSERT_TRUE(button);
        e2e::clickAt(button->centreX(), button->centreY());
        std::vector<e2e::ShownAccessible> confirm;
        ASSERT_TRUE(e2e::waitUntil(
            [&] {
                confirm = session.showing(ATSPI_ROLE_PUSH_BUTTON,
                                          [](std::string_view name) { return name.starts_with("Delete ") && name != "Delete"; });
                return !confirm.empty();
            },
            10s))
            << shell.log();
        e2e::clickAt(confirm.front().centreX(), confirm.front().centreY());
    };

    tap();
    ASSERT_TRUE(shell.waitForLog("stt hotkey to mic-live", 10s)) << shell.log();
    ASSERT_NO_FATAL_FAILURE(deleteRow());
    EXPECT_TRUE(e2e::waitUntil(
        [&] { return !session.labels("This speech model is in use by a take. Delete it when the take has ended.").empty(); },
        10s))
        << shell.log();
    EXPECT_TRUE(std::filesystem::exists(model)) << "the take's model stays";
    EXPECT_TRUE(e2e::keepScreenshot("models-pane-delete-during-take.png"));

    tap();
    ASSERT_TRUE(e2e::waitUntil([&] { return shell.log().find("nemotron model ready") != std::string::npos; }, 30s))
        << "the take loaded its model\n" << shell.log();
    EXPECT_TRUE(std::filesystem::exists(model));
    EXPECT_FALSE(session.hub.asked.load()) << "nothing was fetched again";

    // Once the take has ended, Delete deletes; nothing brings the files back unasked.
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            if (!std::filesystem::exists(model)) return true;
            if (!session.onRow("Nemotron", "Delete")) return false;
            deleteRow();
            return e2e::waitUntil([&] { return !std::filesystem::exists(model); }, 5s);
        },
        40s))
        << shell.log();
    EXPECT_TRUE(e2e::waitUntil([&] { return session.rowText("Nemotron").find("not downloaded") != std::string::npos; }, 10s))
        << session.rowText("Nemotron");
    EXPECT_FALSE(session.hub.asked.load()) << shell.log();
}

// The models folder tidied by hand while the pane is shown: a model file removed there leaves its
// row at once, without a Refresh, and one dropped in shows as ready.
TEST(ModelsPane, AModelFileRemovedOrDroppedInByHandShowsWhileThePaneIsOpen) {
    QUORLANE_REQUIRE_DESKTOP();
    if (e2e::ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    test::TempDir spare;
    const auto kept = spare.path() / "nemotron.gguf";
    ASSERT_TRUE(e2e::makeNemotronModel(kept));
    PaneSession session;
    std::filesystem::path model;
    ASSERT_NO_FATAL_FAILURE(session.open(
        [&](const e2e::ShellHarness& shell) {
            model = e2e::installedNemotronModel(shell);
            std::filesystem::copy_file(kept, model);
            // With its Hub record, as a download leaves it.
            std::filesystem::copy_file(HubFileRecord::recordPath(kept), HubFileRecord::recordPath(model));
        },
        e2e::nemotronSpeechSettings(false, false)));
    const auto rowSays = [&](std::string_view words) {
        return e2e::waitUntil([&] { return session.rowText("Nemotron").find(words) != std::string::npos; }, 10s);
    };
    ASSERT_TRUE(rowSays("ready")) << session.rowText("Nemotron") << "\n" << session.shell.log();

    std::filesystem::remove(model);
    std::filesystem::remove(HubFileRecord::recordPath(model));
    EXPECT_TRUE(rowSays("not downloaded")) << session.rowText("Nemotron") << "\n" << session.shell.log();
    EXPECT_FALSE(session.onRow("Nemotron", "Delete")) << "nothing left to delete";
    EXPECT_TRUE(e2e::keepScreenshot("models-pane-file-removed-by-hand.png"));

    // Dropped in as a whole file with its record (copied beside it, then moved into place, as a
    // file manager does; a file with no record would be held to the Hub's listing first).
    std::filesystem::copy_file(HubFileRecord::recordPath(kept), HubFileRecord::recordPath(model));
    std::filesystem::copy_file(kept, model.string() + ".copy");
    std::filesystem::rename(model.string() + ".copy", model);
    EXPECT_TRUE(rowSays("ready")) << session.rowText("Nemotron") << "\n" << session.shell.log();
    EXPECT_TRUE(session.onRow("Nemotron", "Delete"));
    EXPECT_FALSE(session.hub.asked.load());
}

// A model file cut short in place (no file came or went) stops reading "ready" while the pane is
// open; one replaced by a link to the person's own copy reads "ready", as takes load it, and asks
// for no download.
TEST(ModelsPane, AModelFileCutShortInPlaceOrLinkedToAPersonsCopyReadsAsItIs) {
    QUORLANE_REQUIRE_DESKTOP();
    if (e2e::ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    test::TempDir spare;
    const auto kept = spare.path() / "nemotron.gguf";
    ASSERT_TRUE(e2e::makeNemotronModel(kept));
    PaneSession session;
    std::filesystem::path model;
    ASSERT_NO_FATAL_FAILURE(session.open(
        [&](const e2e::ShellHarness& shell) {
            model = e2e::installedNemotronModel(shell);
            std::filesystem::copy_file(kept, model);
            // As a download leaves it: the Hub's size and digest recorded beside it.
            Sha256 digest;
            digest.update(e2e::fileText(model));
            ASSERT_TRUE(HubFileRecord::write(model, {static_cast<std::int64_t>(std::filesystem::file_size(model)),
                                                     digest.finishHex()}));
        },
        e2e::nemotronSpeechSettings(false, false)));
    const auto rowSays = [&](std::string_view words) {
        return e2e::waitUntil([&] { return session.rowText("Nemotron").find(words) != std::string::npos; }, 10s);
    };
    ASSERT_TRUE(rowSays("ready")) << session.rowText("Nemotron") << "\n" << session.shell.log();

    // Cut short (its time changed): still ours by its record, and said to be incomplete.
    std::filesystem::resize_file(model, std::filesystem::file_size(model) / 2);
    EXPECT_TRUE(rowSays("the Nemotron model file is incomplete"))
        << session.rowText("Nemotron") << "\n" << session.shell.log();
    EXPECT_TRUE(e2e::keepScreenshot("models-pane-file-cut-in-place.png"));

    std::filesystem::remove(model);
    std::filesystem::create_symlink(kept, model);
    EXPECT_TRUE(rowSays("ready")) << session.rowText("Nemotron") << "\n" << session.shell.log();
    EXPECT_FALSE(session.onRow("Nemotron", "Download")) << session.rowText("Nemotron");
    EXPECT_FALSE(session.hub.asked.load());
}

// The download record does not read, and the file at the model's path is the person's own: Delete
// says the record could not be read and was set aside (kept under a name that says so), names the
// file that stays, removes nothing, and their file stays as it was.
TEST(ModelsPane, AnUnreadableRecordDeletesNothingAndSaysWhy) {
    QUORLANE_REQUIRE_DESKTOP();
    if (e2e::ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    PaneSession session;
    std::filesystem::path model;
    std::string theirs;
    ASSERT_NO_FATAL_FAILURE(session.open(
        [&](const e2e::ShellHarness& shell) {
            model = e2e::installedNemotronModel(shell);
            ASSERT_TRUE(e2e::makeNemotronModel(model));
            // The person's own: no record of ours knows it.
            std::filesystem::remove(HubFileRecord::recordPath(model));
            theirs = e2e::fileText(model);
            std::ofstream(shell.dataFolder() / "quorlane" / "models" / ".quorlane-downloads.json") << "{\"files\": [";
        },
        e2e::nemotronSpeechSettings(false, false)));
    auto& shell = session.shell;
    std::optional<e2e::ShownAccessible> remove;
    ASSERT_TRUE(e2e::waitUntil([&] { return (remove = session.onRow("Nemotron", "Delete")).has_value(); }, 15s))
        << session.rowText("Nemotron") << "\n" << shell.log();
    e2e::clickAt(remove->centreX(), remove->centreY());
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            return !session.showing(ATSPI_ROLE_LABEL, [](std::string_view name) {
                return name.find("could not be read: it is kept as .quorlane-downloads.json.unreadable") !=
                           std::string_view::npos &&
                       name.find("nemotron-speech-streaming-en-0.6b.q8_0.gguf") != std::string_view::npos &&
                       name.find("Nothing else of it is on disk") == std::string_view::npos;
            }).empty();
        },
        10s))
        << "the dialog did not say why\n" << shell.log();
    EXPECT_TRUE(e2e::keepScreenshot("models-pane-delete-unreadable-record.png"));
    // The dialog's own Delete, not the row's.
    std::vector<e2e::ShownAccessible> confirm;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            confirm = session.showing(ATSPI_ROLE_PUSH_BUTTON, [](std::string_view name) { return name.starts_with("Delete"); });
            std::erase_if(confirm, [&](const e2e::ShownAccessible& button) {
                return std::abs(button.centreY() - remove->centreY()) < 4 && std::abs(button.centreX() - remove->centreX()) < 4;
            });
            return !confirm.empty();
        },
        10s))
        << shell.log();
    e2e::clickAt(confirm.front().centreX(), confirm.front().centreY());
    EXPECT_TRUE(e2e::waitUntil([&] { return !session.labels("Nothing to delete.").empty(); }, 10s)) << shell.log();
    EXPECT_EQ(e2e::fileText(model), theirs) << "the person's file stays";
    EXPECT_EQ(e2e::fileText(shell.dataFolder() / "quorlane" / "models" / ".quorlane-downloads.json.unreadable"), "{\"files\": [")
        << "the unreadable record is kept beside";
}

// A file at the model's path that no record of ours knows (copied without the hidden records, put
// there by hand) reads "checking…" from the launch on, never ready, and no launch nor the pane asks
// the Hub for it; Delete names it as the person's and leaves it as it was.
TEST(ModelsPane, AFileNoRecordKnowsReadsCheckingAndDeleteKeepsIt) {
    QUORLANE_REQUIRE_DESKTOP();
    if (e2e::ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    PaneSession session;
    std::filesystem::path model;
    std::string theirs;
    ASSERT_NO_FATAL_FAILURE(session.open(
        [&](const e2e::ShellHarness& shell) {
            model = e2e::installedNemotronModel(shell);
            ASSERT_TRUE(e2e::makeNemotronModel(model));
            const auto root = shell.dataFolder() / "quorlane" / "models";
            std::filesystem::remove(HubFileRecord::recordPath(model));
            std::filesystem::remove(root / ".quorlane-downloads.json");
            std::filesystem::remove(root / ".quorlane-downloads.json.spare");
            theirs = e2e::fileText(model);
        },
        e2e::nemotronSpeechSettings(false, false)));
    auto& shell = session.shell;
    std::set<std::string> read;
    const auto rowReads = [&] {
        auto text = session.rowText("Nemotron");
        if (!text.empty()) read.insert(text);
        return text;
    };
    std::optional<e2e::ShownAccessible> remove;
    ASSERT_TRUE(e2e::waitUntil(
        [&] { return rowReads().find("checking") != std::string::npos && (remove = session.onRow("Nemotron", "Delete")); }, 15s))
        << session.rowText("Nemotron") << "\n" << shell.log();
    e2e::clickAt(remove->centreX(), remove->centreY());
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            rowReads();
            return !session.showing(ATSPI_ROLE_LABEL, [](std::string_view name) {
                return name.find("nemotron-speech-streaming-en-0.6b.q8_0.gguf (") != std::string_view::npos &&
                       name.find("stays: no record of this app's knows it") != std::string_view::npos;
            }).empty();
        },
        10s))
        << "the dialog did not name the file that stays\n" << shell.log();
    EXPECT_TRUE(e2e::keepScreenshot("models-pane-delete-persons-file.png"));
    std::vector<e2e::ShownAccessible> confirm;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            confirm = session.showing(ATSPI_ROLE_PUSH_BUTTON, [](std::string_view name) { return name.starts_with("Delete"); });
            std::erase_if(confirm, [&](const e2e::ShownAccessible& button) {
                return std::abs(button.centreY() - remove->centreY()) < 4 && std::abs(button.centreX() - remove->centreX()) < 4;
            });
            return !confirm.empty();
        },
        10s))
        << shell.log();
    e2e::clickAt(confirm.front().centreX(), confirm.front().centreY());
    EXPECT_TRUE(e2e::waitUntil([&] { return !session.labels("Nothing to delete.").empty(); }, 10s)) << shell.log();
    EXPECT_EQ(e2e::fileText(model), theirs) << "the person's file stays";
    EXPECT_TRUE(e2e::waitUntil([&] { return rowReads().find("checking") != std::string::npos; }, 10s)) << session.rowText("Nemotron");
    EXPECT_TRUE(std::ranges::none_of(read, [](const std::string& text) {
        return text.find("ready") != std::string::npos || text.find("not downloaded") != std::string::npos;
    })) << "read as ready or not downloaded meanwhile";
    EXPECT_FALSE(session.hub.asked.load()) << "nothing asked the Hub";
}

// The models folder copied with `cp -r` (new times, the same bytes): the download is still known
// by its bytes, and Delete removes the model.
TEST(ModelsPane, ACopiedModelsFolderIsStillDeletedByItsBytes) {
    QUORLANE_REQUIRE_DESKTOP();
    if (e2e::ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    PaneSession session;
    std::filesystem::path model;
    ASSERT_NO_FATAL_FAILURE(session.open(
        [&](const e2e::ShellHarness& shell) {
            model = e2e::installedNemotronModel(shell);
            ASSERT_TRUE(e2e::makeNemotronModel(model));
            Sha256 digest;
            digest.update(e2e::fileText(model));
            const auto sha = digest.finishHex();
            const auto root = shell.dataFolder() / "quorlane" / "models";
            ASSERT_TRUE(HubFileRecord::write(model, HubFileRecord::stamped(model, {static_cast<std::int64_t>(std::filesystem::file_size(model)), sha})));
            ASSERT_TRUE(ModelDownloadLedger::recordFinished(root, "nemotron", model, sha));
            const auto original = root.parent_path() / "models-before-copy";
            std::filesystem::rename(root, original);
            ASSERT_EQ(e2e::run({"cp", "-r", original.string(), root.string()}).exitCode, 0);
            std::filesystem::remove_all(original);
        },
        e2e::nemotronSpeechSettings(false, false)));
    auto& shell = session.shell;
    std::optional<e2e::ShownAccessible> remove;
    ASSERT_TRUE(e2e::waitUntil([&] { return (remove = session.onRow("Nemotron", "Delete")).has_value(); }, 15s))
        << session.rowText("Nemotron") << "\n" << shell.log();
    e2e::clickAt(remove->centreX(), remove->centreY());
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            return !session.showing(ATSPI_ROLE_LABEL, [](std::string_view name) {
                return name.find("this app downloaded") != std::string_view::npos &&
                       name.find("nemotron-speech-streaming-en-0.6b.q8_0.gguf") != std::string_view::npos;
            }).empty();
        },
        20s))
        << "the dialog did not count the copied model\n" << shell.log();
    std::vector<e2e::ShownAccessible> confirm;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            confirm = session.showing(ATSPI_ROLE_PUSH_BUTTON,
                                      [](std::string_view name) { return name.starts_with("Delete ") && name != "Delete"; });
            return !confirm.empty();
        },
        10s))
        << shell.log();
    e2e::clickAt(confirm.front().centreX(), confirm.front().centreY());
    EXPECT_TRUE(e2e::waitUntil([&] { return !std::filesystem::exists(model); }, 15s)) << shell.log();
    EXPECT_TRUE(e2e::waitUntil([&] { return session.rowText("Nemotron").find("not downloaded") != std::string::npos; }, 10s))
        << session.rowText("Nemotron");
}

// The backend picker's segments are exclusive: a screen reader reads them as radio buttons, the
// chosen one checked.
TEST(ModelsPane, TheBackendSegmentsAreRadioButtons) {
    QUORLANE_REQUIRE_DESKTOP();
    if (e2e::ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    PaneSession session;
    ASSERT_NO_FATAL_FAILURE(session.open());
    std::vector<std::string> radios;
    std::vector<std::string> checked;
    std::vector<std::string> checkBoxes;
    e2e::walkAccessibles(session.app->pid(), [&](AtspiAccessible* node) {
        const auto role = atspi_accessible_get_role(node, nullptr);
        gchar* raw = atspi_accessible_get_name(node, nullptr);
        const std::string name = raw ? raw : "";
        g_free(raw);
        const bool segment = name == "Built-in" || name == "On-device" || name == "Local API" || name == "Remote API";
        if (!segment) return e2e::Walk::into;
        if (role == ATSPI_ROLE_RADIO_BUTTON) radios.push_back(name);
        if (role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_TOGGLE_BUTTON) checkBoxes.push_back(name);
        if (AtspiStateSet* states = atspi_accessible_get_state_set(node)) {
            if (atspi_state_set_contains(states, ATSPI_STATE_CHECKED)) checked.push_back(name);
            g_object_unref(states);
        }
        return e2e::Walk::past;
    });
    EXPECT_TRUE(checkBoxes.empty()) << checkBoxes.front();
    ASSERT_FALSE(radios.empty()) << "no segment read as a radio button";
    EXPECT_NE(std::ranges::find(radios, "Remote API"), radios.end());
    EXPECT_NE(std::ranges::find(radios, "On-device"), radios.end());
    EXPECT_NE(std::ranges::find(checked, "On-device"), checked.end()) << "Whisper runs on the device";
}

// On a 1280×800 screen at twice the scale, the pane fits its viewport: the segments and every
// row's buttons lie within the settings window, none cut at its right edge.
TEST(ModelsPane, FitsItsViewportAtTwiceTheScale) {
    QUORLANE_REQUIRE_DESKTOP();
    if (e2e::ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    e2e::PrivateXServer screen;
    ASSERT_TRUE(screen.start(true, {"-screen", "0", "1280x800x24"}));
    const std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    setenv("DISPLAY", screen.display().c_str(), 1);
    struct Restore {
        std::string display;
        ~Restore() { setenv("DISPLAY", display.c_str(), 1); }
    } restore{saved};
    PaneSession session;
    ASSERT_NO_FATAL_FAILURE(session.open(
        [](const e2e::ShellHarness& shell) {
            // A model on disk gives its row every button: Show in File Manager and Delete.
            const auto file = shell.dataFolder() / "quorlane" / "models" / "speech-runtime" / "models" /
                              "parakeet-tdt-0.6b-v3" / "parakeet-tdt-0.6b-v3.q8_0.gguf";
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << std::string(3'000'000, 'p');
        },
        std::nullopt, {"DISPLAY=" + screen.display(), "-u XAUTHORITY", "QT_SCALE_FACTOR=2"}));
    const auto window = e2e::windowGeometry(session.settings->id);
    ASSERT_TRUE(window);
    ASSERT_TRUE(e2e::waitUntil([&] { return !session.buttons("Download").empty(); }, 15s)) << session.shell.log();
    EXPECT_TRUE(e2e::keepScreenshot("models-pane-scale2-1280x800.png"));
    const int right = window->x + window->width;
    std::vector<std::string> cut;
    for (const auto role : {ATSPI_ROLE_PUSH_BUTTON, ATSPI_ROLE_RADIO_BUTTON})
        for (const auto& control : session.showing(role, [](std::string_view) { return true; }))
            if (control.x >= window->x && control.x < right && control.x + control.width > right)
                cut.push_back(control.name.substr(0, control.name.find('\n')));
    EXPECT_EQ(cut, std::vector<std::string>{}) << "cut at the window's right edge " << right;
    for (const auto* name : {"Remote API", "Download"})
        EXPECT_FALSE(session.showing(ATSPI_ROLE_PUSH_BUTTON, [&](std::string_view n) { return n.starts_with(name); }).empty() &&
                     session.showing(ATSPI_ROLE_RADIO_BUTTON, [&](std::string_view n) { return n.starts_with(name); }).empty())
            << name << " shows";
}

// The resident memory of process `pid` in kB (VmRSS); 0 when it cannot be read.
long residentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    return 0;
}

// A Download from the pane fetches and checks the model and loads nothing: no engine reads it
// until a take needs it. The memory before, at its peak during and after the download goes to
// artifacts/e2e-figures.log (measured, not asserted).
TEST(ModelsPane, APaneDownloadFetchesWithoutLoadingTheEngine) {
    QUORLANE_REQUIRE_DESKTOP();
    if (e2e::ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    test::TempDir folder;
    const auto made = folder.path() / "nemotron.gguf";
    ASSERT_TRUE(e2e::makeNemotronModel(made));
    const std::string bytes = e2e::fileText(made);
    const auto digest = e2e::run({"sha256sum", made.string()});
    ASSERT_EQ(digest.exitCode, 0);
    const std::string sha256 = digest.output.substr(0, 64);
    test::LocalHTTPServer hub;
    const std::string listing = R"([{"type":"file","path":"nemotron-speech-streaming-en-0.6b.q8_0.gguf","size":)" +
                                std::to_string(bytes.size()) + R"(,"lfs":{"oid":")" + sha256 + R"(","size":)" +
                                std::to_string(bytes.size()) + "}}]";
    hub.routes().Get("/api/models/nvidia/nemotron-speech-streaming-en-0.6b/tree/main",
                     [&](const httplib::Request&, httplib::Response& response) {
                         response.set_content(listing, "application/json");
                     });
    hub.routes().Get("/nvidia/nemotron-speech-streaming-en-0.6b/resolve/main/nemotron-speech-streaming-en-0.6b.q8_0.gguf",
                     [&](const httplib::Request&, httplib::Response& response) {
                         response.set_content(bytes, "application/octet-stream");
                     });
    hub.start();

    PaneSession session;
    ASSERT_NO_FATAL_FAILURE(session.open({}, e2e::nemotronSpeechSettings(false, false),
                                         {"QUORLANE_HF_ENDPOINT=" + hub.url("")}));
    auto& shell = session.shell;
    std::optional<e2e::ShownAccessible> download;
    ASSERT_TRUE(e2e::waitUntil([&] { return (download = session.onRow("Nemotron", "Download")).has_value(); }, 15s))
        << session.rowText("Nemotron") << "\n" << shell.log();
    const pid_t pid = session.app->pid();
    const long before = residentKilobytes(pid);
    long peak = before;
    e2e::clickAt(download->centreX(), download->centreY());
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            peak = std::max(peak, residentKilobytes(pid));
            return !session.labels("Downloaded.").empty();
        },
        30s))
        << shell.log();
    const long after = residentKilobytes(pid);
    const auto model = shell.dataFolder() / "quorlane" / "models" / "models" / "nvidia" /
                       "nemotron-speech-streaming-en-0.6b" / "nemotron-speech-streaming-en-0.6b.q8_0.gguf";
    EXPECT_EQ(e2e::fileText(model), bytes) << "the model is on disk, whole";
    EXPECT_TRUE(e2e::waitUntil([&] { return session.rowText("Nemotron").find("ready") != std::string::npos; }, 10s))
        << session.rowText("Nemotron");
    EXPECT_EQ(shell.log().find("nemotron model ready"), std::string::npos) << "the engine was loaded\n" << shell.log();
    const std::string figures = "model " + std::to_string(bytes.size() / 1024) + " kB, RSS before " +
                                std::to_string(before) + " kB, peak " + std::to_string(peak) + " kB, after " +
                                std::to_string(after) + " kB";
    ::testing::Test::RecordProperty("paneDownloadMemory", figures);
    const std::filesystem::path artifacts = QUORLANE_ARTIFACT_DIR;
    std::error_code ignored;
    std::filesystem::create_directories(artifacts, ignored);
    std::ofstream(artifacts / "e2e-figures.log", std::ios::app) << "ModelsPane paneDownloadMemory: " << figures << "\n";
    std::printf("pane download memory: %s\n", figures.c_str());
}

}  // namespace e2e_ModelsPaneEndToEndTests
}  // namespace quorlane
