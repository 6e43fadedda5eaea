#include "platform/accessibility/AtspiSelectionReplacer.hpp"

#include <atspi/atspi.h>

#include <chrono>
#include <memory>

#include "base/Log.hpp"
#include "platform/accessibility/AtspiThread.hpp"

namespace quorlane {

namespace {

// A limit on how much of a tree the search for the focus may walk, so a huge or hung application
// cannot hold the AT-SPI thread.
constexpr int focusSearchNodeLimit = 4000;
constexpr auto focusSearchTimeLimit = std::chrono::milliseconds(1500);

struct GObjectUnref {
    void operator()(void* object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
using AccessiblePtr = std::unique_ptr<AtspiAccessible, GObjectUnref>;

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

struct FocusSearch {
    int visited = 0;
    std::chrono::steady_clock::time_point deadline;

    bool exhausted() { return ++visited > focusSearchNodeLimit || std::chrono::steady_clock::now() > deadline; }

    AccessiblePtr focused(AtspiAccessible* node, int depth) {
        if (node == nullptr || depth > 64 || exhausted()) return nullptr;
        if (hasReplacerState(node, ATSPI_STATE_FOCUSED)) return AccessiblePtr(static_cast<AtspiAccessible*>(g_object_ref(node)));
        ReplacerErrorSlot error;
        const gint count = atspi_accessible_get_child_count(node, &error.error);
        if (error.failed()) return nullptr;
        for (gint i = 0; i < count; ++i) {
            ReplacerErrorSlot childError;
            AccessiblePtr child(atspi_accessible_get_child_at_index(node, i, &childError.error));
            if (!child) continue;
            if (auto found = focused(child.get(), depth + 1)) return found;
        }
        return nullptr;
    }
};

AccessiblePtr focusedElement(std::optional<std::int32_t> processID) {
    AccessiblePtr desktop(atspi_get_desktop(0));
    if (!desktop) return nullptr;
    FocusSearch search{0, std::chrono::steady_clock::now() + focusSearchTimeLimit};
    ReplacerErrorSlot error;
    const gint applications = atspi_accessible_get_child_count(desktop.get(), &error.error);
    for (gint a = 0; a < applications; ++a) {
        ReplacerErrorSlot appError;
        AccessiblePtr application(atspi_accessible_get_child_at_index(desktop.get(), a, &appError.error));
        if (!application) continue;
        if (processID) {
            ReplacerErrorSlot pidError;
            if (static_cast<std::int32_t>(atspi_accessible_get_process_id(application.get(), &pidError.error)) !=
                *processID)
                continue;
        }
        ReplacerErrorSlot countError;
        const gint windows = atspi_accessible_get_child_count(application.get(), &countError.error);
        for (gint w = 0; w < windows; ++w) {
            ReplacerErrorSlot windowError;
            AccessiblePtr window(atspi_accessible_get_child_at_index(application.get(), w, &windowError.error));
            if (!window || !hasReplacerState(window.get(), ATSPI_STATE_ACTIVE)) continue;
            if (auto found = search.focused(window.get(), 0)) return found;
        }
        if (search.exhausted()) break;
    }
    return nullptr;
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
    std::unique_ptr<AtspiText, GObjectUnref> textGuard(textInterface);
    std::unique_ptr<AtspiEditableText, GObjectUnref> editableGuard(editable);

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
        auto element = focusedElement(processID);
        if (!element) return;
        replaced = replaceIn(element.get(), text);
    });
    if (!replaced) Log::accessibility().debug("no focused editable element took the text");
    return replaced;
}

}  // namespace quorlane
