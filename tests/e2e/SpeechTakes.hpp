#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"

// What the dictation tests share: the window a take types into, the hotkey held over speech, and
// a small random Nemotron model in the published layout.
namespace quorlane::e2e {

// The window words are typed into: a Qt line edit that writes its text to a file.
class InsertionTarget {
public:
    // Starts it, writing to `out`, and waits until its window shows; a fatal failure when it does not.
    void open(const std::filesystem::path& out);
    // Makes its window the active one; false when xdotool could not.
    bool activate() const;
    // What has been typed into it so far.
    std::string typed() const;
    // Its process (to stop it, say); 0 before open().
    pid_t pid() const { return process_ ? process_->pid() : 0; }

private:
    std::optional<Subprocess> process_;
    std::string window_;
    std::filesystem::path out_;
};

// Holds the hotkey (Ctrl+Alt) while `speech` plays into the virtual microphone; the moment it was
// let go.
std::chrono::steady_clock::time_point holdHotkeyOver(const std::filesystem::path& speech);

// Writes espeak-ng's reading of `text` to the WAV `file`, at its own pace or at `wordsPerMinute`;
// false when espeak-ng failed.
bool writeSpeech(const std::filesystem::path& file, const std::string& text,
                 std::optional<int> wordsPerMinute = std::nullopt);

// Writes a small random Nemotron model to `file` with its Hub record, as a download leaves it;
// false when the script failed.
bool makeNemotronModel(const std::filesystem::path& file);
// Where the application finds its downloaded Nemotron model in `shell`'s home (the folder is made).
std::filesystem::path installedNemotronModel(const ShellHarness& shell);

// The whole of a file, empty when it cannot be read.
std::string fileText(const std::filesystem::path& file);
// How many times `piece` occurs in `text`.
std::size_t occurrences(const std::string& text, const std::string& piece);

}  // namespace quorlane::e2e
