#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorlane {

// Types text through the accessibility bus: the focused editable element's selection is deleted
// and the text inserted in its place, or inserted at the caret when nothing is selected; the caret
// ends after the text. The focused element is the one the focus events named last when it belongs
// to the application that owns the active window (by process id); otherwise it is looked for in
// that application's active window (every application's when the process is unknown) within a
// time limit. The whole replacement keeps a limit too: an application that does not answer what
// is asked before the change gets no change (the caller pastes instead); once the change is sent,
// a late answer counts as done, so the text never goes in twice. An answer is not taken on trust:
// a change counts as made once the element's text shows it (read back for up to 0.5 s); an
// element that answers yes and keeps its text as it was (a Firefox page does) gets the paste.
class AtspiSelectionReplacer {
public:
    // Blocking, any thread (the work runs on the AT-SPI thread). False when there is no focused
    // editable element, it refused the change, or its text did not change.
    bool replaceSelection(const std::string& text, std::optional<std::int32_t> processID);
};

}  // namespace quorlane
