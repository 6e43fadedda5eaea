// Dictation as a person meets it: the tray application runs with the local-API engine pointed at
// a server on 127.0.0.1; xdotool holds the hotkey (Ctrl+Alt) while espeak-ng speech plays into
// the null sink that the virtual microphone records; the server checks the uploaded WAV and
// answers a fixed transcript, which must appear in a Qt window's line edit.
#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/AccessibleButtons.hpp"
#include "e2e/Desktop.hpp"
#include "e2e/Screenshot.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/SpeechTakes.hpp"
#include "e2e/Subprocess.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace e2e_DictationEndToEndTests {

using namespace std::chrono_literals;

struct UploadedClip {
    int channels = 0;
    int rate = 0;
    double seconds = 0;
    double rms = 0;
};

// The canonical 44-byte header of a 16-bit PCM WAV, then the samples.
std::optional<UploadedClip> readUploadedWav(const std::string& bytes) {
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return std::nullopt;
    const auto u16 = [&](std::size_t at) {
        return static_cast<int>(static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8));
    };
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
        return v;
    };
    UploadedClip clip;
    clip.channels = u16(22);
    clip.rate = static_cast<int>(u32(24));
    const std::size_t samples = (bytes.size() - 44) / 2;
    double sum = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        std::int16_t s = 0;
        std::memcpy(&s, bytes.data() + 44 + 2 * i, 2);
        sum += (s / 32768.0) * (s / 32768.0);
    }
    clip.seconds = clip.rate > 0 ? static_cast<double>(samples) / clip.rate : 0;
    clip.rms = samples > 0 ? std::sqrt(sum / static_cast<double>(samples)) : 0;
    return clip;
}

// How many recording streams the sound server has open for the process `pid`.
int recordingStreamsOf(pid_t pid) {
    const auto listed = e2e::run({"pactl", "list", "source-outputs"}).output;
    const std::string property = "application.process.id = \"" + std::to_string(pid) + "\"";
    int streams = 0;
    for (std::size_t at = listed.find(property); at != std::string::npos; at = listed.find(property, at + 1)) ++streams;
    return streams;
}

// A local transcription endpoint that answers each upload with the next of its texts, and with
// "Too many takes." once they are used up.
class QueuedTranscripts {
public:
    explicit QueuedTranscripts(std::vector<std::string> answers) : answers_(std::move(answers)) {
        server_.routes().Post("/v1/audio/transcriptions", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            nlohmann::json body;
            body["text"] = next_ < answers_.size() ? answers_[next_++] : "Too many takes.";
            response.set_content(body.dump(), "application/json");
        });
        server_.start();
    }

    const test::LocalHTTPServer& server() const { return server_; }
    // How many uploads it has answered.
    std::size_t answered() {
        std::lock_guard lock(mutex_);
        return next_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> answers_;
    std::size_t next_ = 0;
    test::LocalHTTPServer server_;  // after what its handler uses, so that it stops first
};

// Whether `program` is on the PATH.
bool installed(const std::string& program) { return e2e::run({"sh", "-c", "command -v " + program}).exitCode == 0; }

#if defined(QUORLANE_EXECUTABLE) && defined(QUORLANE_INSERTION_TARGET)
// The tray application with the local-API engine pointed at a server of the test, and the
// insertion target's window active.
class LocalEndpointDictation {
public:
    // `settings` are added to (or replace) the speech settings every take here uses.
    // `environment` goes to the program as ShellHarness::start's `extra`.
    void start(const test::LocalHTTPServer& server, const std::filesystem::path& folder,
               const nlohmann::json& settings = nlohmann::json::object(),
               const std::vector<std::string>& environment = {}) {
        shell.markOnboarded();
        nlohmann::json configuration;
        configuration["speechToText"] = e2e::localEndpointSpeechSettings(server.url("/v1"));
        for (const auto& [key, value] : settings.items()) configuration["speechToText"][key] = value;
        shell.writeConfiguration(configuration);

        ASSERT_NO_FATAL_FAILURE(target_.open(folder / "typed.txt"));
        auto started = shell.start({}, environment);
        ASSERT_TRUE(started) << started.error();
        app.emplace(std::move(*started));
        ASSERT_TRUE(shell.waitForLog("stt runtime started", 20s)) << shell.log();
        ASSERT_TRUE(target_.activate());
    }

    std::string typed() const { return target_.typed(); }
    bool hasTyped(const std::string& text) const { return typed().find(text) != std::string::npos; }
    // A take over `speech` whose text leaves the target holding `expected`.
    void takeTyping(const std::filesystem::path& speech, const std::string& expected) {
        e2e::holdHotkeyOver(speech);
        EXPECT_TRUE(e2e::waitUntil([&] { return typed() == expected; }, 20s))
            << "expected '" << expected << "', typed '" << typed() << "'\n"
            << shell.log();
    }

    e2e::ShellHarness shell;
    std::optional<e2e::Subprocess> app;

private:
    e2e::InsertionTarget target_;
};
#endif

TEST(DictationEndToEnd, SpeechWhileTheHotkeyIsHeldIsTypedIntoTheFocusedWindow) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE) || !defined(QUORLANE_INSERTION_TARGET)
    GTEST_SKIP() << "the application or the insertion target is not built";
#else
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_TRUE(e2e::writeSpeech(speech, "Please write down this short sentence."));
    const auto spoken = readUploadedWav(e2e::fileText(speech));

    std::mutex mutex;
    std::optional<UploadedClip> uploaded;
    test::LocalHTTPServer server;
    server.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request& request, httplib::Response& response) {
        if (request.has_file("file")) {
            std::lock_guard lock(mutex);
            uploaded = readUploadedWav(request.get_file_value("file").content);
        }
        response.set_content(R"({"text":"Dictated through the local endpoint."})", "application/json");
    });
    server.start();
    LocalEndpointDictation desk;
    ASSERT_NO_FATAL_FAILURE(desk.start(server, folder.path()));

    const auto released = e2e::holdHotkeyOver(speech);
    const bool typed = e2e::waitUntil([&] { return desk.hasTyped("Dictated through the local endpoint."); }, 20s);
    const double milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - released).count();
    std::printf("hotkey release -> text inserted: %.0f ms\n", milliseconds);
    EXPECT_TRUE(typed) << "typed: '" << desk.typed() << "'\n" << desk.shell.log();
    std::lock_guard lock(mutex);
    ASSERT_TRUE(uploaded) << "nothing was uploaded\n" << desk.shell.log();
    EXPECT_EQ(uploaded->rate, 16000);
    EXPECT_EQ(uploaded->channels, 1);
    ASSERT_TRUE(spoken);
    EXPECT_GT(uploaded->seconds, spoken->seconds) << "the whole clip was recorded";
    EXPECT_LT(uploaded->seconds, spoken->seconds + 3);
    EXPECT_GT(uploaded->rms, 0.01) << "speech, not silence";
#endif
}

// Tap-to-toggle: a tap starts, the speech plays with no key held, the second tap stops; the words
// are typed, the microphone is let go, and the upload holds only the take (not the room until the
// safety stop).
TEST(DictationEndToEnd, ASecondTapEndsAToggledTakeAndTypesIt) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE) || !defined(QUORLANE_INSERTION_TARGET)
    GTEST_SKIP() << "the application or the insertion target is not built";
#else
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_TRUE(e2e::writeSpeech(speech, "Tap once, speak, tap again."));
    std::mutex mutex;
    std::optional<UploadedClip> uploaded;
    test::LocalHTTPServer server;
    server.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request& request, httplib::Response& response) {
        if (request.has_file("file")) {
            std::lock_guard lock(mutex);
            uploaded = readUploadedWav(request.get_file_value("file").content);
        }
        response.set_content(R"({"text":"Toggled on and off."})", "application/json");
    });
    server.start();
    LocalEndpointDictation desk;
    // Voice detection off: a pause in the speech could end the take itself, and then the second
    // tap would start a new one. Only the second tap ends this take.
    ASSERT_NO_FATAL_FAILURE(
        desk.start(server, folder.path(), {{"activationMode", "tapToToggle"}, {"vad", {{"enabled", false}}}}));
    const pid_t app = desk.app->pid();

    const auto tap = [] {
        ASSERT_EQ(e2e::run({"xdotool", "keydown", "ctrl+alt"}).exitCode, 0);
        std::this_thread::sleep_for(100ms);
        ASSERT_EQ(e2e::run({"xdotool", "keyup", "ctrl+alt"}).exitCode, 0);
    };
    tap();
    ASSERT_TRUE(e2e::waitUntil([&] { return recordingStreamsOf(app) > 0; }, 5s)) << "the first tap records\n" << desk.shell.log();
    ASSERT_EQ(e2e::run({"paplay", "-d", "vsink", speech.string()}, 30s).exitCode, 0);
    std::this_thread::sleep_for(300ms);
    tap();

    EXPECT_TRUE(e2e::waitUntil([&] { return desk.hasTyped("Toggled on and off."); }, 20s))
        << "typed: '" << desk.typed() << "'\n" << desk.shell.log();
    EXPECT_TRUE(e2e::waitUntil([&] { return recordingStreamsOf(app) == 0; }, 5s))
        << "the microphone is still recording after the second tap\n"
        << e2e::run({"pactl", "list", "source-outputs"}).output << desk.shell.log();
    std::lock_guard lock(mutex);
    ASSERT_TRUE(uploaded) << "nothing was uploaded\n" << desk.shell.log();
    EXPECT_LT(uploaded->seconds, 15) << "only the take, not the room until a time limit";
    EXPECT_GT(uploaded->rms, 0.01) << "speech, not silence";
#endif
}

// Takes typed one after another, with a person's shortcut between two of them: a take that
// continues the previous one gets a space, and a take after Ctrl+A in a line edit or Shift+Return
// in xterm does not (the program's own paste keystroke, Ctrl+V there and Shift+Insert here,
// reaches the event tap like the person's keys; neither may pass for the other).
TEST(DictationEndToEnd, AShortcutPressedRightAfterATakeIsRespected) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE) || !defined(QUORLANE_INSERTION_TARGET)
    GTEST_SKIP() << "the application or the insertion target is not built";
#else
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_TRUE(e2e::writeSpeech(speech, "Some words."));
    QueuedTranscripts endpoint({"Hello world.", "Second take.", "The quick brown fox.", "Line one.", "Second part.",
                                "Line two."});
    LocalEndpointDictation desk;
    ASSERT_NO_FATAL_FAILURE(desk.start(endpoint.server(), folder.path()));

    desk.takeTyping(speech, "Hello world.");
    // Nothing came between: the second take continues the first.
    desk.takeTyping(speech, "Hello world. Second take.");
    // Ctrl+A at once: the next take replaces the selection, with no space in front.
    ASSERT_EQ(e2e::run({"xdotool", "key", "ctrl+a"}).exitCode, 0);
    desk.takeTyping(speech, "The quick brown fox.");

    if (!installed("xterm")) GTEST_SKIP() << "xterm is not installed";
    // A raw terminal, so cat writes each paste at once and Shift+Return arrives as a carriage return.
    const auto file = folder.path() / "cat.txt";
    auto xterm = e2e::Subprocess::start(
        {"xterm", "-title", "Dictation xterm", "-e", "sh", "-c", "stty raw -echo; exec cat > '" + file.string() + "'"});
    ASSERT_TRUE(xterm) << xterm.error();
    std::optional<e2e::WindowBox> window;
    ASSERT_TRUE(e2e::waitUntil([&] { return (window = e2e::findWindow({"--name", "^Dictation xterm$"})).has_value(); }, 10s));
    ASSERT_EQ(e2e::run({"xdotool", "windowactivate", "--sync", window->id}).exitCode, 0);
    ASSERT_TRUE(e2e::waitUntil([&] { return std::filesystem::exists(file); }, 10s));
    const auto xtermTyping = [&](const std::string& expected) {
        e2e::holdHotkeyOver(speech);
        EXPECT_TRUE(e2e::waitUntil([&] { return e2e::fileText(file) == expected; }, 20s))
            << "expected '" << expected << "', typed '" << e2e::fileText(file) << "'\n"
            << desk.shell.log();
    };
    xtermTyping("Line one.");
    xtermTyping("Line one. Second part.");
    ASSERT_EQ(e2e::run({"xdotool", "key", "shift+Return"}).exitCode, 0);
    xtermTyping("Line one. Second part.\rLine two.");
#endif
}

// The texts of process `pid`'s text objects, read over the accessibility bus, sorted; empty ones
// are left out.
std::vector<std::string> accessibleTextsOf(pid_t pid) {
    std::vector<std::string> texts;
    e2e::walkAccessibles(pid, [&](AtspiAccessible* node) {
        if (atspi_accessible_get_role(node, nullptr) != ATSPI_ROLE_TEXT) return e2e::Walk::into;
        if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
            if (gchar* content = atspi_text_get_text(text, 0, -1, nullptr)) {
                if (*content != '\0') texts.emplace_back(content);
                g_free(content);
            }
            g_object_unref(text);
        }
        return e2e::Walk::past;
    });
    std::ranges::sort(texts);
    return texts;
}

// mousepad run a second time opens its new document as a tab of the same window, focused: a take
// there starts a document of its own and gets no space in front, while a take after it in that
// same document continues it. What each document holds is read back over the accessibility bus.
TEST(DictationEndToEnd, ATakeIntoANewTabOfTheSameWindowStartsItsDocumentWithoutASpace) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE) || !defined(QUORLANE_INSERTION_TARGET)
    GTEST_SKIP() << "the application or the insertion target is not built";
#else
    if (!installed("mousepad")) GTEST_SKIP() << "mousepad is not installed";
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_TRUE(e2e::writeSpeech(speech, "Some words."));
    QueuedTranscripts endpoint({"Gamma.", "Delta.", "Epsilon."});
    LocalEndpointDictation desk;
    ASSERT_NO_FATAL_FAILURE(desk.start(endpoint.server(), folder.path()));

    // Its own settings and session folders, so no earlier session or preference of the machine
    // takes part.
    const auto mousepad = [&] {
        return std::vector<std::string>{"env", "XDG_CONFIG_HOME=" + (folder.path() / "config").string(),
                                        "XDG_DATA_HOME=" + (folder.path() / "data").string(), "mousepad"};
    };
    auto editor = e2e::Subprocess::start(mousepad());
    ASSERT_TRUE(editor) << editor.error();
    std::optional<e2e::WindowBox> window;
    ASSERT_TRUE(e2e::waitUntil([&] { return (window = e2e::findWindow({"--name", "^Untitled 1 - Mousepad$"})).has_value(); }, 20s));
    ASSERT_EQ(e2e::run({"xdotool", "windowactivate", "--sync", window->id}).exitCode, 0);
    // The pid of the editor itself: env replaced its own image with it.
    const pid_t editorPid = editor->pid();

    // Each reading walks the whole editor over the bus and keeps it busy meanwhile, so the texts
    // are read only once the take was answered, and then seldom: the take's own question to the
    // bus (which text object has the focus) must not wait behind the test's.
    const auto takeLeaving = [&](const std::vector<std::string>& expected) {
        const std::size_t before = endpoint.answered();
        e2e::holdHotkeyOver(speech);
        ASSERT_TRUE(e2e::waitUntil([&] { return endpoint.answered() > before; }, 20s)) << desk.shell.log();
        EXPECT_TRUE(e2e::waitUntil([&] { return accessibleTextsOf(editorPid) == expected; }, 20s, 500ms))
            << "expected " << ::testing::PrintToString(expected) << ", read "
            << ::testing::PrintToString(accessibleTextsOf(editorPid)) << "\n"
            << desk.shell.log();
    };
    takeLeaving({"Gamma."});

    ASSERT_EQ(e2e::run(mousepad(), 20s).exitCode, 0);
    ASSERT_TRUE(e2e::waitUntil([&] { return e2e::findWindow({"--name", "^Untitled 2 - Mousepad$"}).has_value(); }, 20s));
    EXPECT_EQ(e2e::findWindow({"--name", "^Untitled 2 - Mousepad$"})->id, window->id) << "a tab, not a new window";
    EXPECT_EQ(e2e::run({"xdotool", "getactivewindow"}).output, window->id + "\n");
    takeLeaving({"Delta.", "Gamma."});
    takeLeaving({"Delta. Epsilon.", "Gamma."});
    EXPECT_EQ(desk.shell.log().find("could not be kept on the AT-SPI thread"), std::string::npos) << desk.shell.log();
    EXPECT_TRUE(e2e::keepScreenshot("dictation-new-tab.png"));
#endif
}

// A take into one window, then a second application activated without a key or a click, and a
// take whose application quits after the release: its text is kept for Paste Previous Dictation
// and said, never pasted into the first window, where the focus returns and which the person
// never spoke into; the take after it continues the first window's text.
TEST(DictationEndToEnd, ATakeWhoseApplicationQuitAfterTheReleaseIsKeptNotPastedWhereTheFocusReturns) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE) || !defined(QUORLANE_INSERTION_TARGET)
    GTEST_SKIP() << "the application or the insertion target is not built";
#else
    if (!installed("xterm")) GTEST_SKIP() << "xterm is not installed";
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_TRUE(e2e::writeSpeech(speech, "Some words."));
    // The second answer waits until the second application has quit, so the text arrives after.
    std::atomic<bool> quit{false};
    std::atomic<int> asked{0};
    test::LocalHTTPServer server;
    server.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request&, httplib::Response& response) {
        const int take = ++asked;
        if (take == 2) e2e::waitUntil([&] { return quit.load(); }, 20s);
        const char* texts[] = {"A feather.", "Dusty roads.", "Third words."};
        nlohmann::json body;
        body["text"] = texts[std::min(take, 3) - 1];
        response.set_content(body.dump(), "application/json");
    });
    server.start();
    LocalEndpointDictation desk;
    ASSERT_NO_FATAL_FAILURE(desk.start(server, folder.path()));

    desk.takeTyping(speech, "A feather.");
    // Another application: the application a take starts in is not the one it ends in.
    auto second = e2e::Subprocess::start({"xterm", "-T", "Another application", "-e", "sleep", "120"});
    ASSERT_TRUE(second) << second.error();
    std::optional<e2e::WindowBox> window;
    ASSERT_TRUE(e2e::waitUntil([&] { return (window = e2e::findWindow({"--name", "^Another application$"})).has_value(); }, 10s));
    ASSERT_EQ(e2e::run({"xdotool", "windowactivate", "--sync", window->id}).exitCode, 0);
    e2e::holdHotkeyOver(speech);
    second->stop();
    quit = true;
    EXPECT_TRUE(desk.shell.waitForLog("the application a take was spoken in quit before its text came", 20s))
        << desk.shell.log();
    EXPECT_TRUE(desk.shell.waitForLog("it is kept for Paste Previous Dictation", 20s)) << desk.shell.log();
    desk.takeTyping(speech, "A feather. Third words.");
#endif
}

// Settings → Dictation with another application active before: a take into the practice editor,
// and one into the vocabulary preview field, goes into that field of ours and leaves the other
// application alone. The program runs as on a person's desktop: it finds the accessibility bus
// through the session bus (AT_SPI_BUS_ADDRESS unset), so Qt registers its windows there.
TEST(DictationEndToEnd, ATakeIntoAFieldOfOurOwnSettingsStaysThere) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE) || !defined(QUORLANE_INSERTION_TARGET)
    GTEST_SKIP() << "the application or the insertion target is not built";
#else
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_TRUE(e2e::writeSpeech(speech, "Some words."));
    QueuedTranscripts endpoint({"Practice makes perfect.", "Vocabulary words."});
    LocalEndpointDictation desk;
    ASSERT_NO_FATAL_FAILURE(desk.start(endpoint.server(), folder.path(), {}, {"-u AT_SPI_BUS_ADDRESS"}));
    const pid_t app = desk.app->pid();
    const std::string other = e2e::activeWindow();  // the insertion target, active first

    ASSERT_TRUE(desk.shell.control({"url quorlane://mm/open"})) << desk.shell.log();
    const std::string settings = e2e::waitForWindowNamed("Quorlane Settings", 10s);
    ASSERT_FALSE(settings.empty()) << desk.shell.log();
    ASSERT_EQ(e2e::run({"xdotool", "windowactivate", "--sync", settings}).exitCode, 0);
    std::vector<e2e::ShownAccessible> rows;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            rows = e2e::showingAccessibles(app, ATSPI_ROLE_LIST_ITEM, [](std::string_view name) { return name == "Dictation"; });
            return !rows.empty();
        },
        10s, 200ms))
        << "the settings never showed on the accessibility bus";
    e2e::clickAt(rows.front().centreX(), rows.front().centreY());
    const auto focusedName = [&] { return e2e::focusedAccessible(app).value_or(e2e::ShownAccessible{}).name; };
    const auto focusedOn = [&](std::string_view name) {
        return e2e::waitUntil([&] { return focusedName() == name; }, 10s, 200ms);
    };
    // The practice button lies below the fold: Tab brings it into view, Space presses it.
    for (int press = 0; press < 60 && focusedName() != "Start practice"; ++press) e2e::run({"xdotool", "key", "Tab"});
    ASSERT_EQ(focusedName(), "Start practice");
    e2e::run({"xdotool", "key", "space"});
    ASSERT_TRUE(focusedOn("Dictation practice text")) << "focused: " << focusedName();

    // The text of the field of ours named `field`, read over the bus (each reading walks the
    // window, so it is read seldom).
    const auto textOf = [&](std::string_view field) {
        std::optional<std::string> found;
        e2e::walkAccessibles(app, [&](AtspiAccessible* node) {
            gchar* name = atspi_accessible_get_name(node, nullptr);
            const bool named = name != nullptr && field == name;
            g_free(name);
            if (!named) return e2e::Walk::into;
            if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
                if (gchar* content = atspi_text_get_text(text, 0, -1, nullptr)) {
                    found = content;
                    g_free(content);
                }
                g_object_unref(text);
            }
            return e2e::Walk::stop;
        });
        return found.value_or("");
    };
    const auto takeInto = [&](std::string_view field, const std::string& expected) {
        const std::size_t before = endpoint.answered();
        e2e::holdHotkeyOver(speech);
        ASSERT_TRUE(e2e::waitUntil([&] { return endpoint.answered() > before; }, 20s)) << desk.shell.log();
        // The vocabulary preview holds an example sentence already.
        EXPECT_TRUE(e2e::waitUntil([&] { return e2e::occurrences(textOf(field), expected) == 1; }, 20s, 500ms))
            << "read '" << textOf(field) << "'\n"
            << desk.shell.log();
        EXPECT_EQ(e2e::activeWindow(), settings) << "the take activated another window";
        EXPECT_EQ(desk.typed(), "") << "the take went into the application active before";
    };
    takeInto("Dictation practice text", "Practice makes perfect.");
    EXPECT_TRUE(e2e::keepScreenshot("dictation-into-practice.png"));

    for (int press = 0; press < 60 && focusedName() != "Vocabulary preview input"; ++press)
        e2e::run({"xdotool", "key", "Tab"});
    ASSERT_TRUE(focusedOn("Vocabulary preview input"));
    takeInto("Vocabulary preview input", "Vocabulary words.");
    EXPECT_TRUE(e2e::keepScreenshot("dictation-into-vocabulary-preview.png"));
    EXPECT_NE(other, settings);
#endif
}

// A clipboard owner that never answers (a hung application) while a take is typed: the tray
// keeps answering its control socket, the words still arrive, and nothing waits for the owner.
TEST(DictationEndToEnd, AClipboardOwnerThatNeverAnswersLeavesTheTrayAnswering) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE) || !defined(QUORLANE_INSERTION_TARGET)
    GTEST_SKIP() << "the application or the insertion target is not built";
#else
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_TRUE(e2e::writeSpeech(speech, "The clipboard is stuck."));
    test::LocalHTTPServer server;
    server.routes().Post("/v1/audio/transcriptions", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"text":"Typed past a frozen clipboard."})", "application/json");
    });
    server.start();
    // Takes the clipboard with two formats, then never answers a request again.
    auto frozen = e2e::Subprocess::start({QUORLANE_INSERTION_TARGET, "frozen"}, {.captureOutput = true, .quiet = true});
    ASSERT_TRUE(frozen);
    ASSERT_TRUE(e2e::waitUntil([&] {
        (void)frozen->waitFor(5ms);  // collects its output
        return frozen->output().find("frozen") != std::string::npos;
    }, 20s)) << "the owner never took the clipboard";
    LocalEndpointDictation desk;
    ASSERT_NO_FATAL_FAILURE(desk.start(server, folder.path()));
    ASSERT_TRUE(desk.shell.menu()) << "the control socket answers before the take\n" << desk.shell.log();

    e2e::holdHotkeyOver(speech);
    // Round trips over the control socket (each one rendered by the interface's thread) from the
    // release until a second after the words arrived, which covers the reading of the old
    // clipboard and its restore.
    std::optional<std::chrono::steady_clock::time_point> typedAt;
    auto slowest = 0ms;
    int answered = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && (!typedAt || std::chrono::steady_clock::now() < *typedAt + 1s)) {
        const auto sent = std::chrono::steady_clock::now();
        const auto reply = desk.shell.control({"menu-snapshot"});
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
        ASSERT_TRUE(reply && !reply->empty()) << "the control socket did not answer\n" << desk.shell.log();
        ++answered;
        slowest = std::max(slowest, took);
        if (!typedAt && desk.hasTyped("Typed past a frozen clipboard.")) typedAt = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(20ms);
    }
    std::printf("control round trips: %d, slowest %lld ms\n", answered, static_cast<long long>(slowest.count()));
    ASSERT_TRUE(typedAt) << "typed: '" << desk.typed() << "'\n" << desk.shell.log();
    // The reading gave up on the owner by its own bound, and every round trip was answered (each
    // within the socket's 5 s, as long as Qt's own read waits for one format). That the reading
    // is never the interface thread's is shown on the threads themselves in TextInsertionTests.
    EXPECT_NE(desk.shell.log().find("owner did not answer"), std::string::npos) << desk.shell.log();
    EXPECT_EQ(desk.app->stop(5s), 0);
#endif
}

// A take is typed when the clipboard's owner does not answer (a hung application holds it).
// Letters the keyboard layout lacks go in on spare key codes lent to them, and a target reads
// each key by the keymap it has when it gets round to it: into a GTK editor stopped for two takes
// and woken after both were typed, every letter arrives exactly, and nothing says the text could
// not be typed. The keys a take types are its own: the next take continuing it gets the join's
// space. xterm pastes PRIMARY alone: there the owner that does not answer is no reason to type or
// keep a take; each is pasted through PRIMARY and arrives, the later two once xterm wakes.
TEST(DictationEndToEnd, ATypedTakeArrivesExactlyInAnApplicationThatWasStoppedMeanwhile) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE) || !defined(QUORLANE_INSERTION_TARGET)
    GTEST_SKIP() << "the application or the insertion target is not built";
#else
    for (const char* program : {"mousepad", "xterm"})
        if (!installed(program)) GTEST_SKIP() << program << " is not installed";
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_TRUE(e2e::writeSpeech(speech, "Some words."));
    const std::vector<std::string> takes{"Café naïve", "über façade", ", déjà vu."};
    std::vector<std::string> answers;
    for (int target = 0; target < 2; ++target) answers.insert(answers.end(), takes.begin(), takes.end());
    QueuedTranscripts endpoint(answers);
    auto frozen = e2e::Subprocess::start({QUORLANE_INSERTION_TARGET, "frozen"}, {.captureOutput = true, .quiet = true});
    ASSERT_TRUE(frozen) << frozen.error();
    ASSERT_TRUE(e2e::waitUntil([&] { return frozen->waitFor(20ms), frozen->output().find("frozen") != std::string::npos; }, 10s));
    LocalEndpointDictation desk;
    ASSERT_NO_FATAL_FAILURE(desk.start(endpoint.server(), folder.path()));

    struct Row {
        std::string name;
        std::vector<std::string> command;
        std::string title;  // xdotool's pattern for its window
    };
    const auto terminalOut = folder.path() / "terminal.txt";
    const std::vector<Row> rows{
        {"mousepad",
         {"env", "XDG_CONFIG_HOME=" + (folder.path() / "config").string(), "XDG_DATA_HOME=" + (folder.path() / "data").string(),
          "mousepad"},
         "^Untitled 1 - Mousepad$"},
        // Each byte reaches the file as the terminal sends it.
        {"xterm",
         {"env", "LC_ALL=C.UTF-8", "xterm", "-u8", "-T", "typed-terminal", "-e", "sh", "-c",
          "stty -icanon -echo; exec cat > '" + terminalOut.string() + "'"},
         "^typed-terminal$"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto target = e2e::Subprocess::start(row.command);
        ASSERT_TRUE(target) << target.error();
        std::optional<e2e::WindowBox> window;
        ASSERT_TRUE(e2e::waitUntil([&] { return (window = e2e::findWindow({"--name", row.title})).has_value(); }, 20s));
        ASSERT_EQ(e2e::run({"xdotool", "windowactivate", "--sync", window->id}).exitCode, 0);
        // env replaced its own image with the program: the pid is the program's.
        const pid_t pid = target->pid();
        const auto text = [&] {
            if (row.name == "xterm") return e2e::fileText(terminalOut);
            const auto texts = accessibleTextsOf(pid);
            return texts.empty() ? std::string() : texts.front();
        };
        const bool terminal = row.name == "xterm";
        const auto settledTakes = [&] {
            return e2e::occurrences(desk.shell.log(), terminal ? "the dictation goes to PRIMARY alone"
                                                               : "the dictation was typed");
        };
        std::string expected;
        for (std::size_t take = 0; take < takes.size(); ++take) {
            if (take == 1) {
                ASSERT_EQ(::kill(pid, SIGSTOP), 0);
            }
            const auto before = settledTakes();
            e2e::holdHotkeyOver(speech);
            ASSERT_TRUE(e2e::waitUntil([&] { return settledTakes() > before; }, 20s)) << desk.shell.log();
            expected += (take == 1 ? " " : "") + takes[take];
            if (take == 0) {
                EXPECT_TRUE(e2e::waitUntil([&] { return text() == expected; }, 20s, 200ms)) << "read '" << text() << "'";
            }
        }
        ASSERT_EQ(::kill(pid, SIGCONT), 0);
        EXPECT_TRUE(e2e::waitUntil([&] { return text() == expected; }, 20s, 200ms))
            << "expected '" << expected << "', read '" << text() << "'\n"
            << desk.shell.log();
        target->stop();
    }
    const auto log = desk.shell.log();
    EXPECT_EQ(log.find("could not be typed"), std::string::npos) << log;
    EXPECT_EQ(log.find("text injection failed"), std::string::npos) << log;
#endif
}

TEST(DictationEndToEnd, TheSystemRecogniserTypesWhatItHeard) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE) || !defined(QUORLANE_INSERTION_TARGET)
    GTEST_SKIP() << "the application or the insertion target is not built";
#else
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_TRUE(e2e::writeSpeech(speech, "open the window please", 140));

    e2e::ShellHarness shell;
    shell.markOnboarded();
    nlohmann::json configuration;
    configuration["speechToText"] = {
        {"enabled", true},
        {"backend", "appleSpeechAnalyzer"},
        {"hyperMode", false},
        {"inputDeviceUID", "vmic"},
        {"language", "en-US"},
    };
    shell.writeConfiguration(configuration);

    e2e::InsertionTarget target;
    ASSERT_NO_FATAL_FAILURE(target.open(folder.path() / "typed.txt"));
    auto app = shell.start();
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(shell.waitForLog("stt runtime started", 20s)) << shell.log();
    ASSERT_TRUE(target.activate());
    e2e::holdHotkeyOver(speech);

    // The recogniser is far from exact on synthetic speech ("open the window please" has come
    // back as "are you that we read"): what counts here is that the take reached it and its
    // words were typed.
    const auto typedWords = [&] {
        std::istringstream words(target.typed());
        int count = 0;
        for (std::string word; words >> word;) ++count;
        return count;
    };
    EXPECT_TRUE(e2e::waitUntil([&] { return typedWords() >= 2; }, 60s)) << "typed: '" << target.typed() << "'\n" << shell.log();
    std::printf("the system recogniser typed: '%s'\n", target.typed().c_str());
#endif
}

#if defined(QUORLANE_EXECUTABLE) && defined(QUORLANE_INSERTION_TARGET)
// The dictation indicator as xdotool finds it: the application's viewable window of the
// indicator's width; none when it shows none.
std::optional<e2e::WindowBox> shownIndicator(pid_t app) {
    const auto found = e2e::run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(app)}, 5s);
    std::istringstream ids(found.output);
    for (std::string id; std::getline(ids, id);) {
        const auto box = e2e::windowGeometry(id);
        if (box && box->width == 420) return box;
    }
    return std::nullopt;
}
#endif

// Another program destroys the indicator outright while a take shows it (xdotool windowclose, no
// close request reaches the toolkit): the indicator comes back on a new window for the rest of
// that take and for the next one, and both takes are typed.
TEST(DictationEndToEnd, TheIndicatorShowsAgainAfterAnotherProgramDestroysIt) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE) || !defined(QUORLANE_INSERTION_TARGET)
    GTEST_SKIP() << "the application or the insertion target is not built";
#else
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_EQ(e2e::run({"espeak-ng", "-w", speech.string(), "Show me the indicator."}, 20s).exitCode, 0);
    test::LocalHTTPServer server;
    server.routes().Post("/v1/audio/transcriptions", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"text":"Shown again."})", "application/json");
    });
    server.start();
    LocalEndpointDictation desk;
    ASSERT_NO_FATAL_FAILURE(desk.start(server, folder.path()));
    const pid_t app = desk.app->pid();

    ASSERT_EQ(e2e::run({"xdotool", "keydown", "ctrl+alt"}).exitCode, 0);
    std::optional<e2e::WindowBox> first;
    if (!e2e::waitUntil([&] { return (first = shownIndicator(app)).has_value(); }, 10s)) {
        e2e::run({"xdotool", "keyup", "ctrl+alt"});
        FAIL() << "no indicator while the hotkey is held\n" << desk.shell.log();
    }
    EXPECT_EQ(e2e::run({"xdotool", "windowclose", first->id}).exitCode, 0);
    EXPECT_TRUE(desk.shell.waitForLog("the dictation indicator was destroyed by another program; made anew and shown again",
                                      10s))
        << desk.shell.log();
    std::optional<e2e::WindowBox> again;
    EXPECT_TRUE(e2e::waitUntil([&] { return (again = shownIndicator(app)) && again->id != first->id; }, 10s))
        << "the take's indicator did not come back\n" << desk.shell.log();
    const auto played = e2e::run({"paplay", "-d", "vsink", speech.string()}, 30s);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(e2e::run({"xdotool", "keyup", "ctrl+alt"}).exitCode, 0);
    ASSERT_EQ(played.exitCode, 0);
    EXPECT_TRUE(e2e::waitUntil([&] { return e2e::occurrences(desk.typed(), "Shown again.") == 1; }, 20s))
        << "typed: '" << desk.typed() << "'\n" << desk.shell.log();
    ASSERT_TRUE(e2e::waitUntil([&] { return !shownIndicator(app); }, 15s)) << "the indicator hides after the take";

    // The next take shows its indicator as any take does.
    ASSERT_EQ(e2e::run({"xdotool", "keydown", "ctrl+alt"}).exitCode, 0);
    std::optional<e2e::WindowBox> next;
    EXPECT_TRUE(e2e::waitUntil([&] { return (next = shownIndicator(app)).has_value(); }, 10s))
        << "no indicator for the next take\n" << desk.shell.log();
    const auto playedAgain = e2e::run({"paplay", "-d", "vsink", speech.string()}, 30s);
    EXPECT_TRUE(e2e::keepScreenshot("dictation-indicator-after-destroy.png"));
    ASSERT_EQ(e2e::run({"xdotool", "keyup", "ctrl+alt"}).exitCode, 0);
    ASSERT_EQ(playedAgain.exitCode, 0);
    EXPECT_TRUE(e2e::waitUntil([&] { return e2e::occurrences(desk.typed(), "Shown again.") == 2; }, 20s))
        << "typed: '" << desk.typed() << "'\n" << desk.shell.log();
    EXPECT_EQ(desk.app->stop(10s), 0) << desk.shell.log();
#endif
}

}  // namespace e2e_DictationEndToEndTests
}  // namespace quorlane
