#pragma once

#include <cstdint>

namespace quorlane {

// The user's answer to the results picker.
struct WindowPickerOutcome {
    enum class Case { pick, retry, cancel };

    static WindowPickerOutcome pick(std::uint32_t windowID) { return {Case::pick, windowID}; }
    static WindowPickerOutcome retry() { return {Case::retry, 0}; }
    static WindowPickerOutcome cancel() { return {Case::cancel, 0}; }

    Case outcome = Case::cancel;
    // The chosen row's window number; meaningful for `pick` only.
    std::uint32_t windowID = 0;

    bool operator==(const WindowPickerOutcome& other) const {
        return outcome == other.outcome && (outcome != Case::pick || windowID == other.windowID);
    }
};

}  // namespace quorlane
