// The settings window destroyed by another program (xdotool windowclose: a destroy from another X
// connection, no close request) while each of its dialogs runs: the program lives on, the
// dialog is gone, and Settings opens again and changes panes. And a close the window manager
// asks for (openbox's Alt+F4) is a close: no loss is logged and the same window comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/AccessibleButtons.hpp"
#include "e2e/Desktop.hpp"
#include "e2e/OwnDesktop.hpp"
#include "e2e/Screenshot.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"
#include "models/HubFileRecord.hpp"
#include "models/ModelDownloadLedger.hpp"

namespace quorlane::e2e {
namespace e2e_SettingsWindowLossTests {

using namespace std::chrono_literals;

constexpr auto slowWait = 30s;
constexpr std::string_view lossLine = "the settings window was destroyed by another program";

std::size_t occurrences(const std::string& text, std::string_view what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

bool inside(const ShownAccessible& item, const WindowBox& window) {
    return item.y >= window.y && item.y + item.height <= window.y + window.height && item.x >= window.x &&
           item.x + item.width <= window.x + window.width;
}

// The icon docked in the tray and the menu it opens.
struct TrayIcon {
    std::optional<WindowBox> docked;

    // The application's one small window; found before any dialog shows (a small popup of ours
    // would pass for it later).
    bool find() {
        return waitUntil(
            [&] {
                const auto found = run({"xdotool", "search", "--onlyvisible", "--class", "quorlane"});
                for (std::size_t at = 0; at < found.output.size();) {
                    const auto end = std::min(found.output.find('\n', at), found.output.size());
                    if (const auto box = windowGeometry(found.output.substr(at, end - at));
                        box && box->width <= 64 && box->height <= 64) {
                        docked = box;
                        return true;
                    }
                    at = end + 1;
                }
                return false;
            },
            slowWait, 100ms);
    }

    // Clicks the icon: whether its menu opened (and closed again with Escape).
    bool menuOpens(const ShellHarness& shell) const {
        const auto icon = docked ? windowGeometry(docked->id) : std::nullopt;
        if (!icon) return false;
        run({"xdotool", "mousemove", std::to_string(icon->x + icon->width / 2),
             std::to_string(icon->y + icon->height / 2), "click", "1"});
        if (!shell.waitForMenu([](const nlohmann::json& m) { return m.at("menuVisible").get<bool>(); })) return false;
        run({"xdotool", "key", "Escape"});
        return shell.waitForMenu([](const nlohmann::json& m) { return !m.at("menuVisible").get<bool>(); }).has_value();
    }
};

// The application with Whisper chosen, a cut-short Parakeet file (its row offers Delete), a custom
// text model with no files (its row offers Remove…) and a Hub address nothing answers on.
struct LossSession {
    ShellHarness shell;
    std::optional<Subprocess> app;
    TrayIcon tray;

    bool findTrayIcon() { return tray.find(); }
    bool trayMenuOpens() { return tray.menuOpens(shell); }

    // `preset`: a custom rewrite preset, chosen, as well.
    void start(bool preset = false) {
        shell.markOnboarded();
        auto speech = whisperSpeechSettings();
        speech["transcriptProcessing"] = {
            {"enabled", true},
            {"customModels",
             {{{"repoID", "example-org/tiny-chat-model"},
               {"displayName", "Tiny Chat"},
               {"approxBytes", 1000000},
               {"runtimeSupported", true}}}}};
        if (preset) {
            auto& processing = speech["transcriptProcessing"];
            processing["userPromptPresets"] = {{{"id", "rewrite.user.mine"},
                                                {"name", "Mine"},
                                                {"summary", "my own"},
                                                {"category", "custom"},
                                                {"systemPrompt", "my system prompt"},
                                                {"userPromptTemplate", "{{transcript}}"}}};
            processing["selectedPresetID"] = "rewrite.user.mine";
            processing["systemPrompt"] = "my system prompt";
            processing["userPromptTemplate"] = "{{transcript}}";
        }
        shell.writeConfiguration({{"speechToText", speech}});
        const auto parakeet = shell.dataFolder() / "quorlane" / "models" / "speech-runtime" / "models" /
                              "parakeet-tdt-0.6b-v3" / "parakeet-tdt-0.6b-v3.q8_0.gguf";
        std::filesystem::create_directories(parakeet.parent_path());
        std::ofstream(parakeet, std::ios::binary) << std::string(3'000'000, 'p');
        // Our own download, cut short: a file not on record would be the person's, which no row deletes.
        const auto models = shell.dataFolder() / "quorlane" / "models";
        ASSERT_TRUE(HubFileRecord::write(parakeet, {3'000'001, std::string(64, 'a')}));
        ASSERT_TRUE(ModelDownloadLedger::recordFinished(models, "parakeet", parakeet, std::string(64, 'a')));
        auto started = shell.start({}, {"-u AT_SPI_BUS_ADDRESS", "QUORLANE_HF_ENDPOINT=http://127.0.0.1:9/"});
        ASSERT_TRUE(started) << started.error();
        app.emplace(std::move(*started));
        ASSERT_TRUE(shell.waitForLog("launched (version ", slowWait)) << shell.log();
    }

    bool alive() { return !app->waitFor(0ms).has_value(); }

    // Whether the sidebar row `pane` is the selected one.
    bool paneChosen(const std::string& pane) {
        bool chosen = false;
        walkAccessibles(app->pid(), [&](AtspiAccessible* node) {
            if (atspi_accessible_get_role(node, nullptr) != ATSPI_ROLE_LIST_ITEM) return Walk::into;
            gchar* name = atspi_accessible_get_name(node, nullptr);
            const bool named = name && pane == name;
            g_free(name);
            if (!named) return Walk::past;
            AtspiStateSet* states = atspi_accessible_get_state_set(node);
            chosen = states && atspi_state_set_contains(states, ATSPI_STATE_SELECTED);
            if (states) g_object_unref(states);
            return Walk::stop;
        });
        return chosen;
    }

    // Opens Settings and chooses `pane` in the sidebar with the mouse; the window.
    std::optional<WindowBox> openPane(const std::string& pane, const std::string& besides = {}) {
        if (!shell.control({"url quorlane://mm/open"})) return std::nullopt;
        const std::string id = waitForWindowNamed("Quorlane Settings", slowWait, besides);
        if (id.empty()) return std::nullopt;
        run({"xdotool", "windowactivate", "--sync", id});
        std::vector<ShownAccessible> rows;
        if (!waitUntil(
                [&] {
                    rows = showingAccessibles(app->pid(), ATSPI_ROLE_LIST_ITEM,
                                              [&](std::string_view name) { return name == pane; });
                    return !rows.empty();
                },
                slowWait, 200ms)) {
            std::string seen;
            walkAccessibles(app->pid(), [&](AtspiAccessible* node) {
                if (const auto shown = onScreen(node); shown && !shown->name.empty())
                    seen += std::to_string(atspi_accessible_get_role(node, nullptr)) + ":" + shown->name + " ";
                return Walk::into;
            });
            ADD_FAILURE() << "no sidebar row " << pane << "; showing: " << seen;
            return std::nullopt;
        }
        clickAt(rows.front().centreX(), rows.front().centreY());
        if (!waitUntil([&] { return paneChosen(pane); }, slowWait, 50ms)) {
            ADD_FAILURE() << "the sidebar row " << pane << " was not chosen";
            return std::nullopt;
        }
        return windowGeometry(id);
    }

    // Scrolls the pane with the wheel until a button named from `prefix` is inside `window`, then
    // clicks it; false when none came into view.
    bool clickInView(std::string_view prefix, const WindowBox& window) {
        run({"xdotool", "mousemove", std::to_string(window.x + window.width - 120), std::to_string(window.y + 300)});
        for (int turn = 0; turn < 60; ++turn) {
            const auto buttons = showingAccessibles(app->pid(), ATSPI_ROLE_PUSH_BUTTON,
                                                    [&](std::string_view name) { return name.starts_with(prefix); });
            for (const auto& button : buttons)
                if (inside(button, window)) {
                    clickAt(button.centreX(), button.centreY());
                    return true;
                }
            run({"xdotool", "mousemove", std::to_string(window.x + window.width - 120), std::to_string(window.y + 300),
                 "click", "5"});
            std::this_thread::sleep_for(150ms);
        }
        return false;
    }
};

struct DialogCase {
    std::string pane;
    std::string button;  // the start of its name
    std::string dialog;  // the title of the window it opens
};

TEST(SettingsWindowLoss, EachDialogOpenWhileAnotherProgramDestroysTheWindowAndSettingsWorksAfter) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    QUORLANE_ON_A_DESKTOP_OF_ITS_OWN();
    LossSession session;
    ASSERT_NO_FATAL_FAILURE(session.start());
    const auto& shell = session.shell;

    const std::vector<DialogCase> cases{
        {"Models", "Delete", "Delete Parakeet.*"},
        {"Models", "Remove", "Remove Tiny Chat.*"},
        {"Models", "Browse Hugging Face", "Add a Hugging Face text model"},
        {"Dictation", "Import vocabulary", "Import vocabulary"},
        {"Dictation", "Export vocabulary", "Export vocabulary"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& step = cases[i];
        SCOPED_TRACE(step.button);
        const auto window = session.openPane(step.pane);
        ASSERT_TRUE(window) << shell.log();
        ASSERT_TRUE(session.clickInView(step.button, *window)) << "no " << step.button << " in view\n" << shell.log();
        std::optional<WindowBox> dialog;
        ASSERT_TRUE(waitUntil([&] { return (dialog = findWindow({"--name", "^" + step.dialog + "$"})).has_value(); },
                              slowWait, 100ms))
            << "no dialog \"" << step.dialog << "\"\n" << shell.log();
        EXPECT_TRUE(keepScreenshot("settings-loss-" + std::to_string(i) + "-dialog-open.png"));

        ASSERT_EQ(run({"xdotool", "windowclose", window->id}).exitCode, 0);
        EXPECT_TRUE(waitUntil([&] { return occurrences(shell.log(), lossLine) == i + 1; }, slowWait, 100ms))
            << shell.log();
        EXPECT_TRUE(waitUntil([&] { return !findWindow({"--name", "^" + step.dialog + "$"}); }, slowWait, 100ms))
            << "the dialog ended with its window";
        ASSERT_TRUE(session.alive()) << "the program ended\n" << shell.log();

        // Opened again and used: another pane is chosen and shows.
        const auto again = session.openPane("Gestures", window->id);
        ASSERT_TRUE(again) << "no settings window after the loss\n" << shell.log();
        EXPECT_TRUE(waitUntil(
            [&] {
                return !showingAccessibles(session.app->pid(), ATSPI_ROLE_CHECK_BOX,
                                           [](std::string_view name) { return name.starts_with("Move windows"); })
                            .empty();
            },
            slowWait, 200ms))
            << "the Gestures pane did not show";
        EXPECT_TRUE(keepScreenshot("settings-loss-" + std::to_string(i) + "-reopened.png"));
    }
    EXPECT_TRUE(session.alive());
    EXPECT_EQ(session.app->stop(10s), 0) << shell.log();
}

// Every dialog, sheet and file dialog Settings can show, one after another in one running program:
// shown, destroyed by another program (no close request reaches the toolkit), and the program
// answers at once (the tray menu opens, the settings window takes a click), and the dialog shows
// again and closes on Escape.
struct OwnDialogCase {
    std::string pane;
    std::string button;  // the start of its name
    std::string dialog;                // the title of its window
};

TEST(SettingsWindowLoss, EachDialogDestroyedOnItsOwnEndsAsCancelledAndTheProgramAnswers) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    QUORLANE_ON_A_DESKTOP_OF_ITS_OWN();
    LossSession session;
    ASSERT_NO_FATAL_FAILURE(session.start());
    const auto& shell = session.shell;
    const pid_t pid = session.app->pid();

    const std::vector<OwnDialogCase> cases{
        {"Models", "Delete", "Delete Parakeet.*"},
        {"Models", "Remove", "Remove Tiny Chat.*"},
        {"Models", "Browse Hugging Face", "Add a Hugging Face text model"},
        {"Dictation", "Import vocabulary", "Import vocabulary"},
        {"Dictation", "Export vocabulary", "Export vocabulary"},
        {"Dictation", "Save current as preset", "Save rewrite preset"},
    };
    const auto open = [&](const OwnDialogCase& step) -> std::string {
        const auto window = session.openPane(step.pane);
        if (!window) return {};
        if (!session.clickInView(step.button, *window)) {
            ADD_FAILURE() << "no " << step.button << " in view";
            return {};
        }
        std::optional<WindowBox> dialog;
        waitUntil([&] { return (dialog = findWindow({"--name", "^" + step.dialog + "$"})).has_value(); }, slowWait,
                  100ms);
        return dialog ? dialog->id : std::string();
    };
    const auto gone = [&](const std::string& title) {
        return waitUntil([&] { return !findWindow({"--name", "^" + title + "$"}); }, slowWait, 100ms);
    };
    ASSERT_TRUE(session.findTrayIcon()) << "no tray icon";
    const auto trayMenuOpens = [&] { return session.trayMenuOpens(); };

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& step = cases[i];
        SCOPED_TRACE(step.dialog);
        const std::string dialog = open(step);
        ASSERT_FALSE(dialog.empty()) << "no dialog \"" << step.dialog << "\"\n" << shell.log();
        EXPECT_TRUE(keepScreenshot("dialog-loss-" + std::to_string(i) + "-shown.png"));

        ASSERT_EQ(run({"xdotool", "windowclose", dialog}).exitCode, 0);
        ASSERT_TRUE(gone(step.dialog)) << "the destroyed dialog is still shown";
        ASSERT_TRUE(session.alive()) << "the program ended\n" << shell.log();
        EXPECT_TRUE(trayMenuOpens()) << "the tray menu did not open\n" << shell.log();
        const auto gestures = session.openPane("Gestures");
        ASSERT_TRUE(gestures) << shell.log();
        EXPECT_TRUE(waitUntil(
            [&] {
                return !showingAccessibles(pid, ATSPI_ROLE_CHECK_BOX,
                                           [](std::string_view name) { return name.starts_with("Move windows"); })
                            .empty();
            },
            slowWait, 100ms))
            << "the settings window took no click";

        // Shown again, and closed as a person closes it.
        const std::string again = open(step);
        ASSERT_FALSE(again.empty()) << "the dialog did not show again\n" << shell.log();
        EXPECT_NE(again, dialog);
        run({"xdotool", "windowactivate", "--sync", again});
        run({"xdotool", "key", "Escape"});
        EXPECT_TRUE(gone(step.dialog)) << "Escape did not close it";
    }
    EXPECT_EQ(occurrences(shell.log(), lossLine), 0u) << "only dialogs were destroyed\n" << shell.log();
    EXPECT_EQ(session.app->stop(10s), 0) << shell.log();
}

// With nothing on the desktop that can show a file (no file manager service, an opener that
// fails), "Open Config File…" says where the file is in a note. That note destroyed by another
// program leaves the tray menu and Settings answering, and the note shows again next time.
TEST(SettingsWindowLoss, TheFileNoteDestroyedOnItsOwnLeavesTheProgramAnswering) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    QUORLANE_ON_A_DESKTOP_OF_ITS_OWN();
    LossSession session;
    const auto opener = session.shell.binFolder() / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nexit 3\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    ASSERT_NO_FATAL_FAILURE(session.start());
    const auto& shell = session.shell;
    ASSERT_TRUE(session.findTrayIcon()) << "no tray icon";
    const auto note = [&] {
        std::optional<WindowBox> shown;
        waitUntil([&] { return (shown = findWindow({"--name", "^Quorlane$"})).has_value(); }, slowWait, 100ms);
        return shown;
    };

    ASSERT_EQ(shell.control({"menu-trigger Open Config File…"}).value_or(""), "ok\n") << shell.log();
    const auto first = note();
    ASSERT_TRUE(first) << "no note\n" << shell.log();
    EXPECT_TRUE(keepScreenshot("file-note-shown.png"));
    ASSERT_EQ(run({"xdotool", "windowclose", first->id}).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return !findWindow({"--name", "^Quorlane$"}); }, slowWait, 100ms));
    ASSERT_TRUE(session.alive()) << shell.log();
    EXPECT_TRUE(session.trayMenuOpens()) << "the tray menu did not open\n" << shell.log();
    EXPECT_TRUE(session.openPane("Gestures")) << "the settings window took no click\n" << shell.log();

    ASSERT_EQ(shell.control({"menu-trigger Open Config File…"}).value_or(""), "ok\n") << shell.log();
    const auto again = note();
    ASSERT_TRUE(again) << "the note did not show again\n" << shell.log();
    EXPECT_NE(again->id, first->id);
    EXPECT_EQ(session.app->stop(10s), 0) << shell.log();
}

// Return or Space, pressed as a destructive question opens, answers Cancel: the model's files,
// the catalog entry and the rewrite preset stay, and the configuration file is not written.
TEST(SettingsWindowLoss, ReturnOrSpaceOnADestructiveQuestionDestroysNothing) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    QUORLANE_ON_A_DESKTOP_OF_ITS_OWN();
    LossSession session;
    ASSERT_NO_FATAL_FAILURE(session.start(true));
    const auto& shell = session.shell;
    const auto configFile = shell.appConfigFolder() / "config.json";
    const auto parakeet = shell.dataFolder() / "quorlane" / "models" / "speech-runtime" / "models" /
                          "parakeet-tdt-0.6b-v3" / "parakeet-tdt-0.6b-v3.q8_0.gguf";
    const auto read = [](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::vector<OwnDialogCase> cases{
        {"Models", "Delete", "Delete Parakeet.*"},
        {"Models", "Remove", "Remove Tiny Chat.*"},
        {"Dictation", "Delete…", "Delete this custom rewrite preset\\?"},
    };
    for (const auto& step : cases)
        for (const std::string key : {"Return", "space"}) {
            SCOPED_TRACE(step.dialog + " " + key);
            const std::string before = read(configFile);
            const auto window = session.openPane(step.pane);
            ASSERT_TRUE(window) << shell.log();
            ASSERT_TRUE(session.clickInView(step.button, *window)) << "no " << step.button << " in view";
            std::optional<WindowBox> dialog;
            ASSERT_TRUE(waitUntil([&] { return (dialog = findWindow({"--name", "^" + step.dialog + "$"})).has_value(); },
                                  slowWait, 100ms))
                << shell.log();
            run({"xdotool", "windowactivate", "--sync", dialog->id});
            run({"xdotool", "key", key});
            ASSERT_TRUE(waitUntil([&] { return !findWindow({"--name", "^" + step.dialog + "$"}); }, slowWait, 100ms))
                << key << " did not answer the question";
            // A pane change comes after anything the answer started on the main thread.
            ASSERT_TRUE(session.openPane("Gestures"));
            EXPECT_EQ(read(configFile), before) << "the configuration was written";
            EXPECT_EQ(std::filesystem::file_size(parakeet), 3'000'000u) << "the model's file went";
        }
    EXPECT_EQ(session.app->stop(10s), 0) << shell.log();
}

// openbox's Alt+F4 asks the window to close; Qt drops its native window itself. That is a close:
// nothing is logged as a loss, and the next opening shows the same window (the same accessible
// object), not one built anew.
TEST(SettingsWindowLoss, AnAltF4CloseIsNoLossAndTheWindowIsReused) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    QUORLANE_ON_A_DESKTOP_OF_ITS_OWN();
    LossSession session;
    ASSERT_NO_FATAL_FAILURE(session.start());
    const auto& shell = session.shell;

    std::string frame;
    const auto framePath = [&] {
        std::string path;
        walkAccessibles(session.app->pid(), [&](AtspiAccessible* node) {
            gchar* name = atspi_accessible_get_name(node, nullptr);
            const bool settings = name && std::string_view(name) == "Quorlane Settings";
            g_free(name);
            if (!settings) return Walk::into;
            path = ATSPI_OBJECT(node)->path;
            return Walk::stop;
        });
        return path;
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const auto window = session.openPane(round % 2 == 0 ? "Models" : "Dictation");
        ASSERT_TRUE(window) << shell.log();
        const std::string path = framePath();
        ASSERT_FALSE(path.empty());
        if (round == 0) frame = path;
        EXPECT_EQ(path, frame) << "the settings window was built anew";
        run({"xdotool", "windowactivate", "--sync", window->id});
        run({"xdotool", "key", "alt+F4"});
        ASSERT_TRUE(waitUntil([&] { return !findWindow({"--name", "^Quorlane Settings$"}); }, slowWait, 100ms))
            << "Alt+F4 did not close it";
        std::this_thread::sleep_for(1500ms);  // a loss was logged about 0.3 s after the close
        EXPECT_EQ(occurrences(shell.log(), lossLine), 0u) << shell.log();
    }
    const auto last = session.openPane("Gestures");
    ASSERT_TRUE(last);
    EXPECT_EQ(framePath(), frame);
    EXPECT_TRUE(keepScreenshot("settings-after-alt-f4.png"));
    EXPECT_EQ(occurrences(shell.log(), "model inventory invalidated reason=userRefresh"), 0u)
        << "nobody pressed Refresh\n" << shell.log();
    EXPECT_EQ(session.app->stop(10s), 0) << shell.log();
}

}  // namespace e2e_SettingsWindowLossTests
using namespace e2e_SettingsWindowLossTests;
}  // namespace quorlane::e2e
