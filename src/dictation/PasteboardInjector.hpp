#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "dictation/InjectStrategy.hpp"
#include "dictation/SpokenWindow.hpp"
#include "dictation/TextInserting.hpp"

namespace quorlane {

class ClipboardInsertionCoordinator;
class MainThread;

// Types text into the focused application by the configured strategy: through the clipboard with
// a paste keystroke and a later restore, by replacing the focused element's selection through
// accessibility (falling back to the paste), or by leaving the text on the clipboard.
class PasteboardInjector final : public TextInserting {
public:
    // Replaces the focused element's selection (or inserts at its caret); blocking, any thread.
    // True only when the element took the text, not merely answered that it would. Given where
    // the take was spoken, it takes nothing unless that window has the keyboard at the instant:
    // the focused element of another window is not where the person spoke.
    using ReplaceSelection =
        std::function<bool(const std::string& text, const std::optional<SpokenWindow>& spoken, std::stop_token stop)>;

    PasteboardInjector(InjectStrategy strategy, std::shared_ptr<ClipboardInsertionCoordinator> coordinator,
                       std::shared_ptr<MainThread> mainThread, ReplaceSelection replaceSelection);

    bool insert(const std::string& text, std::stop_token stop) override;
    bool insertSpokenInto(const std::string& text, const SpokenWindow& spoken, std::stop_token stop) override;
    InjectStrategy strategy() const { return strategy_; }

private:
    bool insert(const std::string& text, const std::optional<SpokenWindow>& spoken, std::stop_token stop);
    bool stage(const std::string& text, bool copyingOnly, const std::optional<SpokenWindow>& spoken, std::stop_token stop);

    const InjectStrategy strategy_;
    std::shared_ptr<ClipboardInsertionCoordinator> coordinator_;
    std::shared_ptr<MainThread> mainThread_;
    ReplaceSelection replaceSelection_;
};

}  // namespace quorlane
