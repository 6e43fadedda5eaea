#include "platform/accessibility/AtspiFocusedTextObject.hpp"

#include <atspi/atspi.h>

#include <chrono>

#include "platform/accessibility/AtspiFocusSearch.hpp"
#include "platform/accessibility/AtspiThread.hpp"

namespace quorlane {

namespace {

// Asked before every take's insertion: an application slow to answer costs the take at most this
// (and its text then goes in as if the bus had named nothing).
constexpr auto textObjectSearchTimeLimit = std::chrono::milliseconds(500);

bool isTextObject(AtspiAccessible* accessible) {
    AtspiText* text = atspi_accessible_get_text_iface(accessible);
    if (text == nullptr) return false;
    g_object_unref(text);
    return true;
}

}  // namespace

std::optional<std::string> AtspiFocusedTextObject::identify(std::optional<std::int32_t> processID) {
    if (!processID) return std::nullopt;
    std::optional<std::string> identity;
    AtspiThread::shared().run([&] {
        const auto focused = findAtspiFocus(processID, textObjectSearchTimeLimit, isTextObject);
        if (!focused) return;
        const AtspiObject* object = ATSPI_OBJECT(focused.get());
        if (object->app == nullptr || object->app->bus_name == nullptr || object->path == nullptr) return;
        identity = std::string(object->app->bus_name) + object->path;
    });
    return identity;
}

}  // namespace quorlane
