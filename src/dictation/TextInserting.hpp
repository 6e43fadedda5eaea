#pragma once

#include <stop_token>
#include <string>

namespace quorlane {

// Delivers text to the application that has the keyboard focus. A blocking call made off the main
// thread: true when the text was delivered, false when nothing was typed. Never throws.
class TextInserting {
public:
    virtual ~TextInserting() = default;
    virtual bool insert(const std::string& text, std::stop_token stop) = 0;
};

}  // namespace quorlane
