#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/core/DictationAtQuit.hpp"
#include "dictation/InjectStrategy.hpp"

namespace quorlane {

class ClipboardInsertionCoordinator;
class InsertionWitnessing;
class TextInserting;

// Text insertion on this desktop: the Qt clipboard, the XTest paste keystroke and the AT-SPI
// replacement behind the core's injector.
namespace TextInsertion {

// The process's one coordinator, so insertions from any source see each other's pending restore.
// Made on first use; main thread only.
std::shared_ptr<ClipboardInsertionCoordinator> sharedCoordinator();

// An injector for the strategy over the shared coordinator. Main thread only; the injector's
// insert() is then called off the main thread.
std::shared_ptr<TextInserting> makeInserter(InjectStrategy strategy);

// At quit, once the event loop has ended: waits up to half of `quitBound` for a paste still owed
// or a take still being typed, then hands the clipboard to the desktop's clipboard manager. What is known to be lost (a take
// not pasted, what the person had copied, and the dictation under way when `underWay` says it
// was lost) is said in a window of the program's own (named `quitNoticeName`, see QuitNotice) and
// in a desktop notification. Nothing when no take was inserted and none was lost.
inline constexpr std::chrono::milliseconds quitBound{1500};
inline constexpr const char* quitNoticeName = "quorlane-quit-clipboard-notice";
// The takes kept for Paste Previous Dictation and never delivered, named too: by where each lies.
struct KeptAtQuit {
    std::vector<std::string> lost;         // in memory only: gone with the program
    std::vector<std::string> untilLogout;  // only in the runtime folder: back at the next launch before a logout
    std::vector<std::string> lasting;      // back at the next launch
    std::size_t size() const { return lost.size() + untilLogout.size() + lasting.size(); }
};
void finishAtQuit(DictationAtQuit underWay, const KeptAtQuit& kept = {});

// The witness of every injector's paste keystroke: the focused window and the key presses the
// keystroke made. Made on first use; any thread.
std::shared_ptr<InsertionWitnessing> witness();

}  // namespace TextInsertion

}  // namespace quorlane
