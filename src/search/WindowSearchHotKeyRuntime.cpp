/*
 * Subscribes to an event tap and turns its events into the text-search and voice-search callbacks.
 * The tap's callback only filters and posts; the processors, the clock reading and the callbacks
 * run in the queued task. Both steps hold the object weakly, so neither the tap nor a waiting task
 * keeps it alive.
 */
#include "search/WindowSearchHotKeyRuntime.hpp"

#include <spdlog/spdlog.h>

#include "base/Log.hpp"
#include "base/SerialQueue.hpp"
#include "input/EventTapping.hpp"
#include "input/InputEvent.hpp"

namespace quorlane {

namespace {

// An empty hotkey gets no processor; with both empty, start() refuses to install a tap.
std::optional<HotKeyProcessor> searchHotKeyProcessor(const HotKey& hotkey) {
    if (hotkey.isEmpty()) return std::nullopt;
    return HotKeyProcessor(hotkey, false, false, 0.2);
}

}  // namespace

WindowSearchHotKeyRuntime::WindowSearchHotKeyRuntime(const HotKey& textHotkey, const HotKey& voiceHotkey,
                                                     std::shared_ptr<EventTapping> tap, std::shared_ptr<Clock> clock)
    : tap_(std::move(tap)),
      clock_(std::move(clock)),
      queue_(std::make_shared<SerialQueue>("com.kezo.quorlane.windowsearch.hotkeys")),
      text_(searchHotKeyProcessor(textHotkey)),
      voice_(searchHotKeyProcessor(voiceHotkey)) {}

WindowSearchHotKeyRuntime::~WindowSearchHotKeyRuntime() = default;

bool WindowSearchHotKeyRuntime::start() {
    if (!hasProcessors()) return false;
    // A repeated start keeps the existing subscription instead of adding a second one.
    if (started_) return true;
    started_ = tap_ && tap_->start([weak = weak_from_this()](const InputEvent& event) {
        if (auto self = weak.lock()) self->handle(event);
    });
    auto& log = Log::category("windowsearch.hotkeys");
    if (!started_)
        log.error("windowsearch hotkey tap FAILED to install — grant Accessibility to the app");
    else
        log.info("windowsearch hotkey tap installed (text={} voice={})", text_.has_value(), voice_.has_value());
    return started_;
}

void WindowSearchHotKeyRuntime::stop() {
    if (tap_) tap_->stop();
    started_ = false;
}

void WindowSearchHotKeyRuntime::handle(const InputEvent& event) {
    // Mouse moves are dropped before the queue, since no processor uses them.
    if (event.type == InputEvent::Type::mouseMoved) return;
    queue_->post([weak = weak_from_this(), event] {
        auto self = weak.lock();
        if (!self) return;
        const auto now = self->clock_->now();
        // Clicks reach the voice processor alone; text search reacts to key events only.
        if (event.type == InputEvent::Type::mouseDown) {
            if (self->voice_)
                if (auto output = self->voice_->processMouseClick(now); output && self->onVoiceOutput)
                    self->onVoiceOutput(*output);
            return;
        }
        const auto key = event.keyEvent();
        if (!key) return;
        // Only the startRecording output counts as a press; the text processor's other outputs are
        // ignored.
        if (self->text_)
            if (auto output = self->text_->process(*key, now);
                output == HotKeyProcessor::Output::startRecording && self->onTextSearch)
                self->onTextSearch();
        if (self->voice_)
            if (auto output = self->voice_->process(*key, now); output && self->onVoiceOutput) self->onVoiceOutput(*output);
    });
}

}  // namespace quorlane
