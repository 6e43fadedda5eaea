#include "e2e/AccessibleButtons.hpp"

#include <atspi/atspi.h>

namespace quorlane::e2e {

std::optional<std::pair<int, int>> buttonCentre(pid_t pid, std::string_view prefix) {
    atspi_init();
    AtspiAccessible* desktop = atspi_get_desktop(0);
    std::optional<std::pair<int, int>> centre;
    const auto visit = [&](auto& self, AtspiAccessible* node, int depth) -> void {
        if (centre || depth > 40) return;
        GError* error = nullptr;
        if (atspi_accessible_get_role(node, &error) == ATSPI_ROLE_PUSH_BUTTON) {
            gchar* name = atspi_accessible_get_name(node, nullptr);
            AtspiStateSet* states = atspi_accessible_get_state_set(node);
            if (name && std::string_view(name).starts_with(prefix) && atspi_state_set_contains(states, ATSPI_STATE_SHOWING)) {
                if (AtspiComponent* component = atspi_accessible_get_component_iface(node)) {
                    if (AtspiRect* box = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
                        centre = std::pair{box->x + box->width / 2, box->y + box->height / 2};
                        g_free(box);
                    }
                    g_object_unref(component);
                }
            }
            g_object_unref(states);
            g_free(name);
        }
        g_clear_error(&error);
        const int count = atspi_accessible_get_child_count(node, nullptr);
        for (int i = 0; i < count && !centre; ++i)
            if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) {
                self(self, child, depth + 1);
                g_object_unref(child);
            }
    };
    const int applications = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < applications && !centre; ++i) {
        AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!application) continue;
        if (static_cast<pid_t>(atspi_accessible_get_process_id(application, nullptr)) == pid) visit(visit, application, 0);
        g_object_unref(application);
    }
    g_object_unref(desktop);
    return centre;
}

}  // namespace quorlane::e2e
