#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorlane {

// Types text through the accessibility bus: the focused editable element's selection is deleted
// and the text inserted in its place, or inserted at the caret when nothing is selected; the caret
// ends after the text. The focused element is looked for in the application that owns the active
// window (by process id) when it is known, else in every application's active window.
class AtspiSelectionReplacer {
public:
    // Blocking, any thread (the work runs on the AT-SPI thread). False when there is no focused
    // editable element or it refused the change.
    bool replaceSelection(const std::string& text, std::optional<std::int32_t> processID);
};

}  // namespace quorlane
