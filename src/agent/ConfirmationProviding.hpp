#pragma once

#include <string>

namespace quorlane {

// Asks the user about one action; true when the user allows it.
class ConfirmationProviding {
public:
    virtual ~ConfirmationProviding() = default;
    virtual bool confirm(const std::string& prompt) = 0;
};

}  // namespace quorlane
