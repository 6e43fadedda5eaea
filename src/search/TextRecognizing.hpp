#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "windows/CapturedImage.hpp"

namespace quorlane {

// Reads the text of a snapshot. Must tolerate concurrent calls.
class TextRecognizing {
public:
    virtual ~TextRecognizing() = default;
    // The recognised lines in the recogniser's order; empty when nothing was read or reading
    // failed. Never fails.
    virtual std::vector<std::string> recognizeText(const CapturedImage& image, std::stop_token stop) = 0;
    // Drops every text kept from earlier readings (an application was denied since).
    virtual void forgetCachedText() {}
};

}  // namespace quorlane
