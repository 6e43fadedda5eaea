#pragma once

#include <chrono>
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
// `kept`: the takes kept for Paste Previous Dictation and never delivered; they are named too.
void finishAtQuit(DictationAtQuit underWay, const std::vector<std::string>& kept = {});

// The witness of every injector's paste keystroke: the focused window and the key presses the
// keystroke made. Made on first use; any thread.
std::shared_ptr<InsertionWitnessing> witness();

}  // namespace TextInsertion

}  // namespace quorlane
