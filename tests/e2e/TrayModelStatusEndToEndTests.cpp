// The tray's speech-engine row as a new user meets it, on a real desktop with a local Hub: a
// take whose model download halts shows where it halted, and one whose download is cut keeps the reason in the row after the take has ended, and the
// next take's download shows its progress and leaves the row ready, without a restart; a damaged
// model that the start-up load removed never reads as ready while the Hub has no copy; and a
// download started in the Models pane moves the same row. Screenshots of the open menu go to
// artifacts/.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "e2e/AccessibleButtons.hpp"
#include "e2e/Desktop.hpp"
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
namespace e2e_TrayModelStatusEndToEndTests {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string nemotronRepository = "/nvidia/nemotron-speech-streaming-en-0.6b";
const std::string nemotronFile = "nemotron-speech-streaming-en-0.6b.q8_0.gguf";

// The Hub of the Nemotron repository. Every transfer stops halfway until the test has seen it in
// the tray (`release()`); the first one is then cut, later ones finish.
class HalfwayHub {
public:
    HalfwayHub(std::string file, const std::string& sha256) : body_(std::move(file)) {
        const std::string listing = R"([{"type":"file","path":")" + nemotronFile + R"(","size":)" +
                                    std::to_string(body_.size()) + R"(,"lfs":{"oid":")" + sha256 + R"(","size":)" +
                                    std::to_string(body_.size()) + "}}]";
        server_.routes().Get("/api/models" + nemotronRepository + "/tree/main",
                             [listing](const httplib::Request&, httplib::Response& response) {
                                 response.set_content(listing, "application/json");
                             });
        server_.routes().Get(nemotronRepository + "/resolve/main/" + nemotronFile,
                             [this](const httplib::Request&, httplib::Response& response) { serve(response); });
        server_.start();
    }
    ~HalfwayHub() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
    }

    std::string url() { return server_.url(""); }
    int transfers() const { return transfers_; }
    // Lets the transfer that waits halfway go on (to its cut or its end).
    void release() {
        {
            std::lock_guard lock(mutex_);
            ++released_;
        }
        changed_.notify_all();
    }

private:
    void serve(httplib::Response& response) {
        const int transfer = ++transfers_;
        response.set_header("Content-Length", std::to_string(body_.size()));
        response.set_content_provider(
            body_.size(), "application/octet-stream",
            [this, transfer](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                const std::size_t half = body_.size() / 2;
                if (offset >= half) {
                    std::unique_lock lock(mutex_);
                    // Bounded: a test that never releases still ends.
                    changed_.wait_for(lock, 60s, [&] { return closing_ || released_ >= transfer; });
                    if (closing_ || transfer == 1) return false;  // the first transfer is cut
                }
                const std::size_t end = offset < half ? half : body_.size();
                const std::size_t piece = std::min<std::size_t>(64 * 1024, end - offset);
                if (offset < half) std::this_thread::sleep_for(5ms);  // progress the tray can show
                return sink.write(body_.data() + offset, piece);
            });
    }

    std::string body_;
    std::atomic<int> transfers_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    int released_ = 0;
    bool closing_ = false;
    test::LocalHTTPServer server_;
};

std::string title(const json& menu, const std::vector<std::string>& path) {
    const json* item = e2e::menuItem(menu, path);
    return item ? item->at("title").get<std::string>() : "<missing>";
}

std::string nemotronRow(const json& menu) { return title(menu, {"Speech to Text", "Nemotron"}); }
std::string whisperRow(const json& menu) { return title(menu, {"Speech to Text", "Whisper"}); }
std::string modelLine(const json& menu) { return title(menu, {"Speech to Text", "Model:"}); }

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Where a menu item shows on the screen, while its menu is open.
std::optional<std::pair<int, int>> centreOf(const json& menu, const std::vector<std::string>& path) {
    const json* item = e2e::menuItem(menu, path);
    if (!item || !item->contains("screen")) return std::nullopt;
    const json& box = item->at("screen");
    return std::pair(box.at(0).get<int>() + box.at(2).get<int>() / 2, box.at(1).get<int>() + box.at(3).get<int>() / 2);
}

// The application's icon in the tray: its small window (the indicator and the insertion target
// carry the same class or one that starts alike).
std::optional<e2e::WindowBox> trayIcon() {
    const auto found = e2e::run({"xdotool", "search", "--onlyvisible", "--class", "^quorlane$"}, 5s);
    std::istringstream ids(found.output);
    for (std::string id; std::getline(ids, id);)
        if (const auto box = e2e::windowGeometry(id); box && box->width <= 64 && box->height <= 64) return box;
    return std::nullopt;
}

// The dictation indicator: the application's visible window that is neither its tray icon nor a
// titled window (Settings); none when it shows none.
std::optional<e2e::WindowBox> shownIndicator(pid_t app) {
    const auto found = e2e::run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(app)}, 5s);
    std::istringstream ids(found.output);
    for (std::string id; std::getline(ids, id);) {
        const auto box = e2e::windowGeometry(id);
        if (!box || (box->width <= 64 && box->height <= 64)) continue;
        if (e2e::run({"xdotool", "getwindowname", id}, 5s).output.find("Quorlane ") != std::string::npos) continue;
        return box;
    }
    return std::nullopt;
}

// Opens the tray menu and its Speech to Text submenu with the mouse, keeps a screenshot (with the
// pointer resting on `hover`, an item of that submenu, when given, so its tooltip shows), and
// closes it again. Needs the tray; a note when the menu does not open. The menu as it showed.
std::optional<json> screenshotSpeechMenu(const e2e::ShellHarness& shell, const std::string& name,
                                         const std::string& hover = {}) {
    const auto icon = trayIcon();
    if (!icon) {
        std::printf("no tray icon: no screenshot %s\n", name.c_str());
        return std::nullopt;
    }
    std::optional<std::pair<int, int>> speech;
    e2e::waitUntil(
        [&] {
            e2e::run({"xdotool", "mousemove", std::to_string(icon->x + icon->width / 2),
                      std::to_string(icon->y + icon->height / 2), "click", "1"});
            const auto open = shell.waitForMenu(
                [&](const json& m) { return centreOf(m, {"Speech to Text"}).has_value(); }, 2s);
            if (open) speech = centreOf(*open, {"Speech to Text"});
            return speech.has_value();
        },
        10s, 200ms);
    if (!speech) {
        e2e::keepScreenshot("unopened-" + name);
        std::printf("the menu did not open: no screenshot %s\n", name.c_str());
        return std::nullopt;
    }
    e2e::run({"xdotool", "mousemove", std::to_string(speech->first), std::to_string(speech->second)});
    auto shown = shell.waitForMenu([](const json& m) { return centreOf(m, {"Speech to Text", "Model:"}).has_value(); }, 5s);
    std::this_thread::sleep_for(300ms);  // drawn
    if (const auto target = shown ? centreOf(*shown, {"Speech to Text", hover}) : std::nullopt; target && !hover.empty()) {
        // Along the submenu's rows to the item, so the submenu stays open; then the tooltip's delay.
        e2e::run({"xdotool", "mousemove", std::to_string(target->first), std::to_string(speech->second)});
        std::this_thread::sleep_for(300ms);
        e2e::run({"xdotool", "mousemove", std::to_string(target->first), std::to_string(target->second)});
        std::this_thread::sleep_for(1500ms);
    }
    EXPECT_TRUE(e2e::keepScreenshot(name));
    e2e::run({"xdotool", "key", "Escape", "Escape"});
    shell.waitForMenu([](const json& m) { return !m.at("menuVisible").get<bool>(); }, 5s);
    return shown;
}

class TrayModelStatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE) || !defined(QUORLANE_INSERTION_TARGET)
        GTEST_SKIP() << "the application or the insertion target is not built";
#endif
        ASSERT_TRUE(e2e::writeSpeech(speech(), "Write this down, please.", 150));
        shell.markOnboarded();
    }

    std::filesystem::path speech() const { return folder.path() / "speech.wav"; }

    // Waits until the menu's Nemotron row satisfies `wanted`; the last menu seen either way.
    json waitForRow(const std::function<bool(const std::string&)>& wanted, std::chrono::milliseconds timeout = 30s) {
        json last;
        shell.waitForMenu(
            [&](const json& m) {
                last = m;
                return wanted(nemotronRow(m));
            },
            timeout);
        return last;
    }

    // Starts the application into `app` with Whisper chosen and `hub` as its Hub, waits for the
    // Whisper row to read not downloaded, and presses Download in the Models pane; a fatal failure
    // when a step fails.
    void downloadWhisperInTheModelsPane(const e2e::SlowHub& hub, std::optional<e2e::Subprocess>& app) {
        shell.writeConfiguration({{"speechToText", e2e::whisperSpeechSettings()}});
        auto started = shell.start({}, {"-u AT_SPI_BUS_ADDRESS", "QUORLANE_HF_ENDPOINT=" + hub.server.url("")});
        ASSERT_TRUE(started) << started.error();
        app.emplace(std::move(*started));
        ASSERT_TRUE(shell.waitForLog("launched (version ")) << shell.log();
        ASSERT_TRUE(shell.waitForMenu([](const json& m) { return contains(whisperRow(m), "⤓ not downloaded"); }))
            << shell.log();

        const auto opened = e2e::openModelsPane(shell);
        ASSERT_TRUE(opened) << opened.error() << "\n" << shell.log();
        ASSERT_TRUE(e2e::clickButtonWhenShowing(app->pid(), "Download", 15s)) << shell.log();
    }

    test::TempDir folder;
    e2e::ShellHarness shell;
};

TEST_F(TrayModelStatusTest, ATakesCutDownloadKeepsItsReasonAndTheNextTakesDownloadEndsReady) {
    const auto model = folder.path() / "nemotron.gguf";
    ASSERT_TRUE(e2e::makeNemotronModel(model));
    const auto digest = e2e::run({"sha256sum", model.string()});
    ASSERT_EQ(digest.exitCode, 0);
    HalfwayHub hub(e2e::fileText(model), digest.output.substr(0, 64));

    shell.writeConfiguration({{"speechToText", e2e::nemotronSpeechSettings(false, false)}});
    e2e::InsertionTarget target;
    ASSERT_NO_FATAL_FAILURE(target.open(folder.path() / "typed.txt"));
    auto app = shell.start({}, {"-u AT_SPI_BUS_ADDRESS", "QUORLANE_HF_ENDPOINT=" + hub.url()});
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(shell.waitForLog("stt runtime started", 20s)) << shell.log();
    json menu = waitForRow([](const std::string& row) { return contains(row, "⤓ not downloaded"); });
    ASSERT_EQ(nemotronRow(menu), "Nemotron (on-device)  —  ⤓ not downloaded") << shell.log();

    // The first take: its download shows in the tray, then the Hub cuts the connection.
    ASSERT_TRUE(target.activate());
    e2e::holdHotkeyOver(speech());
    menu = waitForRow([](const std::string& row) { return contains(row, "↻ downloading"); });
    EXPECT_TRUE(contains(nemotronRow(menu), "↻ downloading")) << nemotronRow(menu) << "\n" << shell.log();
    // The Hub holds the transfer at its halfway mark: the tray shows where it stopped, not a report
    // from before it, long before the stall watch would end the download.
    menu = waitForRow([](const std::string& row) { return contains(row, "↻ downloading 50%"); }, 5s);
    EXPECT_EQ(nemotronRow(menu), "Nemotron (on-device)  —  ↻ downloading 50%") << shell.log();
    EXPECT_EQ(modelLine(menu), "Model: downloading 50%");
    screenshotSpeechMenu(shell, "tray-model-row-halted.png");
    hub.release();
    const std::string failed = "Nemotron (on-device)  —  ⚠ failed (the connection was cut — try again)";
    menu = waitForRow([&](const std::string& row) { return row == failed; });
    EXPECT_EQ(nemotronRow(menu), failed) << shell.log();
    // The take has ended (its notice is up, and the runtime has said what it holds after it); the
    // reason is still there.
    ASSERT_TRUE(shell.waitForLog("failure notice:", 30s)) << shell.log();
    for (int look = 0; look < 10; ++look) {
        menu = shell.menu().value_or(json::object());
        ASSERT_EQ(nemotronRow(menu), failed) << "look " << look << "\n" << shell.log();
        ASSERT_EQ(modelLine(menu), "Model: failed (the connection was cut — try again)");
        std::this_thread::sleep_for(100ms);
    }
    screenshotSpeechMenu(shell, "tray-model-row-failed.png");

    // The next take is the next attempt: its progress replaces the reason, and the row ends ready.
    ASSERT_TRUE(target.activate());
    e2e::holdHotkeyOver(speech());
    menu = waitForRow([](const std::string& row) { return contains(row, "↻ downloading"); });
    EXPECT_TRUE(contains(nemotronRow(menu), "↻ downloading")) << nemotronRow(menu);
    hub.release();
    // The random model's words are nonsense: text typed or a notice ends the take.
    ASSERT_TRUE(e2e::waitUntil(
        [&] { return !target.typed().empty() || e2e::occurrences(shell.log(), "failure notice:") > 1; }, 60s))
        << shell.log();
    menu = waitForRow([](const std::string& row) { return contains(row, "✓ ready"); }, 20s);
    EXPECT_EQ(nemotronRow(menu), "Nemotron (on-device)  —  ✓ ready") << shell.log();
    EXPECT_NE(modelLine(menu), "Model: not downloaded");
    EXPECT_EQ(hub.transfers(), 2);
    screenshotSpeechMenu(shell, "tray-model-row-ready.png");
}

TEST_F(TrayModelStatusTest, ADamagedModelTheStartUpLoadRefusedNeverReadsAsReady) {
    // A model file that does not load: the right name, random bytes.
    const auto installed = e2e::installedNemotronModel(shell);
    ASSERT_TRUE(e2e::makeNemotronModel(installed));
    {
        std::fstream file(installed, std::ios::in | std::ios::out | std::ios::binary);
        const std::string junk(256 * 1024, 'Z');
        file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    // Recorded as our download: only a file of ours is fetched again when it does not load.
    ASSERT_TRUE(ModelDownloadLedger::recordFinished(shell.dataFolder() / "quorlane" / "models", "nemotron", installed,
                                                    std::string(64, 'a')));
    // A Hub without the file.
    test::LocalHTTPServer hub;
    hub.routes().Get(".*", [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
    hub.start();

    shell.writeConfiguration({{"speechToText", e2e::nemotronSpeechSettings(false, true)}});
    e2e::InsertionTarget target;
    ASSERT_NO_FATAL_FAILURE(target.open(folder.path() / "typed.txt"));
    auto app = shell.start({}, {"-u AT_SPI_BUS_ADDRESS", "QUORLANE_HF_ENDPOINT=" + hub.url("")});
    ASSERT_TRUE(app) << app.error();

    // The start-up load refuses our damaged file and fetches nothing: the file stays, and the row
    // says what is wrong in a few words; its tooltip and the Models pane say all of it.
    const std::string damagedRow = "Nemotron (on-device)  —  ⚠ failed (the Nemotron model file is damaged (its content…)";
    json menu = waitForRow([&](const std::string& row) { return row == damagedRow; });
    EXPECT_EQ(nemotronRow(menu), damagedRow) << shell.log();
    const json* damaged = e2e::menuItem(menu, {"Speech to Text", "Nemotron"});
    ASSERT_TRUE(damaged);
    EXPECT_EQ(damaged->value("toolTip", ""), "the Nemotron model file is damaged (its content is not the Hub's) — download it again");
    EXPECT_TRUE(std::filesystem::exists(installed)) << "kept until a download replaces it";
    // Found by the start-up load as it read it, or by the launch's recheck before it.
    EXPECT_TRUE(contains(shell.log(), "its bytes are not the Hub's; kept until a download replaces it") ||
                contains(shell.log(), "no longer has the SHA-256 the Hub vouched for"))
        << shell.log();

    // A take fetches it again at once; this Hub has no file to give, and the file stays.
    ASSERT_TRUE(target.activate());
    e2e::holdHotkeyOver(speech());
    const auto notFetched = shell.waitForMenu(
        [&](const json& m) {
            const json* row = e2e::menuItem(m, {"Speech to Text", "Nemotron"});
            return row != nullptr && contains(row->value("toolTip", ""), "not found on the Hub");
        },
        30s);
    ASSERT_TRUE(notFetched) << nemotronRow(shell.menu().value_or(json::object())) << "\n" << shell.log();
    EXPECT_EQ(nemotronRow(*notFetched), damagedRow) << shell.log();
    EXPECT_EQ(e2e::menuItem(*notFetched, {"Speech to Text", "Nemotron"})->value("toolTip", ""),
              "the Nemotron model file is damaged (its content is not the Hub's), and fetching it again failed: the "
              "model file was not found on the Hub — perhaps it has moved; a newer Quorlane may know where");
    ASSERT_TRUE(shell.waitForLog("failure notice:", 30s)) << shell.log();
    EXPECT_TRUE(std::filesystem::exists(installed)) << "a fetch that failed leaves the damaged file where it was";
    // Opening the menu reads the folder again: still damaged, still no ready row.
    screenshotSpeechMenu(shell, "tray-model-row-missing-on-hub.png");
    menu = shell.menu().value_or(json::object());
    EXPECT_TRUE(contains(nemotronRow(menu), "damaged")) << nemotronRow(menu);
    EXPECT_FALSE(contains(nemotronRow(menu), "ready")) << nemotronRow(menu);
    EXPECT_FALSE(contains(modelLine(menu), "ready"));
}

TEST_F(TrayModelStatusTest, ADownloadStartedInTheModelsPaneMovesTheTrayRow) {
    e2e::SlowHub hub;
    std::optional<e2e::Subprocess> app;
    ASSERT_NO_FATAL_FAILURE(downloadWhisperInTheModelsPane(hub, app));
    const auto downloading = shell.waitForMenu(
        [&](const json& m) { return whisperRow(m).starts_with("Whisper (on-device)  —  ↻ downloading"); }, 15s);
    ASSERT_TRUE(downloading) << shell.log();
    // Then with the share of the expected size that has arrived, as a take's download shows it.
    const auto measured = shell.waitForMenu(
        [&](const json& m) { return whisperRow(m).ends_with("%"); }, 15s);
    EXPECT_TRUE(measured) << whisperRow(shell.menu().value_or(json::object()));
    screenshotSpeechMenu(shell, "tray-model-row-pane-download.png");
    std::printf("during the Models pane's download the tray row reads: %s\n", whisperRow(*downloading).c_str());

    ASSERT_TRUE(e2e::clickButtonWhenShowing(app->pid(), "Cancel", 15s)) << shell.log();
    EXPECT_TRUE(shell.waitForMenu(
        [&](const json& m) { return whisperRow(m) == "Whisper (on-device)  —  ⤓ not downloaded"; }, 15s))
        << shell.log();
}

TEST_F(TrayModelStatusTest, ALongFailureReasonLeavesTheSubmenuAMenu) {
    // A plain file where the Whisper model's folder must be made: the download fails with a reason
    // that names the folder, as long as the person's home makes it.
    const auto blocked = shell.dataFolder() / "quorlane" / "models" / "models" / "ggerganov" / "whisper.cpp";
    std::filesystem::create_directories(blocked.parent_path());
    std::ofstream(blocked) << "not a folder";
    e2e::SlowHub hub;
    std::optional<e2e::Subprocess> app;
    ASSERT_NO_FATAL_FAILURE(downloadWhisperInTheModelsPane(hub, app));
    const std::string failed = "Whisper (on-device)  —  ⚠ failed (cannot create the model folder)";
    const auto menu = shell.waitForMenu([&](const json& m) { return whisperRow(m) == failed; }, 20s);
    ASSERT_TRUE(menu) << whisperRow(shell.menu().value_or(json::object())) << "\n" << shell.log();
    const json* row = e2e::menuItem(*menu, {"Speech to Text", "Whisper"});
    ASSERT_TRUE(row);
    EXPECT_EQ(row->value("toolTip", ""), "cannot create the model folder " + blocked.string());
    EXPECT_FALSE(contains(modelLine(*menu), "/")) << modelLine(*menu);

    const auto shown = screenshotSpeechMenu(shell, "tray-model-row-long-reason.png", "Whisper");
    ASSERT_TRUE(shown) << "the menu did not open";
    const json* open = e2e::menuItem(*shown, {"Speech to Text", "Whisper"});
    ASSERT_TRUE(open && open->contains("screen"));
    const int width = open->at("screen").at(2).get<int>();
    std::printf("the Speech to Text submenu is %d pixels wide with the failure\n", width);
    // The screen is 1600 pixels wide; the whole reason made the submenu about 900.
    EXPECT_LT(width, 600);

    // A take meets the same failure: the indicator keeps its width while it says why.
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_TRUE(e2e::writeSpeech(speech, "Make the folder first.", 160));
    ASSERT_TRUE(shell.waitForLog("stt runtime started", 20s)) << shell.log();
    e2e::holdHotkeyOver(speech);
    ASSERT_TRUE(shell.waitForLog("failure notice:", 30s)) << shell.log();
    std::this_thread::sleep_for(300ms);  // drawn
    EXPECT_TRUE(e2e::keepScreenshot("indicator-long-reason.png"));
    const auto indicator = shownIndicator(app->pid());
    ASSERT_TRUE(indicator) << "no indicator with the failure notice\n" << shell.log();
    const auto screen = e2e::run({"xdotool", "getdisplaygeometry"}, 5s);
    const int screenWidth = std::stoi(screen.output);
    std::printf("the indicator is %d of the screen's %d pixels wide with the failure\n", indicator->width, screenWidth);
    EXPECT_LT(indicator->width, screenWidth / 3);
}

// Our own Nemotron file, recorded with its Hub digest, then rotted on disk: an eighth of it zeroed
// with its size and time kept. With the start-up load (prewarm) or at the first take, the load's
// digest refuses it: the engine never becomes ready on it, and it stays where it was. Found at the
// start-up load (which fetches nothing), whether the launch's recheck or the load's own digest
// reached it first, the row says damaged (never ready) as the Models pane's readiness does; found
// by a take, our file is fetched again at once, and the row says the damage and why the fetch
// failed.
class BitRotTest : public TrayModelStatusTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BitRotTest, ARottedModelFileNeverReadsAsReady) {
    const bool prewarm = GetParam();
    const auto installed = e2e::installedNemotronModel(shell);
    ASSERT_TRUE(e2e::makeNemotronModel(installed));
    std::string bytes = e2e::fileText(installed);
    Sha256 digest;
    digest.update(bytes);
    const auto sha256 = digest.finishHex();
    ASSERT_TRUE(HubFileRecord::write(installed, HubFileRecord::stamped(installed, {static_cast<std::int64_t>(bytes.size()), sha256})));
    ASSERT_TRUE(ModelDownloadLedger::recordFinished(shell.dataFolder() / "quorlane" / "models", "nemotron", installed, sha256));
    const auto time = std::filesystem::last_write_time(installed);
    {
        std::fstream file(installed, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(bytes.size() / 2));
        const std::string zeros(bytes.size() / 8, '\0');
        file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    std::filesystem::last_write_time(installed, time);
    // A Hub without the file: nothing mends it behind the test's back.
    std::atomic<int> asked{0};  // outlives the Hub's handler
    test::LocalHTTPServer hub;
    hub.routes().Get(".*", [&asked](const httplib::Request&, httplib::Response& response) {
        ++asked;
        response.status = 404;
    });
    hub.start();

    shell.writeConfiguration({{"speechToText", e2e::nemotronSpeechSettings(false, prewarm)}});
    e2e::InsertionTarget target;
    ASSERT_NO_FATAL_FAILURE(target.open(folder.path() / "typed.txt"));
    auto app = shell.start({}, {"-u AT_SPI_BUS_ADDRESS", "QUORLANE_HF_ENDPOINT=" + hub.url("")});
    ASSERT_TRUE(app) << app.error();

    const auto damagedRow = [](const std::string& row) { return contains(row, "damaged"); };
    if (!prewarm) {
        // Nothing has read the file yet: it is not called damaged until a take loads it.
        json menu = waitForRow([](const std::string& row) { return !contains(row, "not downloaded"); });
        EXPECT_FALSE(contains(nemotronRow(menu), "damaged")) << nemotronRow(menu);
        ASSERT_TRUE(target.activate());
        e2e::holdHotkeyOver(speech());
    }
    const auto refusedByDigest = [&] {
        const auto log = shell.log();
        return contains(log, "not the Hub's") || contains(log, "no longer has the SHA-256 the Hub vouched for") ||
               contains(log, "another SHA-256");
    };
    const auto toolTip = [](const json& menu) {
        const json* row = e2e::menuItem(menu, {"Speech to Text", "Nemotron"});
        return row != nullptr ? row->value("toolTip", "") : std::string();
    };
    if (!prewarm) {
        // The take found our file damaged and fetched it again at once; this Hub has no file to give.
        // The row leads with the damage; its tooltip says the rest.
        const auto menu = shell.waitForMenu([&](const json& m) { return contains(toolTip(m), "not found on the Hub"); }, 60s);
        ASSERT_TRUE(menu) << nemotronRow(shell.menu().value_or(json::object())) << "\n" << shell.log();
        EXPECT_TRUE(contains(nemotronRow(*menu), "damaged")) << nemotronRow(*menu);
        EXPECT_EQ(toolTip(*menu),
                  "the Nemotron model file is damaged (its content is not the Hub's), and fetching it again failed: the "
                  "model file was not found on the Hub — perhaps it has moved; a newer Quorlane may know where");
        EXPECT_FALSE(contains(shell.log(), "nemotron model ready")) << shell.log();
        EXPECT_TRUE(refusedByDigest()) << shell.log();
        const auto later = shell.menu().value_or(json::object());
        EXPECT_FALSE(contains(nemotronRow(later), "ready")) << nemotronRow(later);
        EXPECT_FALSE(contains(modelLine(later), "ready")) << modelLine(later);
        EXPECT_TRUE(std::filesystem::exists(installed)) << "a fetch that failed leaves the damaged file where it was";
        return;
    }
    json menu = waitForRow(damagedRow, 60s);
    EXPECT_TRUE(contains(nemotronRow(menu), "damaged")) << nemotronRow(menu) << "\n" << shell.log();
    EXPECT_EQ(toolTip(menu), "the Nemotron model file is damaged (its content is not the Hub's) — download it again");
    EXPECT_FALSE(contains(shell.log(), "nemotron model ready")) << shell.log();
    EXPECT_EQ(asked, 0) << "a prewarm fetches nothing\n" << shell.log();
    EXPECT_TRUE(refusedByDigest()) << shell.log();
    // The menu read again later still says so.
    menu = shell.menu().value_or(json::object());
    EXPECT_TRUE(contains(nemotronRow(menu), "damaged")) << nemotronRow(menu);
    EXPECT_FALSE(contains(modelLine(menu), "ready")) << modelLine(menu);
    EXPECT_TRUE(std::filesystem::exists(installed)) << "a file proved wrong by its digest is kept until a download replaces it";
}

INSTANTIATE_TEST_SUITE_P(PrewarmOnAndOff, BitRotTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& prewarmed) { return prewarmed.param ? "Prewarm" : "FirstTake"; });

}  // namespace e2e_TrayModelStatusEndToEndTests
}  // namespace quorlane
