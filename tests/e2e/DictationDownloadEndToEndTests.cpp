// A take whose model is not on the computer yet, as a new user meets it: Nemotron is chosen and
// missing, the hotkey is held while espeak-ng speech plays (the indicator says that releasing
// downloads the model, and how large it is), and on release the runtime fetches a small model in
// the published layout from a local Hub that sends the body a kilobyte at a time. The transfer
// reports progress thousands of times; the tray menu must not be rebuilt for each report, the
// control socket keeps answering, and the text is typed soon after the model is ready. On a slow
// line the transfer outlasts the take's preparation limit and is still never cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/AccessibleButtons.hpp"
#include "e2e/Desktop.hpp"
#include "e2e/Screenshot.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/SlowHub.hpp"
#include "e2e/SpeechTakes.hpp"
#include "e2e/Subprocess.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace e2e_DictationDownloadEndToEndTests {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void recordFigures(const std::string& name, const std::string& figures) {
    ::testing::Test::RecordProperty(name, figures);
    const std::filesystem::path directory = QUORLANE_ARTIFACT_DIR;
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);
    std::ofstream log(directory / "e2e-figures.log", std::ios::app);
    log << "DictationDownload " << name << ": " << figures << "\n";
    std::printf("%s: %s\n", name.c_str(), figures.c_str());
}

// The docked tray icon: of the application's visible windows (the indicator is one too), the one
// of an icon's size.
std::optional<e2e::WindowBox> trayIcon() {
    const auto found = e2e::run({"xdotool", "search", "--onlyvisible", "--class", "quorlane"}, 5s);
    std::istringstream ids(found.output);
    for (std::string id; std::getline(ids, id);) {
        const auto box = e2e::windowGeometry(id);
        if (box && box->width <= 64 && box->height <= 64) return box;
    }
    return std::nullopt;
}

// A small random Nemotron model as the Hub serves it: its bytes and their SHA-256.
struct ServedModel {
    std::string bytes;
    std::string sha256;
};

// Makes one in `folder`; nothing when the script or sha256sum failed.
std::optional<ServedModel> servedNemotronModel(const std::filesystem::path& folder) {
    const auto model = folder / "nemotron.gguf";
    if (!e2e::makeNemotronModel(model)) return std::nullopt;
    const auto digest = e2e::run({"sha256sum", model.string()});
    if (digest.exitCode != 0) return std::nullopt;
    return ServedModel{e2e::fileText(model), digest.output.substr(0, 64)};
}

// The Hub of one repository: its listing names the file with its size and SHA-256, and the file
// itself comes `piece` bytes at a time, with a pause before every `pauseEvery`th piece.
struct TricklingHub {
    e2e::SentFile file;
    const std::size_t piece;
    const std::chrono::milliseconds pause;
    const std::size_t pauseEvery;
    std::atomic<bool> closing = false;
    std::atomic<int> listings = 0;
    std::atomic<int> requests = 0;
    test::LocalHTTPServer server;

    TricklingHub(std::string bytes, const std::string& sha256, std::size_t piece = 1024,
                 std::chrono::milliseconds pause = 1ms, std::size_t pauseEvery = 4)
        : file(std::move(bytes)), piece(piece), pause(pause), pauseEvery(pauseEvery) {
        const std::size_t size = file.bytes().size();
        const std::string listing = R"([{"type":"file","path":"nemotron-speech-streaming-en-0.6b.q8_0.gguf","size":)" +
                                    std::to_string(size) + R"(,"lfs":{"oid":")" + sha256 + R"(","size":)" +
                                    std::to_string(size) + "}}]";
        server.routes().Get("/api/models/nvidia/nemotron-speech-streaming-en-0.6b/tree/main",
                            [this, listing](const httplib::Request&, httplib::Response& response) {
                                ++listings;
                                response.set_content(listing, "application/json");
                            });
        server.routes().Get(
            "/nvidia/nemotron-speech-streaming-en-0.6b/resolve/main/nemotron-speech-streaming-en-0.6b.q8_0.gguf",
            [this, size](const httplib::Request&, httplib::Response& response) {
                ++requests;
                response.set_header("Content-Length", std::to_string(size));
                response.set_content_provider(
                    size, "application/octet-stream", [this, size](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        if (closing) return false;
                        const std::size_t length = std::min(this->piece, size - offset);
                        if (offset / this->piece % this->pauseEvery == 0) std::this_thread::sleep_for(this->pause);
                        return file.write(offset, length, sink);
                    });
            });
        server.start();
    }
    ~TricklingHub() { closing = true; }
};

// Starts the application of `shell`, onboarded and with `speechToText` as its speech settings, into
// `app`, fetching its models from `hub` and with `extra` in its environment; waits until its
// runtime and its menu are up, and makes `target` (opened in `folder`) the active window; a fatal
// failure when a step fails.
void startForATake(const e2e::ShellHarness& shell, const nlohmann::json& speechToText, const TricklingHub& hub,
                   e2e::InsertionTarget& target, const std::filesystem::path& folder, std::optional<e2e::Subprocess>& app,
                   const std::vector<std::string>& extra = {}) {
    shell.markOnboarded();
    shell.writeConfiguration({{"speechToText", speechToText}});
    ASSERT_NO_FATAL_FAILURE(target.open(folder / "typed.txt"));
    std::vector<std::string> environment{"QUORLANE_HF_ENDPOINT=" + hub.server.url("")};
    environment.insert(environment.end(), extra.begin(), extra.end());
    auto started = shell.start({}, environment);
    ASSERT_TRUE(started) << started.error();
    app.emplace(std::move(*started));
    ASSERT_TRUE(shell.waitForLog("stt runtime started", 20s)) << shell.log();
    ASSERT_TRUE(shell.waitForMenu([](const nlohmann::json&) { return true; })) << shell.log();
    ASSERT_TRUE(target.activate());
}

TEST(DictationDownload, ATakeThatDownloadsItsModelKeepsTheMenuQuietTypesSoonAfterAndTheNextTakeJoinsWithASpace) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE) || !defined(QUORLANE_INSERTION_TARGET)
    GTEST_SKIP() << "the application or the insertion target is not built";
#else
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_TRUE(e2e::writeSpeech(speech, "Fetch the model and then write this down.", 140));
    const auto model = servedNemotronModel(folder.path());
    ASSERT_TRUE(model);
    TricklingHub hub(model->bytes, model->sha256);

    e2e::ShellHarness shell;
    e2e::InsertionTarget target;
    std::optional<e2e::Subprocess> app;
    ASSERT_NO_FATAL_FAILURE(startForATake(shell, e2e::nemotronSpeechSettings(false, false), hub, target, folder.path(), app));

    ASSERT_EQ(e2e::run({"xdotool", "keydown", "ctrl+alt"}).exitCode, 0);
    std::this_thread::sleep_for(400ms);
    auto player = e2e::Subprocess::start({"paplay", "-d", "vsink", speech.string()});
    ASSERT_TRUE(player) << player.error();
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(e2e::keepScreenshot("dictation-download-listening.png"));
    player->waitFor(30s);
    std::this_thread::sleep_for(300ms);
    const std::size_t rebuildsBefore = e2e::occurrences(shell.log(), "render menu-build");
    const auto released = Clock::now();
    ASSERT_EQ(e2e::run({"xdotool", "keyup", "ctrl+alt"}).exitCode, 0);

    // While the model streams in and the take finishes, the control socket keeps answering.
    double slowestAnswer = 0;
    std::optional<Clock::time_point> typedAt;
    bool screenshotTaken = false;
    while (Clock::now() - released < 90s) {
        const auto asked = Clock::now();
        const auto answer = shell.control({"menu-snapshot"});
        slowestAnswer = std::max(slowestAnswer, std::chrono::duration<double>(Clock::now() - asked).count());
        EXPECT_TRUE(answer.has_value()) << answer.error();
        if (!screenshotTaken && hub.requests > 0 && !hub.file.lastByteSent()) {
            screenshotTaken = e2e::keepScreenshot("dictation-download-fetching.png");
        }
        if (!target.typed().empty()) {
            typedAt = Clock::now();
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(typedAt) << "nothing was typed\n" << shell.log();
    const auto sent = hub.file.lastByteSent();
    ASSERT_TRUE(sent) << shell.log();
    const std::string log = shell.log();
    const std::size_t rebuilds = e2e::occurrences(log, "render menu-build") - rebuildsBefore;
    const double takeSeconds = std::chrono::duration<double>(*typedAt - released).count();
    const double afterTransfer = std::chrono::duration<double>(*typedAt - *sent).count();
    recordFigures("menu rebuilds", std::to_string(rebuilds) + " during a take of " + std::to_string(takeSeconds) + " s");
    recordFigures("slowest control answer", std::to_string(slowestAnswer) + " s");
    recordFigures("typed after the last byte", std::to_string(afterTransfer) + " s");

    EXPECT_EQ(hub.requests.load(), 1);
    // Ten redraws a second at most, with room for the take's own status changes.
    EXPECT_LE(double(rebuilds), 10 * takeSeconds + 30) << log;
    // Every control request was answered (each within the socket's own 5 s), and the take was
    // typed from the model the transfer brought, loaded once: nothing started it again. How soon
    // after the last byte goes to the figures.
    EXPECT_EQ(e2e::occurrences(log, "nemotron model ready"), 1u) << log;

    // A second press starts a take at once, and its words join the first take's with a space. A
    // take may still be arriving when its first characters show (the join's Space goes ahead of
    // its paste): each is read once it has settled.
    const auto settledText = [&](std::size_t longerThan) -> std::optional<std::string> {
        std::string seen = target.typed();
        auto since = Clock::now();
        const bool settled = e2e::waitUntil(
            [&] {
                if (auto now = target.typed(); now != seen) {
                    seen = std::move(now);
                    since = Clock::now();
                }
                return seen.size() > longerThan && Clock::now() - since > 1500ms;
            },
            30s);
        if (!settled) return std::nullopt;
        return seen;
    };
    const auto first = settledText(0);
    ASSERT_TRUE(first) << "the first take never stopped arriving";
    e2e::holdHotkeyOver(speech);
    const auto both = settledText(first->size() + 1);
    ASSERT_TRUE(both) << "the second take never arrived whole: '" << target.typed() << "'\n" << shell.log();
    std::printf("the two takes typed: '%s'\n", both->c_str());
    EXPECT_TRUE(both->starts_with(*first + " ")) << "'" << *both << "'\n" << shell.log();
    EXPECT_EQ(hub.requests.load(), 1) << "the model was fetched once";
#endif
}

// A take on a slow line, as a new user meets it with Nemotron missing and live text on: holding
// the hotkey fetches nothing (the Hub sees no request before the release); after the release the
// transfer runs far past the preparation limit (shortened to 2 s for the test) and still ends in
// the installed model and the typed text. Meanwhile a second press is told at once that the model
// is still downloading and how far, and Escape that closes the tray menu leaves the take alone.
TEST(DictationDownload, ATransferLongerThanTheLimitEndsInTheTextAndNothingCutsItShort) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE) || !defined(QUORLANE_INSERTION_TARGET)
    GTEST_SKIP() << "the application or the insertion target is not built";
#else
    constexpr double limitSeconds = 2;
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_TRUE(e2e::writeSpeech(speech, "Take your time and write this down.", 140));
    const auto model = servedNemotronModel(folder.path());
    ASSERT_TRUE(model);
    // About 3 MB at 16 kB every 50 ms: some ten seconds, five times the limit.
    TricklingHub hub(model->bytes, model->sha256, 16 * 1024, 50ms, 1);

    e2e::ShellHarness shell;
    e2e::InsertionTarget target;
    std::optional<e2e::Subprocess> app;
    ASSERT_NO_FATAL_FAILURE(startForATake(shell, e2e::nemotronSpeechSettings(true, false), hub, target, folder.path(), app,
                                          {"QUORLANE_TEST_PREPARATION_SECONDS=" + std::to_string(limitSeconds)}));

    ASSERT_EQ(e2e::run({"xdotool", "keydown", "ctrl+alt"}).exitCode, 0);
    std::this_thread::sleep_for(400ms);
    const auto played = e2e::run({"paplay", "-d", "vsink", speech.string()}, 30s);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(hub.listings.load() + hub.requests.load(), 0) << "the press fetched something\n" << shell.log();
    ASSERT_EQ(e2e::run({"xdotool", "keyup", "ctrl+alt"}).exitCode, 0);
    ASSERT_EQ(played.exitCode, 0);

    // Well into the transfer, and past the limit: a second press is answered at once.
    ASSERT_TRUE(e2e::waitUntil([&] { return hub.file.firstByteSent().has_value(); }, 20s)) << shell.log();
    std::this_thread::sleep_for(std::chrono::duration<double>(limitSeconds + 0.5));
    ASSERT_FALSE(hub.file.lastByteSent()) << "the transfer ended before the test could press";
    ASSERT_EQ(e2e::run({"xdotool", "keydown", "ctrl+alt"}).exitCode, 0);
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(e2e::run({"xdotool", "keyup", "ctrl+alt"}).exitCode, 0);
    EXPECT_TRUE(shell.waitForLog("press during a take, the indicator says: Still downloading (", 5s)) << shell.log();
    EXPECT_TRUE(e2e::keepScreenshot("dictation-download-press-during-take.png"));

    // Escape closes the tray menu, opened with a click on its icon; the take goes on.
    if (e2e::environment("QUORLANE_DESKTOP_TRAY") == "1") {
        const auto icon = trayIcon();
        ASSERT_TRUE(icon) << "the tray icon is not docked";
        const auto click = e2e::run({"xdotool", "mousemove", std::to_string(icon->x + icon->width / 2),
                                     std::to_string(icon->y + icon->height / 2), "click", "1"});
        ASSERT_EQ(click.exitCode, 0);
        ASSERT_TRUE(shell.waitForMenu([](const nlohmann::json& m) { return m.at("menuVisible").get<bool>(); }))
            << shell.log();
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(e2e::keepScreenshot("dictation-download-tray-menu.png"));
        ASSERT_EQ(e2e::run({"xdotool", "key", "Escape"}).exitCode, 0);
        ASSERT_TRUE(shell.waitForMenu([](const nlohmann::json& m) { return !m.at("menuVisible").get<bool>(); }));
        EXPECT_TRUE(shell.waitForLog("Escape went to the application's own menu or dialog", 5s)) << shell.log();
        ASSERT_TRUE(target.activate());
    }

    ASSERT_TRUE(e2e::waitUntil([&] { return !target.typed().empty(); }, 90s)) << "nothing was typed\n" << shell.log();
    const std::string log = shell.log();
    const auto began = hub.file.firstByteSent();
    const auto sent = hub.file.lastByteSent();
    ASSERT_TRUE(began && sent) << log;
    const double transfer = std::chrono::duration<double>(*sent - *began).count();
    recordFigures("slow transfer", std::to_string(transfer) + " s against a limit of " + std::to_string(limitSeconds) + " s");
    EXPECT_GT(transfer, limitSeconds) << "the test's Hub must outlast the limit";
    EXPECT_FALSE(hub.file.readerLeft.load());
    EXPECT_EQ(hub.requests.load(), 1) << log;
    EXPECT_EQ(log.find("passed its time limit"), std::string::npos) << log;
    EXPECT_EQ(log.find("transcription cancelled"), std::string::npos) << log;
    std::error_code error;
    EXPECT_EQ(std::filesystem::file_size(e2e::installedNemotronModel(shell), error), hub.file.bytes().size()) << error.message();
    std::printf("the slow take typed: '%s'\n", target.typed().c_str());
#endif
}

// The Models pane's Download and a take of one model at once, as a person meets them: Download on
// Nemotron's row, then a take that needs the same model. The Hub sends the file once, the take
// joins the pane's transfer, the tray's row never goes back, and both end with the model: the text
// is typed and the pane's row reads ready.
TEST(DictationDownload, APaneDownloadAndATakeOfOneModelShareOneTransfer) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE) || !defined(QUORLANE_INSERTION_TARGET)
    GTEST_SKIP() << "the application or the insertion target is not built";
#else
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_TRUE(e2e::writeSpeech(speech, "One download for both of us.", 140));
    const auto model = servedNemotronModel(folder.path());
    ASSERT_TRUE(model);
    // About 3 MB at 16 kB every 50 ms: long enough for the take to come while it runs.
    TricklingHub hub(model->bytes, model->sha256, 16 * 1024, 50ms, 1);

    e2e::ShellHarness shell;
    e2e::InsertionTarget target;
    std::optional<e2e::Subprocess> app;
    ASSERT_NO_FATAL_FAILURE(startForATake(shell, e2e::nemotronSpeechSettings(false, false), hub, target, folder.path(), app,
                                          {"-u AT_SPI_BUS_ADDRESS"}));
    const auto pane = e2e::openModelsPane(shell);
    ASSERT_TRUE(pane) << pane.error() << "\n" << shell.log();

    const auto buttons = [&](std::string_view prefix) {
        return e2e::showingAccessibles(app->pid(), ATSPI_ROLE_PUSH_BUTTON,
                                       [prefix](std::string_view name) { return name.starts_with(prefix); });
    };
    std::vector<e2e::ShownAccessible> row;
    std::optional<e2e::ShownAccessible> download;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            row = buttons("Nemotron");
            if (row.empty()) return false;
            for (const auto& button : buttons("Download"))
                if (std::abs(button.centreY() - row.front().centreY()) < row.front().height / 2) download = button;
            return download.has_value();
        },
        15s))
        << "no Download on Nemotron's row\n" << shell.log();
    e2e::clickAt(download->centreX(), download->centreY());
    ASSERT_TRUE(e2e::waitUntil([&] { return hub.file.firstByteSent().has_value(); }, 20s)) << shell.log();

    ASSERT_TRUE(target.activate());
    e2e::holdHotkeyOver(speech);
    // The tray's row while the one transfer runs and the take waits for it.
    std::vector<int> percents;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            if (const auto menu = shell.menu()) {
                const nlohmann::json* item = e2e::menuItem(*menu, {"Speech to Text", "Nemotron"});
                const std::string title = item ? item->at("title").get<std::string>() : "";
                if (const auto at = title.find("downloading "); at != std::string::npos)
                    percents.push_back(std::atoi(title.c_str() + at + 12));
            }
            return !target.typed().empty();
        },
        90s))
        << "nothing was typed\n" << shell.log();
    EXPECT_EQ(hub.requests.load(), 1) << "the Hub sent the file twice\n" << shell.log();
    EXPECT_FALSE(hub.file.readerLeft.load());
    EXPECT_FALSE(percents.empty()) << shell.log();
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << "the tray's row went back\n" << shell.log();
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            const auto shown = buttons("Nemotron");
            return !shown.empty() && shown.front().read().find("ready") != std::string::npos;
        },
        20s))
        << (buttons("Nemotron").empty() ? "no row" : buttons("Nemotron").front().read()) << "\n" << shell.log();
    EXPECT_TRUE(e2e::keepScreenshot("dictation-download-shared-with-pane.png"));
    std::error_code error;
    EXPECT_EQ(std::filesystem::file_size(e2e::installedNemotronModel(shell), error), hub.file.bytes().size()) << error.message();
#endif
}

}  // namespace e2e_DictationDownloadEndToEndTests
}  // namespace quorlane
