#pragma once

#include <stop_token>
#include <string>

#include "dictation/SpokenWindow.hpp"

namespace quorlane {

// Delivers text to the application that has the keyboard focus. A blocking call made off the main
// thread: true when the text was delivered, false when nothing was typed. Never throws.
class TextInserting {
public:
    virtual ~TextInserting() = default;
    virtual bool insert(const std::string& text, std::stop_token stop) = 0;
    // A take's text, for the window it was spoken in: where that window no longer has the
    // keyboard when the text would go in, nothing goes anywhere else. Inserters that cannot tell
    // windows apart insert where the focus is.
    virtual bool insertSpokenInto(const std::string& text, const SpokenWindow& spoken, std::stop_token stop) {
        (void)spoken;
        return insert(text, stop);
    }
};

}  // namespace quorlane
