#include "platform/accessibility/AtspiSelectionReplacer.hpp"

#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "base/Log.hpp"
#include "platform/accessibility/AtspiFocusSearch.hpp"
#include "platform/accessibility/AtspiThread.hpp"

namespace quorlane {

namespace {

constexpr auto focusSearchTimeLimit = std::chrono::milliseconds(1500);

struct ReplacerErrorSlot {
    GError* error = nullptr;
    ~ReplacerErrorSlot() {
        if (error != nullptr) g_error_free(error);
    }
    bool failed() const { return error != nullptr; }
};

bool hasReplacerState(AtspiAccessible* accessible, AtspiStateType state) {
    AtspiStateSet* set = atspi_accessible_get_state_set(accessible);
    if (set == nullptr) return false;
    const bool has = atspi_state_set_contains(set, state);
    g_object_unref(set);
    return has;
}

glong characterCount(const std::string& text) { return g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())); }

bool replaceIn(AtspiAccessible* element, const std::string& text) {
    if (!hasReplacerState(element, ATSPI_STATE_EDITABLE)) return false;
    AtspiText* textInterface = atspi_accessible_get_text_iface(element);
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(element);
    if (textInterface == nullptr || editable == nullptr) {
        if (textInterface != nullptr) g_object_unref(textInterface);
        if (editable != nullptr) g_object_unref(editable);
        return false;
    }
    std::unique_ptr<AtspiText, AtspiObjectUnref> textGuard(textInterface);
    std::unique_ptr<AtspiEditableText, AtspiObjectUnref> editableGuard(editable);

    gint position = -1;
    ReplacerErrorSlot selectionsError;
    const gint selections = atspi_text_get_n_selections(textInterface, &selectionsError.error);
    if (!selectionsError.failed() && selections > 0) {
        ReplacerErrorSlot rangeError;
        AtspiRange* range = atspi_text_get_selection(textInterface, 0, &rangeError.error);
        if (range != nullptr) {
            const gint start = std::min(range->start_offset, range->end_offset);
            const gint end = std::max(range->start_offset, range->end_offset);
            g_free(range);
            if (end > start) {
                ReplacerErrorSlot deleteError;
                if (!atspi_editable_text_delete_text(editable, start, end, &deleteError.error) || deleteError.failed())
                    return false;
            }
            position = start;
        }
    }
    if (position < 0) {
        ReplacerErrorSlot caretError;
        position = atspi_text_get_caret_offset(textInterface, &caretError.error);
        if (caretError.failed() || position < 0) return false;
    }
    ReplacerErrorSlot insertError;
    if (!atspi_editable_text_insert_text(editable, position, text.c_str(), static_cast<gint>(text.size()),
                                         &insertError.error) ||
        insertError.failed())
        return false;
    ReplacerErrorSlot caretError;
    atspi_text_set_caret_offset(textInterface, position + static_cast<gint>(characterCount(text)), &caretError.error);
    return true;
}

}  // namespace

bool AtspiSelectionReplacer::replaceSelection(const std::string& text, std::optional<std::int32_t> processID) {
    if (text.empty()) return false;
    bool replaced = false;
    AtspiThread::shared().run([&] {
        const auto element = findAtspiFocus(processID, focusSearchTimeLimit, [](AtspiAccessible*) { return true; });
        if (!element) return;
        replaced = replaceIn(element.get(), text);
    });
    if (!replaced) Log::accessibility().debug("no focused editable element took the text");
    return replaced;
}

}  // namespace quorlane
