#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "base/Clock.hpp"
#include "input/HotKey.hpp"
#include "input/HotKeyProcessor.hpp"

namespace quorlane {

class EventTapping;
class SerialQueue;
struct InputEvent;

// Watches the keyboard for the two window-search hotkeys: a press of the text-search hotkey opens
// the query prompt, the voice-search hotkey's transitions drive the recording of a spoken query.
// Events are handed from the event-tap thread to a serial queue, where one hotkey state machine
// per hotkey runs; the callbacks are called there.
class WindowSearchHotKeyRuntime : public std::enable_shared_from_this<WindowSearchHotKeyRuntime> {
public:
    WindowSearchHotKeyRuntime(const HotKey& textHotkey, const HotKey& voiceHotkey, std::shared_ptr<EventTapping> tap,
                              std::shared_ptr<Clock> clock);
    ~WindowSearchHotKeyRuntime();

    std::function<void()> onTextSearch;
    // The voice hotkey's output; the application maps it to a microphone trigger.
    std::function<void(HotKeyProcessor::Output)> onVoiceOutput;

    bool hasProcessors() const { return text_.has_value() || voice_.has_value(); }
    // Installs the subscription (make the object with std::make_shared first); true when live.
    bool start();
    // Removes the subscription.
    void stop();
    bool started() const { return started_; }

private:
    void handle(const InputEvent& event);

    std::shared_ptr<EventTapping> tap_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<SerialQueue> queue_;
    std::optional<HotKeyProcessor> text_;
    std::optional<HotKeyProcessor> voice_;
    bool started_ = false;
};

}  // namespace quorlane
