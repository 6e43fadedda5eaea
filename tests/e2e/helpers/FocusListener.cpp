// A screen reader's ear: registers with the accessibility registry for focus events, as orca
// does, and appends one line to the file named by its argument for each focus an accessible
// gains: "<pid> <role> <name>". Its first line, "listening", says the registry has it. It finds the bus as every AT-SPI client does
// (AT_SPI_BUS_ADDRESS, the display's root window, the session's launcher) and runs until stopped.
// Given a second file, it also hears every accessible name change, as orca does, and appends
// "<pid> <object path> <name>" there for each.
#include <atspi/atspi.h>

#include <cstdio>
#include <string>

namespace {

void write(std::FILE* out, const std::string& line) {
    std::fputs((line + "\n").c_str(), out);
    std::fflush(out);
}

void heard(AtspiEvent* event, void* data) {
    auto* out = static_cast<std::FILE*>(data);
    if (event->detail1 != 1 || event->source == nullptr) return;
    const guint pid = atspi_accessible_get_process_id(event->source, nullptr);
    gchar* name = atspi_accessible_get_name(event->source, nullptr);
    gchar* role = atspi_accessible_get_role_name(event->source, nullptr);
    write(out, std::to_string(pid) + " " + std::string(role != nullptr ? role : "?") + " " + (name != nullptr ? name : ""));
    g_free(name);
    g_free(role);
}

void renamed(AtspiEvent* event, void* data) {
    auto* out = static_cast<std::FILE*>(data);
    if (event->source == nullptr) return;
    const guint pid = atspi_accessible_get_process_id(event->source, nullptr);
    gchar* name = atspi_accessible_get_name(event->source, nullptr);
    const char* path = event->source->parent.path;
    write(out, std::to_string(pid) + " " + (path != nullptr ? path : "?") + " " + (name != nullptr ? name : ""));
    g_free(name);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fputs("usage: quorlane_focus_listener FILE [NAMES-FILE]\n", stderr);
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "a");
    if (out == nullptr || atspi_init() < 0) return 1;
    AtspiEventListener* listener = atspi_event_listener_new(&heard, out, nullptr);
    GError* error = nullptr;
    if (!atspi_event_listener_register(listener, "object:state-changed:focused", &error)) {
        std::fprintf(stderr, "quorlane_focus_listener: %s\n", error != nullptr ? error->message : "not registered");
        return 1;
    }
    if (argc == 3) {
        std::FILE* names = std::fopen(argv[2], "a");
        if (names == nullptr) return 1;
        AtspiEventListener* naming = atspi_event_listener_new(&renamed, names, nullptr);
        if (!atspi_event_listener_register(naming, "object:property-change:accessible-name", &error)) {
            std::fprintf(stderr, "quorlane_focus_listener: %s\n", error != nullptr ? error->message : "not registered");
            return 1;
        }
    }
    write(out, "listening");
    atspi_event_main();
    return 0;
}
