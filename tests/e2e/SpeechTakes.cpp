/*
 * Drives the desktop side of speech tests: synthesizes a spoken phrase, plays it while a hotkey is
 * held, and reads back what reached a separate target window. InsertionTarget must be opened
 * first, since activation uses the window id found there and reading uses the output path stored
 * there. The remaining helpers generate a model file with its download record, give the path where
 * an installed model belongs, and read or search text files.
 */
#include "e2e/SpeechTakes.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "e2e/Desktop.hpp"
#include "models/HubFileRecord.hpp"
#include "models/Sha256.hpp"

namespace quorlane::e2e {

using namespace std::chrono_literals;

void InsertionTarget::open(const std::filesystem::path& out) {
#if defined(QUORLANE_INSERTION_TARGET)
    out_ = out;
    auto started =
        Subprocess::start({"env", "-u", "AT_SPI_BUS_ADDRESS", QUORLANE_INSERTION_TARGET, "target", "--out", out.string()});
    ASSERT_TRUE(started) << started.error();
    process_.emplace(std::move(*started));
    std::optional<WindowBox> window;
    // Each poll stores its result in window, so the dereference below is reached with a value. On
    // timeout the assertion returns from open() alone, and the calling test carries on unless it
    // checks for a fatal failure.
    ASSERT_TRUE(waitUntil([&] { return (window = findWindow({"--name", "Insertion target"})).has_value(); }, 10s));
    window_ = window->id;
#else
    FAIL() << "the insertion target is not built (" << out << ")";
#endif
}

// With --sync, xdotool waits for the window to become active before exiting, so keys sent
// afterwards don't race the focus change.
bool InsertionTarget::activate() const { return run({"xdotool", "windowactivate", "--sync", window_}).exitCode == 0; }

std::string InsertionTarget::typed() const { return e2e::fileText(out_); }

std::chrono::steady_clock::time_point holdHotkeyOver(const std::filesystem::path& speech) {
    EXPECT_EQ(run({"xdotool", "keydown", "ctrl+alt"}).exitCode, 0);
    std::this_thread::sleep_for(400ms);  // past the start delay and the minimum key time
    const auto played = run({"paplay", "-d", "vsink", speech.string()}, 30s);
    std::this_thread::sleep_for(300ms);
    // Taken before xdotool runs, so a delay measured from this time includes the key release
    // itself.
    const auto released = std::chrono::steady_clock::now();
    EXPECT_EQ(run({"xdotool", "keyup", "ctrl+alt"}).exitCode, 0);
    // Checked after keyup, and non-fatally, so a failed playback doesn't leave the keys held down.
    EXPECT_EQ(played.exitCode, 0);
    return released;
}

bool writeSpeech(const std::filesystem::path& file, const std::string& text, std::optional<int> wordsPerMinute) {
    std::vector<std::string> command{"espeak-ng"};
    // Without a rate, espeak-ng uses its own default speed.
    if (wordsPerMinute) command.insert(command.end(), {"-s", std::to_string(*wordsPerMinute)});
    command.insert(command.end(), {"-w", file.string(), text});
    return run(command, 20s).exitCode == 0;
}

bool makeNemotronModel(const std::filesystem::path& file) {
    // Goes through a shell, which the leading variable assignment needs; the single quotes keep
    // paths with spaces whole.
    const std::string make = std::string("OPENBLAS_NUM_THREADS=1 ") + QUORLANE_SYSTEM_PYTHON + " '" +
                             QUORLANE_CONFORMER_SCRIPTS + "/make_model.py' '" + file.string() +
                             "' nemotron --seed 5 --max-symbols 2";
    if (std::system(make.c_str()) != 0) return false;
    // As a download leaves it: the Hub's size and digest recorded beside it, proved as it is now.
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Sha256 digest;
    digest.update(bytes);
    return HubFileRecord::write(file, HubFileRecord::stamped(file, {static_cast<std::int64_t>(std::filesystem::file_size(file)),
                                                                    digest.finishHex()}));
}

// Creates the folders but not the model, which the caller has to put at the returned path.
std::filesystem::path installedNemotronModel(const ShellHarness& shell) {
    const auto folder =
        shell.dataFolder() / "quorlane" / "models" / "models" / "nvidia" / "nemotron-speech-streaming-en-0.6b";
    std::filesystem::create_directories(folder);
    return folder / "nemotron-speech-streaming-en-0.6b.q8_0.gguf";
}

// A file that can't be opened gives an empty string, the same as an empty file, so polling before
// the first write is harmless.
std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Advances one character per match, so overlaps count: "aa" in "aaa" is found at 0 and 1, giving
// 2. An empty piece matches at every position including the end, so "abc" gives 4.
std::size_t occurrences(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

}  // namespace quorlane::e2e
